import type { RefObject } from "react";
import type { HeatmapDevice, HeatmapPeriod } from "../backend/eventsRepository";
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
  period: HeatmapPeriod;
  onPeriodChange: (period: HeatmapPeriod) => void;
  device: HeatmapDevice;
  onDeviceChange: (device: HeatmapDevice) => void;
  hasSnapshot: boolean;
  uploading: boolean;
  fileInputRef: RefObject<HTMLInputElement | null>;
  onRemoveSnapshot: () => void;
  onRefresh: () => void;
  insightsOpen: boolean;
  onToggleInsights: () => void;
}

interface Choice<T extends string> {
  value: T;
  label: string;
}

const LAYERS: Choice<HeatmapLayer>[] = [
  { value: "both", label: "Both" },
  { value: "attention", label: "Attention" },
  { value: "clicks", label: "Clicks" },
];

const PERIODS: Choice<HeatmapPeriod>[] = [
  { value: "all", label: "All time" },
  { value: "30d", label: "Last 30 days" },
  { value: "7d", label: "Last 7 days" },
  { value: "24h", label: "Last 24 hours" },
];

const DEVICES: Choice<HeatmapDevice>[] = [
  { value: "all", label: "All devices" },
  { value: "desktop", label: "Desktop" },
  { value: "tablet", label: "Tablet" },
  { value: "phone", label: "Phone" },
];

interface DockSelectProps<T extends string> {
  caption: string;
  value: T;
  choices: readonly Choice<T>[];
  onChange: (value: T) => void;
}

function DockSelect<T extends string>({ caption, value, choices, onChange }: DockSelectProps<T>) {
  return (
    <label className="field field-inline field-compact">
      <span>{caption}</span>
      <select value={value} onChange={(event) => onChange(event.target.value as T)}>
        {choices.map((entry) => (
          <option key={entry.value} value={entry.value}>
            {entry.label}
          </option>
        ))}
      </select>
    </label>
  );
}

export function HeatmapDock(props: HeatmapDockProps) {
  const { status, page, pages, layer, hasSnapshot, uploading, insightsOpen } = props;
  return (
    <header className="lens-dock">
      {status && <span className={status.isError ? "lens-dock-status is-error" : "lens-dock-status"}>{status.text}</span>}
      <div className="lens-dock-controls">
        <DockSelect
          caption="Page"
          value={page}
          choices={[{ value: ALL_PAGES, label: "All" }, ...pages.map((url) => ({ value: url, label: withoutScheme(url) }))]}
          onChange={props.onPageChange}
        />
        <DockSelect caption="Range" value={props.period} choices={PERIODS} onChange={props.onPeriodChange} />
        <DockSelect caption="Device" value={props.device} choices={DEVICES} onChange={props.onDeviceChange} />
        <DockSelect caption="Layer" value={layer} choices={LAYERS} onChange={props.onLayerChange} />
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
