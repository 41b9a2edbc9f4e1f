// Per-cell event counts: the one summary of a set of events that every heatmap figure is made
// from. The database's `heatmap_counts` function answers in exactly this shape for any number of
// stored events; `countEvents` builds the same record from events held in memory, so both
// routes meet before the grids are made and give the same picture.
import type { HeatmapEvent } from "./events";
import { GRID_CELLS, cellIndex } from "./grid";

/** One cell's counts: `[cell, clicks, moves, hovers, scrolls]`. */
export type CellCounts = [number, number, number, number, number];

export interface HeatmapCounts {
  /** Every event counted, whatever its type and whether or not it has a cell. */
  events: number;
  /** The greatest `scroll_depth` of any event, 0 when none is greater than 0. */
  max_scroll_depth: number;
  /** Cells with any count, in ascending cell order. */
  cells: CellCounts[];
  /** Every clicked cell, ordered by its first click. */
  click_order: number[];
}

/** Scroll reach is plotted in this page column, away from most content. */
export const SCROLL_X = 0.88;
/** Deepest plotted fraction, so a full scroll never lands in the last row. */
export const SCROLL_Y_MAX = 0.98;

/** The cell a scroll event of this depth is plotted in (no depth counts as 0). */
export function scrollCell(depth: number | null): number {
  return cellIndex(SCROLL_X, Math.min((depth ?? 0) / 100, SCROLL_Y_MAX));
}

const CLICK = 0;
const MOVE = 1;
const HOVER = 2;
const SCROLL = 3;

function pointerKind(type: string): number {
  return type === "click" ? CLICK : type === "move" ? MOVE : type === "hover" ? HOVER : -1;
}

/**
 * Counts of events given oldest first (the order decides `click_order`). A click, move or
 * hover without both coordinates has no cell; every scroll has one; other types only count.
 */
export function countEvents(events: readonly HeatmapEvent[]): HeatmapCounts {
  // Four counts per cell, side by side.
  const counts = new Int32Array(GRID_CELLS * 4);
  const clickOrder: number[] = [];
  let maxDepth = 0;
  for (const event of events) {
    const depth = event.scroll_depth;
    if (depth != null && depth > maxDepth) maxDepth = depth;
    if (event.type === "scroll") {
      counts[scrollCell(depth) * 4 + SCROLL]++;
      continue;
    }
    const kind = pointerKind(event.type);
    if (kind < 0 || event.x == null || event.y == null) continue;
    const cell = cellIndex(event.x, event.y);
    if (counts[cell * 4 + kind]++ === 0 && kind === CLICK) clickOrder.push(cell);
  }
  const cells: CellCounts[] = [];
  for (let cell = 0; cell < GRID_CELLS; cell++) {
    const at = cell * 4;
    if (counts[at] || counts[at + 1] || counts[at + 2] || counts[at + 3]) {
      cells.push([cell, counts[at], counts[at + 1], counts[at + 2], counts[at + 3]]);
    }
  }
  return { events: events.length, max_scroll_depth: maxDepth, cells, click_order: clickOrder };
}
