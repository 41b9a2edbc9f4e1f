// What an owner reads at a glance: band labels, the most-clicked cells and five
// one-line texts. Pure functions over one aggregation pass.
import { countEvents, type HeatmapCounts } from "./counts";
import type { HeatmapEvent } from "./events";
import { GRID_COLS, GRID_ROWS, strongestCell, type HeatmapGrid } from "./grid";
import { roundHalfUp } from "./rounding";

export type BandLabel = "Top of page" | "Upper middle" | "Lower middle" | "Bottom of page";

export interface PageBand {
  label: BandLabel;
  start: number;
  end: number;
}

/** The four bands of 14 rows, top to bottom; their order decides ties for the least-attended band. */
export const PAGE_BANDS: readonly PageBand[] = [
  { label: "Top of page", start: 0, end: 14 },
  { label: "Upper middle", start: 14, end: 28 },
  { label: "Lower middle", start: 28, end: 42 },
  { label: "Bottom of page", start: 42, end: 56 },
];

export interface ClickHotspot {
  x: number;
  y: number;
  count: number;
  rank: number;
  label: string;
}

export interface PageInsights {
  headline: string;
  primaryClicks: string;
  attentionArea: string;
  scrollReach: string;
  lowEngagement: string;
  clickHotspots: ClickHotspot[];
}

export const MAX_HOTSPOTS = 5;
/** The strongest attention cell must exceed this to name an area. */
const ATTENTION_AREA_THRESHOLD = 0.04;

export function bandLabel(v: number): BandLabel {
  if (v <= 0.25) return "Top of page";
  if (v <= 0.5) return "Upper middle";
  if (v <= 0.75) return "Lower middle";
  return "Bottom of page";
}

/** Label of a row's centre, so a row always carries the label of the band holding it. */
export function rowBandLabel(row: number, rows: number): BandLabel {
  return bandLabel((row + 0.5) / rows);
}

/**
 * The most-clicked cells, at most five: by clicks, highest first, equal counts in the order of
 * their first clicks (`click_order`).
 */
export function rankClickHotspots(counts: HeatmapCounts): ClickHotspot[] {
  const clicks = new Map<number, number>();
  for (const [cell, cellClicks] of counts.cells) if (cellClicks > 0) clicks.set(cell, cellClicks);
  const clicksOf = (cell: number) => clicks.get(cell) ?? 0;
  // Array.prototype.sort is stable: equal counts keep first-click order.
  const ranked = [...counts.click_order].sort((a, b) => clicksOf(b) - clicksOf(a)).slice(0, MAX_HOTSPOTS);
  return ranked.map((index, position) => {
    const column = index % GRID_COLS;
    const row = (index - column) / GRID_COLS;
    const y = (row + 0.5) / GRID_ROWS;
    return { x: (column + 0.5) / GRID_COLS, y, count: clicksOf(index), rank: position + 1, label: bandLabel(y) };
  });
}

/** The hotspots of events held in memory, given oldest first. */
export function findClickHotspots(events: readonly HeatmapEvent[]): ClickHotspot[] {
  return rankClickHotspots(countEvents(events));
}

/** Sum of rows start … end − 1, in double precision. */
export function sumBandRows(grid: HeatmapGrid, start: number, end: number): number {
  let total = 0;
  for (let i = start * GRID_COLS; i < end * GRID_COLS; i++) total += grid[i];
  return total;
}

export function clickCountText(count: number): string {
  return `${count} click${count === 1 ? "" : "s"}`;
}

function leastAttendedBand(grid: HeatmapGrid): PageBand {
  let least = PAGE_BANDS[0];
  let leastTotal = sumBandRows(grid, least.start, least.end);
  for (const band of PAGE_BANDS.slice(1)) {
    const total = sumBandRows(grid, band.start, band.end);
    if (total < leastTotal) {
      least = band;
      leastTotal = total;
    }
  }
  return least;
}

/** `eventCount`: how many events of any type the pass counted. */
export function buildPageInsights(
  eventCount: number,
  attentionGrid: HeatmapGrid,
  hotspots: ClickHotspot[],
  maxDepth: number,
  clickCount: number,
): PageInsights {
  const strongest = strongestCell(attentionGrid);
  const top = clickCount > 0 ? hotspots[0] : undefined;
  const anyEvents = eventCount > 0;
  return {
    headline: top
      ? `Visitors clicked most in the ${top.label.toLowerCase()}.`
      : anyEvents
        ? "Movement recorded, but no clicks yet."
        : "Waiting for interaction data.",
    primaryClicks: top ? `${top.label} · ${clickCountText(top.count)}` : "No clicks recorded",
    attentionArea:
      strongest.value > ATTENTION_AREA_THRESHOLD
        ? rowBandLabel(Math.floor(strongest.index / GRID_COLS), GRID_ROWS)
        : "No clear pattern yet",
    scrollReach: maxDepth > 0 ? `${roundHalfUp(maxDepth)}% of page reached` : "No scroll activity yet",
    lowEngagement: anyEvents ? `${leastAttendedBand(attentionGrid).label} saw the least activity` : "—",
    clickHotspots: hotspots,
  };
}
