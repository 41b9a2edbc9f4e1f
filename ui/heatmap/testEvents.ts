// Small event builders shared by the heatmap tests.
import type { HeatmapEvent } from "./events";

const PAGE = "https://example.com/";

export const click = (x: number | null, y: number | null, page_url = PAGE): HeatmapEvent => ({
  type: "click",
  x,
  y,
  scroll_depth: null,
  page_url,
});
export const move = (x: number | null, y: number | null): HeatmapEvent => ({ type: "move", x, y, scroll_depth: null, page_url: PAGE });
export const hover = (x: number | null, y: number | null): HeatmapEvent => ({ type: "hover", x, y, scroll_depth: null, page_url: PAGE });
export const scroll = (depth: number | null, page_url = PAGE): HeatmapEvent => ({
  type: "scroll",
  x: null,
  y: null,
  scroll_depth: depth,
  page_url,
});
export const times = (n: number, event: HeatmapEvent): HeatmapEvent[] => Array.from({ length: n }, () => event);

/** Non-zero cells as "row,col=value" (values as stored, single precision widened). */
export function activeCells(grid: Float32Array): string[] {
  const cells: string[] = [];
  grid.forEach((v, i) => {
    if (v !== 0) cells.push(`${Math.floor(i / 36)},${i % 36}=${v}`);
  });
  return cells;
}
