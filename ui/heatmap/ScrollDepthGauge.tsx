import { roundHalfUp } from "./rounding";
import "../design/heatmap.css";

/** Scroll reach as a thin track; the fill tops out at 100 % while the label keeps the full figure. */
export function ScrollDepthGauge({ percent }: { percent: number }) {
  return (
    <div className="scroll-depth-wrap">
      <div className="scroll-depth-track">
        <div className="scroll-depth-fill" style={{ height: `${Math.max(0, Math.min(100, percent))}%` }} />
      </div>
      <div className="scroll-depth-label">{`${roundHalfUp(percent)}%`}</div>
    </div>
  );
}
