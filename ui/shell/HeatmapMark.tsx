// The brand's 4 × 4 "small heatmap": cold on the left and bottom, hot towards the top right.
export const heatmapMarkColors: readonly string[] = [
  "#3d4f6a", "#e8a838", "#e85d3a", "#ff6b35",
  "#3d4f6a", "#e8a838", "#e83a6a", "#e83a6a",
  "#3d4f6a", "#3ab8b0", "#e85d3a", "#ff6b35",
  "#3d4f6a", "#3d4f6a", "#3ab8b0", "#3ab8b0",
];

export interface HeatmapMarkProps {
  size: number;
  className?: string;
}

export function HeatmapMark({ size, className }: HeatmapMarkProps) {
  const cell = size / 4 - 1;
  return (
    <div
      className={className ? `heatmap-mark ${className}` : "heatmap-mark"}
      aria-hidden="true"
      style={{
        display: "grid",
        width: size,
        height: size,
        gridTemplateColumns: `repeat(4, ${cell}px)`,
        gridAutoRows: `${cell}px`,
        gap: 2,
      }}
    >
      {heatmapMarkColors.map((color, index) => (
        <span
          key={index}
          className="heatmap-mark-cell"
          style={{ width: cell, height: cell, borderRadius: 3, background: color }}
        />
      ))}
    </div>
  );
}
