import { HeatmapMark } from "./HeatmapMark";

export interface BrandLockupProps {
  variant?: "light" | "dark";
  className?: string;
}

export function BrandLockup({ variant = "light", className = "top-bar-brand" }: BrandLockupProps) {
  return (
    <span className={className}>
      <HeatmapMark size={22} className="top-bar-mark" />
      <img className="top-bar-wordmark-img" src={`/brand/morel-wordmark-${variant}.svg`} alt="Morel" />
    </span>
  );
}
