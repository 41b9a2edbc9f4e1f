import { describe, expect, it } from "vitest";
import { countEvents } from "./counts";
import type { HeatmapEvent } from "./events";
import { click, hover, move, scroll } from "./testEvents";

describe("countEvents", () => {
  it("gives the empty record for no events", () => {
    expect(countEvents([])).toEqual({ events: 0, max_scroll_depth: 0, cells: [], click_order: [] });
  });

  it("counts per cell in ascending cell order, clicked cells by their first click", () => {
    const events: HeatmapEvent[] = [
      click(0.99, 0.99), // cell 2015
      move(0.01, 0.01), // cell 0
      click(0.5, 0.5), // cell 28 * 36 + 18 = 1026
      hover(0.5, 0.5),
      click(0.99, 0.99),
      click(0.01, 0.01),
      scroll(50), // column 31, row 28: cell 1039
      scroll(null), // row 0: cell 31
      scroll(-20), // row 0 too
      click(4, -1), // clamped: column 35, row 0 = cell 35
    ];
    expect(countEvents(events)).toEqual({
      events: 10,
      max_scroll_depth: 50,
      cells: [
        [0, 1, 1, 0, 0],
        [31, 0, 0, 0, 2],
        [35, 1, 0, 0, 0],
        [1026, 1, 0, 1, 0],
        [1039, 0, 0, 0, 1],
        [2015, 2, 0, 0, 0],
      ],
      click_order: [2015, 1026, 0, 35],
    });
  });

  it("counts events without a cell and of other types only in `events`, and every depth in the maximum", () => {
    const events: HeatmapEvent[] = [
      { ...click(null, 0.5), scroll_depth: 130 },
      move(0.5, null),
      hover(null, null),
      { type: "pageview", x: 0.5, y: 0.5, scroll_depth: 12, page_url: "/" },
      { type: "constructor", x: 0.5, y: 0.5, scroll_depth: null, page_url: "/" },
    ];
    expect(countEvents(events)).toEqual({ events: 5, max_scroll_depth: 130, cells: [], click_order: [] });
  });

  it("keeps the maximum depth at 0 when no depth is above 0", () => {
    expect(countEvents([scroll(-5), scroll(0)]).max_scroll_depth).toBe(0);
  });
});
