// Raw events → attention, click and combined grids, with summary, counters, page list and
// insights. One walk over the events, then a few walks over the 2016 cells.
import { hasPosition, type HeatmapEvent } from "./events";
import {
  DEFAULT_CONTENT_HEIGHT,
  DEFAULT_CONTENT_WIDTH,
  GRID_COLS,
  GRID_ROWS,
  addToCell,
  makeSnapshot,
  newGrid,
  strongestCell,
  type HeatmapSnapshot,
  type HeatmapSummary,
} from "./grid";
import { buildPageInsights, findClickHotspots, rowBandLabel, type PageInsights } from "./insights";
import { roundHalfUp } from "./rounding";

export interface HeatmapStats {
  clicks: number;
  moves: number;
  hovers: number;
  scrollEvents: number;
  maxScrollDepth: number;
}

export interface HeatmapResult {
  snapshot: HeatmapSnapshot;
  attentionSnapshot: HeatmapSnapshot;
  clickSnapshot: HeatmapSnapshot;
  pageUrls: string[];
  pageInsights: PageInsights;
  stats: HeatmapStats;
}

/** Weights per event type: attention, click and combined grids. */
export const WEIGHTS = {
  click: { click: 0.55, combined: 0.32 },
  move: { attention: 0.022, combined: 0.018 },
  hover: { attention: 0.04, combined: 0.028 },
  scroll: { attention: 0.1, combined: 0.08 },
} as const;

/** Scroll reach is plotted in this page column, away from most content. */
const SCROLL_X = 0.88;
/** Deepest plotted fraction, so a full scroll never lands in the last row. */
const SCROLL_Y_MAX = 0.98;
/** The strongest combined cell must exceed this to name an area. */
const COMBINED_AREA_THRESHOLD = 0.06;

export function aggregateHeatmap(
  events: readonly HeatmapEvent[],
  contentWidth: number = DEFAULT_CONTENT_WIDTH,
  contentHeight: number = DEFAULT_CONTENT_HEIGHT,
): HeatmapResult {
  const attention = newGrid();
  const clickGrid = newGrid();
  const combined = newGrid();
  let clicks = 0;
  let moves = 0;
  let hovers = 0;
  let scrollEvents = 0;
  let maxDepth = 0;
  const urls = new Set<string>();

  for (const event of events) {
    urls.add(event.page_url);
    const depth = event.scroll_depth;
    if (depth != null && depth > maxDepth) maxDepth = depth;
    switch (event.type) {
      case "click":
        if (!hasPosition(event)) break;
        clicks++;
        addToCell(clickGrid, event.x!, event.y!, WEIGHTS.click.click);
        addToCell(combined, event.x!, event.y!, WEIGHTS.click.combined);
        break;
      case "move":
        if (!hasPosition(event)) break;
        moves++;
        addToCell(attention, event.x!, event.y!, WEIGHTS.move.attention);
        addToCell(combined, event.x!, event.y!, WEIGHTS.move.combined);
        break;
      case "hover":
        if (!hasPosition(event)) break;
        hovers++;
        addToCell(attention, event.x!, event.y!, WEIGHTS.hover.attention);
        addToCell(combined, event.x!, event.y!, WEIGHTS.hover.combined);
        break;
      case "scroll": {
        scrollEvents++;
        const d = Math.min((depth ?? 0) / 100, SCROLL_Y_MAX);
        addToCell(attention, SCROLL_X, d, WEIGHTS.scroll.attention);
        addToCell(combined, SCROLL_X, d, WEIGHTS.scroll.combined);
        break;
      }
    }
  }

  const strongest = strongestCell(combined);
  const summary: HeatmapSummary = {
    clicks,
    movementPoints: moves + hovers,
    longestAttentionArea:
      strongest.value > COMBINED_AREA_THRESHOLD
        ? rowBandLabel(Math.floor(strongest.index / GRID_COLS), GRID_ROWS)
        : "—",
    scrollDepthPercent: roundHalfUp(maxDepth),
  };
  const pageInsights = buildPageInsights(events, attention, findClickHotspots(events), maxDepth, clicks);
  const anyEvents = events.length > 0;
  return {
    snapshot: makeSnapshot(combined, summary, contentWidth, contentHeight, anyEvents),
    attentionSnapshot: makeSnapshot(attention, summary, contentWidth, contentHeight, anyEvents),
    clickSnapshot: makeSnapshot(clickGrid, summary, contentWidth, contentHeight, clicks > 0),
    // Default sort compares UTF-16 code units: no locale rules.
    pageUrls: [...urls].sort(),
    pageInsights,
    stats: { clicks, moves, hovers, scrollEvents, maxScrollDepth: summary.scrollDepthPercent },
  };
}
