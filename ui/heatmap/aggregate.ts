// Per-cell counts → attention, click and combined grids, with summary, counters, page list and
// insights. The counts come from the database for stored events, or from `countEvents` for
// events in memory; one walk over the counted cells makes every grid.
import { countEvents, type HeatmapCounts } from "./counts";
import type { HeatmapEvent } from "./events";
import {
  DEFAULT_CONTENT_HEIGHT,
  DEFAULT_CONTENT_WIDTH,
  GRID_COLS,
  GRID_ROWS,
  makeSnapshot,
  newGrid,
  strongestCell,
  type HeatmapSnapshot,
  type HeatmapSummary,
} from "./grid";
import { buildPageInsights, rankClickHotspots, rowBandLabel, type PageInsights } from "./insights";
import { roundHalfUp } from "./rounding";

export { countEvents, type CellCounts, type HeatmapCounts } from "./counts";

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

/** The strongest combined cell must exceed this to name an area. */
const COMBINED_AREA_THRESHOLD = 0.06;

/** A cell's value from its weighted counts, summed in double precision and saturated at 1. */
function saturate(sum: number): number {
  return sum < 1 ? sum : 1;
}

/**
 * The heatmap of a set of counts: the database's answer for stored events, or `countEvents`
 * of events in memory. `pageUrls` are the pages the counts cover, listed distinct and sorted.
 */
export function aggregateCounts(
  counts: HeatmapCounts,
  pageUrls: readonly string[],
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
  for (const [cell, c, m, h, s] of counts.cells) {
    clicks += c;
    moves += m;
    hovers += h;
    scrollEvents += s;
    // Each value is formed once from the counts and rounded once by the Float32Array, so it
    // does not depend on the order in which the events came.
    attention[cell] = saturate(m * WEIGHTS.move.attention + h * WEIGHTS.hover.attention + s * WEIGHTS.scroll.attention);
    clickGrid[cell] = saturate(c * WEIGHTS.click.click);
    combined[cell] = saturate(
      c * WEIGHTS.click.combined + m * WEIGHTS.move.combined + h * WEIGHTS.hover.combined + s * WEIGHTS.scroll.combined,
    );
  }

  const maxDepth = counts.max_scroll_depth;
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
  const pageInsights = buildPageInsights(counts.events, attention, rankClickHotspots(counts), maxDepth, clicks);
  const anyEvents = counts.events > 0;
  return {
    snapshot: makeSnapshot(combined, summary, contentWidth, contentHeight, anyEvents),
    attentionSnapshot: makeSnapshot(attention, summary, contentWidth, contentHeight, anyEvents),
    clickSnapshot: makeSnapshot(clickGrid, summary, contentWidth, contentHeight, clicks > 0),
    // Default sort compares UTF-16 code units: no locale rules.
    pageUrls: [...new Set(pageUrls)].sort(),
    pageInsights,
    stats: { clicks, moves, hovers, scrollEvents, maxScrollDepth: summary.scrollDepthPercent },
  };
}

/** The heatmap of events held in memory, given oldest first (the order ranks tied hotspots). */
export function aggregateHeatmap(
  events: readonly HeatmapEvent[],
  contentWidth: number = DEFAULT_CONTENT_WIDTH,
  contentHeight: number = DEFAULT_CONTENT_HEIGHT,
): HeatmapResult {
  const urls = new Set<string>();
  for (const event of events) urls.add(event.page_url);
  return aggregateCounts(countEvents(events), [...urls], contentWidth, contentHeight);
}
