// What the live overlay shows for one payload, as plain data: the scene its surfaces paint,
// its markers and its gauge. The page-side runtime (overlayRuntime.ts) only applies these.
import type { HeatmapSnapshot } from "./grid";
import type { OverlayPayload } from "./overlayPayload";
import type { HeatmapLayer } from "./painter";
import { layerShowsClicks } from "./painter";
import { roundHalfUp } from "./rounding";
import type { SurfaceScene } from "./surface";

/** The live overlay marks at most this many hotspots. */
export const MAX_LIVE_MARKERS = 5;

const NO_SUMMARY = { clicks: 0, movementPoints: 0, longestAttentionArea: "—", scrollDepthPercent: 0 };

function snapshotOf(grid: readonly number[], p: OverlayPayload): HeatmapSnapshot {
  // The payload's numbers are single-precision values widened to double, so the
  // Float32Array holds them exactly.
  return {
    grid: Float32Array.from(grid),
    cols: p.cols,
    rows: p.rows,
    contentWidth: p.contentWidth,
    contentHeight: p.contentHeight,
    summary: NO_SUMMARY,
    // The payload carries no activity flag: the live overlay tints layer `both` whatever
    // was recorded, so it paints as if there always was some.
    hasActivity: true,
  };
}

/** The surfaces' scene: the in-app painter's input, built from the payload. */
export function sceneOfPayload(p: OverlayPayload): SurfaceScene {
  return {
    attentionSnapshot: snapshotOf(p.attentionGrid, p),
    clickSnapshot: snapshotOf(p.clickGrid, p),
    layer: p.layer as HeatmapLayer,
  };
}

export interface LiveMarker {
  /** Percent of the page's width and height. */
  left: number;
  top: number;
  text: string;
}

/** Markers for the layer: the first five hotspots, tagged "label · count". */
export function markersOfPayload(p: OverlayPayload): LiveMarker[] {
  if (!layerShowsClicks(p.layer) || !Array.isArray(p.clickHotspots)) return [];
  return p.clickHotspots.slice(0, MAX_LIVE_MARKERS).map((spot) => ({
    left: Number(spot.x) * 100,
    top: Number(spot.y) * 100,
    text: `${spot.label ? String(spot.label) : "Click area"} \u00b7 ${spot.count}`,
  }));
}

/** The gauge's fill height (CSS) and label for a scroll reach in percent. */
export function gaugeOfPayload(p: Pick<OverlayPayload, "scrollDepthPercent">): { fill: string; label: string } {
  const percent = Number(p.scrollDepthPercent) || 0;
  return { fill: `${Math.min(100, percent)}%`, label: `${roundHalfUp(percent)}%` };
}

export interface PageSize {
  width: number;
  height: number;
}

/** The document's size as the page itself lays it out, at least 1 × 1. */
export function documentSize(
  root: { scrollWidth: number; scrollHeight: number; clientWidth: number; clientHeight: number },
  body: { scrollWidth: number; scrollHeight: number },
): PageSize {
  return {
    width: Math.max(root.scrollWidth, body.scrollWidth, root.clientWidth, 1),
    height: Math.max(root.scrollHeight, body.scrollHeight, root.clientHeight, 1),
  };
}
