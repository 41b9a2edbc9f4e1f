import type { RefObject } from "react";
import { withoutScheme } from "../preview/previewAddress";
import { ALL_PAGES } from "../preview/snapshotStore";
import type { HeatmapLayer } from "./painter";
import type { DockStatus } from "./viewRules";

export interface HeatmapDockProps {
  status: DockStatus | null;
  page: string;
  pages: readonly string[];
  onPageChange: (page: string) => void;
  layer: HeatmapLayer;
  onLayerChange: (layer: HeatmapLayer) => void;
  hasSnapshot: boolean;
  uploading: boolean;
  fileInputRef: RefObject<HTMLInputElement | null>;
  onRemoveSnapshot: () => void;
  onRefresh: () => void;
  insightsOpen: boolean;
  onToggleInsights: () => void;
}

const LAYERS: { value: HeatmapLayer; label: string }[] = [
  { value: "both", label: "Both" },
  { value: "attention", label: "Attention" },
  { value: "clicks", label: "Clicks" },
];

export function HeatmapDock(props: HeatmapDockProps) {
  const { status, page, pages, layer, hasSnapshot, uploading, insightsOpen } = props;
  return (
    <header className="lens-dock">
      {status && <span className={status.isError ? "lens-dock-status is-error" : "lens-dock-status"}>{status.text}</span>}
      <div className="lens-dock-controls">
        <label className="field field-inline field-compact">
          <span>Page</span>
          <select value={page} onChange={(event) => props.onPageChange(event.target.value)}>
            <option value={ALL_PAGES}>All</option>
            {pages.map((url) => (
              <option key={url} value={url}>
                {withoutScheme(url)}
              </option>
            ))}
          </select>
        </label>
        <label className="field field-inline field-compact">
          <span>Layer</span>
          <select value={layer} onChange={(event) => props.onLayerChange(event.target.value as HeatmapLayer)}>
            {LAYERS.map((entry) => (
              <option key={entry.value} value={entry.value}>
                {entry.label}
              </option>
            ))}
          </select>
        </label>
        {hasSnapshot && (
          <>
            <button
              type="button"
              className="btn btn-ghost btn-compact"
              disabled={uploading}
              onClick={() => props.fileInputRef.current?.click()}
            >
              Replace screenshot
            </button>
            <button type="button" className="btn btn-ghost btn-compact" disabled={uploading} onClick={props.onRemoveSnapshot}>
              Delete screenshot
            </button>
          </>
        )}
        <button type="button" className="btn btn-ghost btn-compact" onClick={props.onRefresh}>
          Refresh
        </button>
        <button
          type="button"
          className={insightsOpen ? "btn btn-ghost btn-compact is-active" : "btn btn-ghost btn-compact"}
          aria-pressed={insightsOpen}
          onClick={props.onToggleInsights}
        >
          Insights
        </button>
      </div>
    </header>
  );
}
