// Cell addressing and the grid/snapshot records shared by aggregation, insights and the
// painters. Grids are indexed by page fractions, so one grid paints over any content box.

export const GRID_COLS = 36;
export const GRID_ROWS = 56;
export const GRID_CELLS = GRID_COLS * GRID_ROWS;
export const DEFAULT_CONTENT_WIDTH = 1200;
export const DEFAULT_CONTENT_HEIGHT = 3200;

/** 2016 single-precision cells, row-major, row 0 at the top of the page. */
export type HeatmapGrid = Float32Array;

export interface HeatmapSummary {
  clicks: number;
  movementPoints: number;
  longestAttentionArea: string;
  scrollDepthPercent: number;
}

export interface HeatmapSnapshot {
  grid: HeatmapGrid;
  cols: number;
  rows: number;
  contentWidth: number;
  contentHeight: number;
  summary: HeatmapSummary;
  hasActivity: boolean;
}

export interface CellAddress {
  column: number;
  row: number;
  index: number;
}

export function newGrid(): HeatmapGrid {
  return new Float32Array(GRID_CELLS);
}

function clampIndex(value: number, size: number): number {
  // NaN (a malformed coordinate) lands in 0 like a negative fraction would.
  if (!(value > 0)) return 0;
  return value > size - 1 ? size - 1 : value;
}

/** Column, row and index of a page position; fractions outside 0..1 clamp to the edge cells. */
export function cellIndexFor(x: number, y: number): CellAddress {
  const column = clampIndex(Math.floor(x * GRID_COLS), GRID_COLS);
  const row = clampIndex(Math.floor(y * GRID_ROWS), GRID_ROWS);
  return { column, row, index: row * GRID_COLS + column };
}

/** Index-only form of `cellIndexFor` for the hot loops. */
export function cellIndex(x: number, y: number): number {
  return clampIndex(Math.floor(y * GRID_ROWS), GRID_ROWS) * GRID_COLS + clampIndex(Math.floor(x * GRID_COLS), GRID_COLS);
}

/**
 * Saturating add: the sum is formed in double precision and stored back rounded to single
 * precision by the Float32Array itself, so a cell reaches exactly 1 and stays there.
 */
export function addToCell(grid: HeatmapGrid, x: number, y: number, weight: number): void {
  const index = cellIndex(x, y);
  const sum = grid[index] + weight;
  grid[index] = sum < 1 ? sum : 1;
}

export function makeSnapshot(
  grid: HeatmapGrid,
  summary: HeatmapSummary,
  contentWidth: number,
  contentHeight: number,
  hasActivity: boolean,
): HeatmapSnapshot {
  return { grid, cols: GRID_COLS, rows: GRID_ROWS, contentWidth, contentHeight, summary, hasActivity };
}

/**
 * Index of the strongest cell: walking upwards from best value 0 at index 0, only a strictly
 * greater value moves the pick, so ties keep the lowest index.
 */
export function strongestCell(grid: HeatmapGrid): { index: number; value: number } {
  let index = 0;
  let value = 0;
  for (let i = 0; i < grid.length; i++) {
    if (grid[i] > value) {
      value = grid[i];
      index = i;
    }
  }
  return { index, value };
}
