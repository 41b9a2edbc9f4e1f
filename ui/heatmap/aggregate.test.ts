import { describe, expect, it } from "vitest";
import { aggregateCounts, aggregateHeatmap } from "./aggregate";
import type { HeatmapEvent } from "./events";
import { activeCells, click, hover, move, scroll, times } from "./testEvents";

const f32 = (v: number) => Math.fround(v);

describe("aggregateHeatmap", () => {
  it("gives zero grids, no activity and the empty summary for no events", () => {
    const r = aggregateHeatmap([]);
    for (const s of [r.snapshot, r.attentionSnapshot, r.clickSnapshot]) {
      expect(activeCells(s.grid)).toEqual([]);
      expect(s.hasActivity).toBe(false);
      expect([s.cols, s.rows, s.contentWidth, s.contentHeight]).toEqual([36, 56, 1200, 3200]);
    }
    expect(r.snapshot.summary).toEqual({ clicks: 0, movementPoints: 0, longestAttentionArea: "—", scrollDepthPercent: 0 });
    expect(r.pageUrls).toEqual([]);
    expect(r.stats).toEqual({ clicks: 0, moves: 0, hovers: 0, scrollEvents: 0, maxScrollDepth: 0 });
    expect(r.pageInsights.headline).toBe("Waiting for interaction data.");
  });

  // Each case: events → the cells of each grid ("row,col=value") it must leave.
  const cases: { name: string; events: HeatmapEvent[]; attention: string[]; click: string[]; combined: string[] }[] = [
    { name: "one click", events: [click(0.5, 0.5)], attention: [], click: [`28,18=${f32(0.55)}`], combined: [`28,18=${f32(0.32)}`] },
    { name: "two clicks saturate the click cell", events: times(2, click(0.5, 0.5)), attention: [], click: ["28,18=1"], combined: [`28,18=${f32(2 * 0.32)}`] },
    {
      name: "four clicks saturate the combined cell",
      events: times(4, click(0, 0)),
      attention: [],
      click: ["0,0=1"],
      combined: ["0,0=1"],
    },
    { name: "one hover stays just under 0.04", events: [hover(0.1, 0.1)], attention: [`5,3=${f32(0.04)}`], click: [], combined: [`5,3=${f32(0.028)}`] },
    { name: "a move at x = 1, y = 1 lands in the last cell", events: [move(1, 1)], attention: [`55,35=${f32(0.022)}`], click: [], combined: [`55,35=${f32(0.018)}`] },
    { name: "negative fractions clamp to the first cell", events: [move(-0.2, -3)], attention: [`0,0=${f32(0.022)}`], click: [], combined: [`0,0=${f32(0.018)}`] },
    { name: "fractions above 1 clamp to the last column and row", events: [click(4, 1.5)], attention: [], click: [`55,35=${f32(0.55)}`], combined: [`55,35=${f32(0.32)}`] },
    { name: "a scroll at depth 50 lands in column 31, row 28", events: [scroll(50)], attention: [`28,31=${f32(0.1)}`], click: [], combined: [`28,31=${f32(0.08)}`] },
    { name: "a full scroll stops at row 54", events: [scroll(100)], attention: [`54,31=${f32(0.1)}`], click: [], combined: [`54,31=${f32(0.08)}`] },
    { name: "a scroll without depth lands in row 0", events: [scroll(null)], attention: [`0,31=${f32(0.1)}`], click: [], combined: [`0,31=${f32(0.08)}`] },
    { name: "a negative depth lands in row 0", events: [scroll(-20)], attention: [`0,31=${f32(0.1)}`], click: [], combined: [`0,31=${f32(0.08)}`] },
    {
      name: "events without a coordinate and unknown types add nothing",
      events: [click(null, 0.5), move(0.5, null), hover(null, null), { type: "pageview", x: 0.5, y: 0.5, scroll_depth: null, page_url: "/" }],
      attention: [],
      click: [],
      combined: [],
    },
  ];
  it.each(cases)("grids: $name", ({ events, attention, click: clicks, combined }) => {
    const r = aggregateHeatmap(events);
    expect(activeCells(r.attentionSnapshot.grid)).toEqual(attention);
    expect(activeCells(r.clickSnapshot.grid)).toEqual(clicks);
    expect(activeCells(r.snapshot.grid)).toEqual(combined);
  });

  it("forms each cell once from its counts in double precision, rounds once to single, saturates at exactly 1", () => {
    const r = aggregateHeatmap(times(30, hover(0.2, 0.2)));
    expect(activeCells(r.attentionSnapshot.grid)).toEqual(["11,7=1"]);
    // Three moves: one rounding of 3 × 0.018, where rounding after each add would end one
    // single-precision step away.
    const three = aggregateHeatmap(times(3, move(0.2, 0.2)));
    expect(three.snapshot.grid[11 * 36 + 7]).toBe(f32(3 * 0.018));
    expect(three.snapshot.grid[11 * 36 + 7]).not.toBe(f32(f32(f32(0.018) + 0.018) + 0.018));
    // So the order of the events does not change a value.
    const mixed = [move(0.2, 0.2), hover(0.2, 0.2), click(0.2, 0.2), scroll(null), move(0.2, 0.2)];
    const forwards = aggregateHeatmap(mixed);
    const backwards = aggregateHeatmap([...mixed].reverse());
    expect(backwards.snapshot.grid).toEqual(forwards.snapshot.grid);
    expect(forwards.snapshot.grid[11 * 36 + 7]).toBe(f32(0.32 + 2 * 0.018 + 0.028));
  });

  it("counts, summary and activity flags", () => {
    const events = [click(0.1, 0.1), click(null, null), move(0.3, 0.3), hover(0.4, 0.4), hover(0.4, null), scroll(62.5), scroll(null), { ...move(0.5, 0.5), scroll_depth: 80.4 }];
    const r = aggregateHeatmap(events);
    expect(r.stats).toEqual({ clicks: 1, moves: 2, hovers: 1, scrollEvents: 2, maxScrollDepth: 80 });
    expect(r.snapshot.summary).toMatchObject({ clicks: 1, movementPoints: 3, scrollDepthPercent: 80 });
    expect([r.snapshot.hasActivity, r.attentionSnapshot.hasActivity, r.clickSnapshot.hasActivity]).toEqual([true, true, true]);
  });

  it("rounds the maximum depth half up, and a click without coordinates still feeds it", () => {
    expect(aggregateHeatmap([scroll(62.5)]).snapshot.summary.scrollDepthPercent).toBe(63);
    expect(aggregateHeatmap([scroll(62.49)]).stats.maxScrollDepth).toBe(62);
    expect(aggregateHeatmap([{ ...click(null, null), scroll_depth: 130 }]).stats.maxScrollDepth).toBe(130);
    expect(aggregateHeatmap([scroll(-5)]).stats.maxScrollDepth).toBe(0);
  });

  it("a click without coordinates only lists its page and marks combined and attention as active", () => {
    const r = aggregateHeatmap([click(null, 0.3, "https://a.example/x")]);
    expect(r.pageUrls).toEqual(["https://a.example/x"]);
    expect([r.snapshot.hasActivity, r.attentionSnapshot.hasActivity, r.clickSnapshot.hasActivity]).toEqual([true, true, false]);
    expect(r.stats.clicks).toBe(0);
    expect(r.pageInsights.clickHotspots).toEqual([]);
  });

  it("names the strongest combined cell's band only above 0.06", () => {
    const area = (events: HeatmapEvent[]) => aggregateHeatmap(events).snapshot.summary.longestAttentionArea;
    expect(area(times(2, hover(0.5, 0.9)))).toBe("—"); // about 0.056
    expect(area(times(3, hover(0.5, 0.9)))).toBe("Bottom of page"); // about 0.084
    expect(area([click(0.5, 0.25)])).toBe("Upper middle"); // row 14's centre
    // Equal values: the lowest index wins.
    expect(area([click(0.9, 0.9), click(0.1, 0.1)])).toBe("Top of page");
  });

  it("lists distinct pages sorted by character code, not locale", () => {
    const r = aggregateHeatmap([scroll(1, "https://b.example/"), scroll(1, "https://B.example/"), scroll(1, "https://a.example/"), scroll(1, "https://b.example/")]);
    expect(r.pageUrls).toEqual(["https://B.example/", "https://a.example/", "https://b.example/"]);
  });

  it("carries the content size without changing the grids", () => {
    const events = [click(0.3, 0.7), move(0.2, 0.1), scroll(40)];
    const a = aggregateHeatmap(events, 1200, 3200);
    const b = aggregateHeatmap(events, 800, 5000);
    expect(b.attentionSnapshot.grid).toEqual(a.attentionSnapshot.grid);
    expect(b.clickSnapshot.grid).toEqual(a.clickSnapshot.grid);
    expect(b.snapshot.grid).toEqual(a.snapshot.grid);
    expect([b.clickSnapshot.contentWidth, b.clickSnapshot.contentHeight]).toEqual([800, 5000]);
    expect(b.snapshot.summary).toBe(b.clickSnapshot.summary);
  });
});

