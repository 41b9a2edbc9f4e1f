import type { ClickHotspot } from "./insights";
import { clickCountText } from "./insights";
import "../design/heatmap.css";

const MAX_MARKERS = 8;

export function ClickMarkers({ hotspots, visible }: { hotspots: readonly ClickHotspot[]; visible: boolean }) {
  if (!visible || hotspots.length === 0) return null;
  return (
    <div className="click-markers">
      {hotspots.slice(0, MAX_MARKERS).map((spot) => {
        const tooltip = `${spot.label} · ${clickCountText(spot.count)}`;
        return (
          <div
            key={`${spot.x}-${spot.y}-${spot.count}`}
            className="click-marker"
            style={{ left: `${spot.x * 100}%`, top: `${spot.y * 100}%` }}
            title={tooltip}
            aria-label={tooltip}
            role="img"
          >
            <span className="click-marker-ring" aria-hidden="true" />
            <span className="click-marker-core" aria-hidden="true" />
            {spot.count > 1 && <span className="click-marker-count">{spot.count}</span>}
          </div>
        );
      })}
    </div>
  );
}
