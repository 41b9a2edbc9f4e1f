import { describe, expect, it } from "vitest";
import { aggregateHeatmap } from "./aggregate";
import type { HeatmapEvent } from "./events";
import { newGrid } from "./grid";
import { bandLabel, buildPageInsights, findClickHotspots, rowBandLabel, sumBandRows } from "./insights";
import { click, hover, move, scroll, times } from "./testEvents";

describe("bandLabel", () => {
  it.each([
    [0, "Top of page"],
    [0.25, "Top of page"],
    [0.2501, "Upper middle"],
    [0.5, "Upper middle"],
    [0.75, "Lower middle"],
    [0.76, "Bottom of page"],
    [1, "Bottom of page"],
  ])("%s → %s", (v, label) => expect(bandLabel(v)).toBe(label));
});

describe("rowBandLabel", () => {
  it("labels each row by its centre, matching the band that holds it", () => {
    const labels = Array.from({ length: 56 }, (_, row) => rowBandLabel(row, 56));
    expect(labels.slice(0, 14).every((l) => l === "Top of page")).toBe(true);
    expect(labels.slice(14, 28).every((l) => l === "Upper middle")).toBe(true);
    expect(labels.slice(28, 42).every((l) => l === "Lower middle")).toBe(true);
    expect(labels.slice(42).every((l) => l === "Bottom of page")).toBe(true);
  });
});

const brief = (events: HeatmapEvent[]) => findClickHotspots(events).map((h) => `${h.rank} ${h.label} ${h.count} @${h.x.toFixed(4)},${h.y.toFixed(4)}`);

describe("findClickHotspots", () => {
  it("ranks by count, ties by first click, keeps five and labels by the cell centre", () => {
    const events = [
      click(0.01, 0.01), // A
      click(0.99, 0.99), // B
      click(0.5, 0.25), // C: row 14, centre in "Upper middle"
      click(0.99, 0.99),
      click(0.01, 0.01),
      click(0.3, 0.6),
      click(0.4, 0.6),
      click(0.5, 0.6),
      click(0.6, 0.6), // seventh distinct cell
      move(0.01, 0.01),
      click(null, 0.5),
    ];
    expect(brief(events)).toEqual([
      "1 Top of page 2 @0.0139,0.0089",
      "2 Bottom of page 2 @0.9861,0.9911",
      "3 Upper middle 1 @0.5139,0.2589",
      "4 Lower middle 1 @0.2917,0.5982",
      "5 Lower middle 1 @0.4028,0.5982",
    ]);
  });

  it("clamps out-of-range clicks into the edge cells and gives fields in order", () => {
    const [h] = findClickHotspots([click(1, 1), click(1.2, 7)]);
    expect(Object.keys(h)).toEqual(["x", "y", "count", "rank", "label"]);
    expect(h).toEqual({ x: 35.5 / 36, y: 55.5 / 56, count: 2, rank: 1, label: "Bottom of page" });
  });
});

describe("sumBandRows", () => {
  it("sums the 36 cells of each row in the range", () => {
    const grid = newGrid();
    grid[13 * 36 + 35] = 0.5; // last cell of row 13
    grid[14 * 36] = 0.25; // first cell of row 14
    expect(sumBandRows(grid, 0, 14)).toBe(0.5);
    expect(sumBandRows(grid, 14, 28)).toBe(0.25);
    expect(sumBandRows(grid, 0, 56)).toBe(0.75);
  });
});

type InsightTexts = Record<"headline" | "primaryClicks" | "attentionArea" | "scrollReach" | "lowEngagement", string>;

describe("buildPageInsights", () => {
  const texts = (events: HeatmapEvent[]): InsightTexts => {
    const { clickHotspots: _, ...rest } = aggregateHeatmap(events).pageInsights;
    return rest;
  };

  it.each<[string, HeatmapEvent[], InsightTexts]>([
    ["no events", [], {
      headline: "Waiting for interaction data.",
      primaryClicks: "No clicks recorded",
      attentionArea: "No clear pattern yet",
      scrollReach: "No scroll activity yet",
      lowEngagement: "—",
    }],
    ["clicks only", [click(0.5, 0.25), click(0.5, 0.25), click(0.5, 0.25), click(0.1, 0.9)], {
      headline: "Visitors clicked most in the upper middle.",
      primaryClicks: "Upper middle · 3 clicks",
      attentionArea: "No clear pattern yet",
      scrollReach: "No scroll activity yet",
      lowEngagement: "Top of page saw the least activity",
    }],
    ["one scroll at 50", [scroll(50)], {
      headline: "Movement recorded, but no clicks yet.",
      primaryClicks: "No clicks recorded",
      attentionArea: "Lower middle",
      scrollReach: "50% of page reached",
      lowEngagement: "Top of page saw the least activity",
    }],
    ["two clicks in different cells, a shallow scroll", [click(0.1, 0.95), click(0.9, 0.1), scroll(0.4)], {
      headline: "Visitors clicked most in the bottom of page.",
      primaryClicks: "Bottom of page · 1 click",
      attentionArea: "Top of page",
      scrollReach: "0% of page reached",
      lowEngagement: "Upper middle saw the least activity",
    }],
    ["a single hover stays below the area threshold", [hover(0.5, 0.9)], {
      headline: "Movement recorded, but no clicks yet.",
      primaryClicks: "No clicks recorded",
      attentionArea: "No clear pattern yet",
      scrollReach: "No scroll activity yet",
      lowEngagement: "Top of page saw the least activity",
    }],
    ["two hovers name their band; the emptiest band is the least", [...times(2, hover(0.5, 0.9)), ...times(3, move(0.5, 0.1)), move(0.5, 0.4), scroll(62.5)], {
      headline: "Movement recorded, but no clicks yet.",
      primaryClicks: "No clicks recorded",
      attentionArea: "Lower middle",
      scrollReach: "63% of page reached",
      lowEngagement: "Upper middle saw the least activity",
    }],
  ])("%s", (_, events, expected) => {
    expect(texts(events)).toEqual(expected);
  });

  it("switches to a lower band only when its total is strictly smaller", () => {
    const grid = newGrid();
    grid[0] = 0.1; // top
    grid[20 * 36] = 0.05; // upper middle
    grid[30 * 36] = 0.05; // lower middle, equal: the upper band stays
    grid[50 * 36] = 0.2;
    expect(buildPageInsights(1, grid, [], 1, 0).lowEngagement).toBe("Upper middle saw the least activity");
  });

  it("hands the hotspots through", () => {
    const hotspots = findClickHotspots([click(0.2, 0.2)]);
    expect(buildPageInsights(1, newGrid(), hotspots, 0, 1).clickHotspots).toBe(hotspots);
  });
});
