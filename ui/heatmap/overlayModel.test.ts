import { describe, expect, it } from "vitest";
import { GRID_CELLS } from "./grid";
import { documentSize, gaugeOfPayload, markersOfPayload, sceneOfPayload } from "./overlayModel";
import type { OverlayPayload } from "./overlayPayload";
import { overlayScript } from "./overlayScript";

function payload(over: Partial<OverlayPayload> = {}): OverlayPayload {
  return {
    layer: "both",
    contentWidth: 720,
    contentHeight: 1120,
    attentionGrid: Array.from({ length: GRID_CELLS }, () => 0),
    clickGrid: Array.from({ length: GRID_CELLS }, () => 0),
    cols: 36,
    rows: 56,
    clickHotspots: [],
    scrollDepthPercent: 0,
    ...over,
  };
}
const spot = (label: string, count: number, x = 0.25, y = 0.5) => ({ x, y, count, rank: 1, label });

describe("sceneOfPayload", () => {
  it("keeps each cell's single-precision value and tints layer both even with nothing recorded", () => {
    const hover = Math.fround(0.04); // 0.03999999910593033: under the drawing threshold
    const grid = Array.from({ length: GRID_CELLS }, (_, i) => (i === 7 ? hover : 0));
    const scene = sceneOfPayload(payload({ attentionGrid: grid, layer: "both" }));
    expect(scene.attentionSnapshot.grid[7]).toBe(hover);
    expect(scene.attentionSnapshot.grid[7] < 0.04).toBe(true);
    expect(scene.attentionSnapshot.hasActivity).toBe(true);
    expect(scene.layer).toBe("both");
    expect([scene.clickSnapshot.contentWidth, scene.clickSnapshot.contentHeight, scene.clickSnapshot.cols]).toEqual([720, 1120, 36]);
  });
});

describe("markersOfPayload", () => {
  it.each([
    ["both", 5],
    ["clicks", 5],
    ["attention", 0],
  ] as const)("layer %s shows %i of seven hotspots", (layer, shown) => {
    const spots = Array.from({ length: 7 }, (_, i) => spot("Upper middle", i + 1, i / 10));
    expect(markersOfPayload(payload({ layer, clickHotspots: spots }))).toHaveLength(shown);
  });

  it("tags each marker 'label · count' at its page percentages, 'Click area' without a label", () => {
    expect(markersOfPayload(payload({ clickHotspots: [spot("Hero", 3, 0.125, 0.5), spot("", 1, 0.9, 0.05)] }))).toEqual([
      { left: 12.5, top: 50, text: "Hero · 3" },
      { left: 90, top: 5, text: "Click area · 1" },
    ]);
  });
});

describe("gaugeOfPayload", () => {
  it.each([
    [0, "0%", "0%"],
    [42.5, "42.5%", "43%"],
    [130, "100%", "130%"],
    [Number.NaN, "0%", "0%"],
  ])("reach %s fills %s and reads %s", (reach, fill, label) => {
    expect(gaugeOfPayload({ scrollDepthPercent: reach })).toEqual({ fill, label });
  });
});

describe("documentSize", () => {
  it("is the largest of the root's and body's scroll sizes and the viewport, never under 1", () => {
    expect(documentSize({ scrollWidth: 900, scrollHeight: 2016, clientWidth: 885, clientHeight: 700 }, { scrollWidth: 700, scrollHeight: 2000 })).toEqual({ width: 900, height: 2016 });
    expect(documentSize({ scrollWidth: 0, scrollHeight: 0, clientWidth: 0, clientHeight: 0 }, { scrollWidth: 0, scrollHeight: 0 })).toEqual({ width: 1, height: 1 });
  });
});

describe("overlayScript", () => {
  it("is one classic script: no module syntax, and it parses as a function body", () => {
    expect(overlayScript).not.toMatch(/^\s*(import|export)\b/m);
    expect(() => new Function(overlayScript)).not.toThrow();
    expect(overlayScript).toContain("__morelRenderHeatmap");
  });
});