describe("aggregateCounts", () => {
  it("ranks equally clicked cells by `click_order`, not by cell, and lists the pages distinct and sorted", () => {
    const r = aggregateCounts(
      {
        events: 9,
        max_scroll_depth: 62.5,
        cells: [
          [0, 2, 0, 0, 0],
          [40, 0, 3, 0, 0],
          [2015, 2, 0, 1, 0],
          [1039, 0, 0, 0, 1],
        ],
        click_order: [2015, 0],
      },
      ["https://b.example/", "https://B.example/", "https://b.example/"],
      800,
      600,
    );
    expect(r.pageInsights.clickHotspots.map((h) => [h.rank, h.count, h.label])).toEqual([
      [1, 2, "Bottom of page"],
      [2, 2, "Top of page"],
    ]);
    expect(r.pageUrls).toEqual(["https://B.example/", "https://b.example/"]);
    expect(r.stats).toEqual({ clicks: 4, moves: 3, hovers: 1, scrollEvents: 1, maxScrollDepth: 63 });
    expect(activeCells(r.clickSnapshot.grid)).toEqual(["0,0=1", "55,35=1"]);
    expect(activeCells(r.attentionSnapshot.grid)).toEqual([`1,4=${f32(3 * 0.022)}`, `28,31=${f32(0.1)}`, `55,35=${f32(0.04)}`]);
    expect([r.snapshot.contentWidth, r.snapshot.contentHeight]).toEqual([800, 600]);
  });

  it("marks activity from the event count, even when no event has a cell", () => {
    const r = aggregateCounts({ events: 2, max_scroll_depth: 0, cells: [], click_order: [] }, ["https://a.example/"]);
    expect([r.snapshot.hasActivity, r.attentionSnapshot.hasActivity, r.clickSnapshot.hasActivity]).toEqual([true, true, false]);
    expect(r.pageInsights.headline).toBe("Movement recorded, but no clicks yet.");
  });
});
