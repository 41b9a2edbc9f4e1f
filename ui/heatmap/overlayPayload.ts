// The heatmap as the live preview's overlay script receives it, and the one-line call
// that hands it over.
import type { HeatmapSnapshot } from "./grid";
import type { ClickHotspot } from "./insights";
import type { HeatmapLayer } from "./painter";

export interface OverlayPayload {
  layer: HeatmapLayer;
  contentWidth: number;
  contentHeight: number;
  attentionGrid: number[];
  clickGrid: number[];
  cols: number;
  rows: number;
  clickHotspots: ClickHotspot[];
  scrollDepthPercent: number;
}

export function buildOverlayPayload(
  attentionSnapshot: HeatmapSnapshot,
  clickSnapshot: HeatmapSnapshot,
  hotspots: readonly ClickHotspot[],
  scrollDepthPercent: number,
  layer: HeatmapLayer,
): OverlayPayload {
  return {
    layer,
    contentWidth: attentionSnapshot.contentWidth,
    contentHeight: attentionSnapshot.contentHeight,
    // Reading a Float32Array cell widens it to double; JSON then writes the shortest
    // decimal of that double, so the page parses back the very same single-precision value
    // (one hover: 0.03999999910593033, which stays under the 0.04 drawing threshold).
    attentionGrid: Array.from(attentionSnapshot.grid),
    clickGrid: Array.from(clickSnapshot.grid),
    cols: attentionSnapshot.cols,
    rows: attentionSnapshot.rows,
    clickHotspots: hotspots.map(({ x, y, count, rank, label }) => ({ x, y, count, rank, label })),
    scrollDepthPercent,
  };
}

/** Calls the render entry only where the overlay script has installed it. */
export function buildRenderCall(payload: OverlayPayload): string {
  return `window.__morelRenderHeatmap && window.__morelRenderHeatmap(${jsonForScript(payload)});`;
}

/**
 * Compact JSON that is also safe inside a script: U+2028/U+2029 end a line in older
 * engines' string literals, and "</" cannot close anything here but is escaped so the
 * text stays inert wherever a host might splice it into markup.
 */
function jsonForScript(value: unknown): string {
  return JSON.stringify(value)
    .replace(/\u2028/g, "\\u2028")
    .replace(/\u2029/g, "\\u2029")
    .replace(/<\//g, "<\\/");
}
