/**
 * The fields of a tracked event that the heatmap reads. A `TrackedEvent` row fits as is;
 * `type` is kept open because rows of unknown types still count as activity.
 */
export interface HeatmapEvent {
  type: string;
  x: number | null;
  y: number | null;
  scroll_depth: number | null;
  page_url: string;
}

