// Raw events → attention, click and combined grids, with summary, counters, page list and
// insights. One walk over the events, then a few walks over the 2016 cells.
import type { HeatmapEvent } from "./events";
import {
  DEFAULT_CONTENT_HEIGHT,
  DEFAULT_CONTENT_WIDTH,
  GRID_COLS,
  GRID_ROWS,
  addAtIndex,
  cellIndex,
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

  // One cell index per event feeds both of its grids.
  const add = addAtIndex;
  let lastUrl: string | undefined;
  for (let i = 0; i < events.length; i++) {
    const event = events[i];
    // Events come in runs from one page; the set only needs each run's address once.
    if (event.page_url !== lastUrl) {
      lastUrl = event.page_url;
      urls.add(lastUrl);
    }
    const depth = event.scroll_depth;
    if (depth != null && depth > maxDepth) maxDepth = depth;
    const type = event.type;
    if (type === "scroll") {
      scrollEvents++;
      const index = cellIndex(SCROLL_X, Math.min((depth ?? 0) / 100, SCROLL_Y_MAX));
      add(attention, index, WEIGHTS.scroll.attention);
      add(combined, index, WEIGHTS.scroll.combined);
      continue;
    }
    const { x, y } = event;
    if (x == null || y == null) continue;
    if (type === "move") {
      moves++;
      const index = cellIndex(x, y);
      add(attention, index, WEIGHTS.move.attention);
      add(combined, index, WEIGHTS.move.combined);
    } else if (type === "hover") {
      hovers++;
      const index = cellIndex(x, y);
      add(attention, index, WEIGHTS.hover.attention);
      add(combined, index, WEIGHTS.hover.combined);
    } else if (type === "click") {
      clicks++;
      const index = cellIndex(x, y);
      add(clickGrid, index, WEIGHTS.click.click);
      add(combined, index, WEIGHTS.click.combined);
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
