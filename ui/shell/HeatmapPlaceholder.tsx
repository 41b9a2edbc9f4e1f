import type { Site } from "../backend/types";

// Holds the Heatmap view's place in the shell until the heatmap view lands.
export interface HeatmapPlaceholderProps {
  site: Site | null;
}

export function HeatmapPlaceholder({ site }: HeatmapPlaceholderProps) {
  if (!site) {
    return (
      <div className="heatmap-view heatmap-view-empty">
        <p className="muted-copy">Select a site in the sidebar to open the heatmap.</p>
      </div>
    );
  }
  return <div className="heatmap-view" data-site-id={site.id} />;
}
