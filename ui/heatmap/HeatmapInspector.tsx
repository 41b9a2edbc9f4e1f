import type { PreviewMode } from "../preview/previewHost";
import type { PageInsights } from "./insights";
import { alignmentNote } from "./viewRules";

export interface HeatmapInspectorProps {
  insights: PageInsights;
  previewMode: PreviewMode;
  hasSnapshot: boolean;
}

const LEGEND = [
  { dot: "legend-dot legend-dot-attention", text: "Movement & hesitation" },
  { dot: "legend-dot legend-dot-clicks", text: "Click concentration" },
  { dot: "legend-dot legend-dot-marker", text: "Hotspot rings with click counts" },
];

export function HeatmapInspector({ insights, previewMode, hasSnapshot }: HeatmapInspectorProps) {
  const rows: [string, string][] = [
    ["Clicks", insights.primaryClicks],
    ["Attention", insights.attentionArea],
    ["Scroll", insights.scrollReach],
    ["Ignored", insights.lowEngagement],
  ];
  return (
    <>
      <p className="inspector-headline">{insights.headline}</p>
      <dl className="inspector-rows">
        {rows.map(([term, value]) => (
          <div className="inspector-row" key={term}>
            <dt>{term}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <section className="inspector-legend">
        <h3 className="inspector-legend-title">Overlay</h3>
        <ul>
          {LEGEND.map((entry) => (
            <li key={entry.text}>
              <span className={entry.dot} aria-hidden="true" />
              {entry.text}
            </li>
          ))}
        </ul>
      </section>
      <p className="inspector-note">{alignmentNote(previewMode, hasSnapshot)}</p>
    </>
  );
}
