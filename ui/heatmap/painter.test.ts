import { describe, expect, it, vi } from "vitest";
import { aggregateHeatmap } from "./aggregate";
import { makeSnapshot, newGrid, type HeatmapSnapshot } from "./grid";
import { COLD_TINT, attentionColor, clickColor, paintGrid, transparentOf, type PaintContext } from "./painter";
import {
  DiscGradients,
  discSurfaceGeometry,
  discSurfaceStyle,
  paintDiscSurface,
  paintTintSurface,
  surfacePixelSize,
  surfaceScale,
  type SurfaceContext,
} from "./surface";
import { hover, times } from "./testEvents";

/** A 2D context that writes down what is drawn, one readable line per operation. */
function recorder() {
  const log: string[] = [];
  const ctx = {
    fillStyle: "" as string | CanvasGradient | CanvasPattern,
    fillRect(x: number, y: number, w: number, h: number) {
      log.push(`rect ${String(ctx.fillStyle)} ${x.toFixed(2)},${y.toFixed(2)} ${w.toFixed(2)}x${h.toFixed(2)}`);
    },
    createRadialGradient(x0: number, y0: number, r0: number, x1: number, y1: number, r1: number) {
      const stops: string[] = [];
      const g = { addColorStop: (at: number, color: string) => stops.push(`${at} ${color}`), toString: () => `gradient(${x0.toFixed(2)},${y0.toFixed(2)} ${r0}→${r1.toFixed(2)} [${stops.join(" | ")}])` };
      expect([x1, y1]).toEqual([x0, y0]);
      return g as unknown as CanvasGradient;
    },
    beginPath() {},
    arc(x: number, y: number, r: number) {
      log.push(`disc ${x.toFixed(2)},${y.toFixed(2)} r${r.toFixed(2)} ${String(ctx.fillStyle)}`);
    },
    fill() {},
    setTransform(a: number, _b: number, _c: number, d: number, e: number, f: number) {
      log.push(e || f ? `place ${e.toFixed(2)},${f.toFixed(2)} r${a.toFixed(2)}` : `scale ${a},${d}`);
    },
    clearRect(x: number, y: number, w: number, h: number) {
      log.push(`clear ${x},${y} ${w}x${h}`);
    },
  };
  return { ctx, log };
}

const summary = { clicks: 0, movementPoints: 0, longestAttentionArea: "—", scrollDepthPercent: 0 };
function snapshotWith(cells: Record<number, number>, hasActivity = true, width = 1200, height = 3200): HeatmapSnapshot {
  const grid = newGrid();
  for (const [i, v] of Object.entries(cells)) grid[Number(i)] = v;
  return makeSnapshot(grid, summary, width, height, hasActivity);
}

describe("attentionColor and clickColor", () => {
  it.each([
    ["attention", attentionColor, 0.039, "rgba(0, 0, 0, 0)"],
    ["attention", attentionColor, Math.fround(0.04), "rgba(0, 0, 0, 0)"],
    ["attention", attentionColor, 0.045, "rgba(100, 150, 255, 0.122)"],
    ["attention", attentionColor, 0.45, "rgba(100, 150, 255, 0.32)"],
    ["attention", attentionColor, 1, "rgba(100, 150, 255, 0.32)"],
    ["click", clickColor, 0.03, "rgba(0, 0, 0, 0)"],
    ["click", clickColor, 0.055, "rgba(255, 125, 84, 0.218)"],
    ["click", clickColor, 0.55, "rgba(255, 170, 120, 0.56)"],
    ["click", clickColor, 1, "rgba(255, 170, 120, 0.56)"],
    // t = 0.5 exactly: 145 and 100, no halves; t = 0.45/0.55 gives green 160.909… → 161.
    ["click", clickColor, 0.275, "rgba(255, 145, 100, 0.37)"],
    ["click", clickColor, 0.45, "rgba(255, 161, 113, 0.4909090909090909)"],
  ])("%s(%s) = %s", (_, fn, value, expected) => {
    expect(fn(value)).toBe(expected);
  });

  it("fades each colour to itself at alpha 0", () => {
    expect(transparentOf("rgba(255, 161, 113, 0.49090909090909096)")).toBe("rgba(255, 161, 113, 0)");
  });
});

describe("paintGrid", () => {
  it("tints cold cells, then draws discs of cells from 0.04 up, row by row", () => {
    // 1200 × 3200: cells 33.33 × 57.14, so radius = 57.14 × (0.9 + v × 0.65).
    const snap = snapshotWith({ 0: 0.024, 1: 0.025, 2: 0.039, 37: 1, 3: 0.0625 }, true);
    const { ctx, log } = recorder();
    paintGrid(ctx as unknown as PaintContext, snap, attentionColor, COLD_TINT);
    const rects = log.filter((l) => l.startsWith("rect"));
    // Every cell below 0.025 (2016 − 4 cells) gets a rectangle one pixel larger each way.
    expect(rects).toHaveLength(2012);
    expect(rects[0]).toBe(`rect ${COLD_TINT} 0.00,0.00 34.33x58.14`);
    expect(rects[1]).toBe(`rect ${COLD_TINT} 133.33,0.00 34.33x58.14`); // cells 1–3 are skipped
    expect(log.filter((l) => l.startsWith("disc"))).toEqual([
      "disc 116.67,28.57 r53.75 gradient(116.67,28.57 0→53.75 [0 rgba(100, 150, 255, 0.13055555555555556) | 1 rgba(100, 150, 255, 0)])",
      "disc 50.00,85.71 r88.57 gradient(50.00,85.71 0→88.57 [0 rgba(100, 150, 255, 0.32) | 1 rgba(100, 150, 255, 0)])",
    ]);
    expect(log.findIndex((l) => l.startsWith("disc"))).toBe(2012); // tint first
  });

  it("skips the tint without activity or without a tint colour", () => {
    for (const [hasActivity, tint] of [[false, COLD_TINT], [true, null]] as const) {
      const { ctx, log } = recorder();
      paintGrid(ctx as unknown as PaintContext, snapshotWith({}, hasActivity), attentionColor, tint);
      expect(log).toEqual([]);
    }
  });

  it("does not draw a single hover's cell, which holds just under 0.04", () => {
    const { attentionSnapshot } = aggregateHeatmap([hover(0.5, 0.5)]);
    const { ctx, log } = recorder();
    paintGrid(ctx as unknown as PaintContext, attentionSnapshot, attentionColor, null);
    expect(log).toEqual([]);
    const two = aggregateHeatmap(times(2, hover(0.5, 0.5))).attentionSnapshot;
    paintGrid(ctx as unknown as PaintContext, two, attentionColor, null);
    expect(log).toHaveLength(1);
  });

  it("uses the content box for cell size, square or not", () => {
    const { ctx, log } = recorder();
    paintGrid(ctx as unknown as PaintContext, snapshotWith({ 2015: 0.55 }, true, 360, 560), clickColor, null);
    expect(log[0]).toMatch(/^disc 355\.00,555\.00 r12\.58 /);
  });
});

describe("layer surfaces", () => {
  const scene = (layer: "both" | "attention" | "clicks", hasActivity = true) => ({
    attentionSnapshot: snapshotWith({ 0: 0.45, 1: 0.02, 2: 0.03 }, hasActivity),
    clickSnapshot: snapshotWith({ 0: 0.55 }, hasActivity),
    layer,
  });
  const kinds = (log: string[]) => [
    ...new Set(
      log
        .filter((l) => /^(rect|disc)/.test(l))
        .map((l) => (!l.includes("gradient(") ? "tint" : l.includes("(255,") ? "click disc" : "attention disc")),
    ),
  ];

  it.each([
    ["both", ["tint"], ["attention disc", "click disc"]],
    ["attention", [], ["attention disc"]],
    ["clicks", [], ["click disc"]],
  ] as const)("layer %s: tint surface %j, disc surface %j, each cleared first", (layer, tint, discs) => {
    const t = recorder();
    paintTintSurface(t.ctx as unknown as SurfaceContext, scene(layer), 1);
    expect(t.log.slice(0, 2)).toEqual(["scale 1,1", "clear 0,0 1200x3200"]);
    expect(kinds(t.log)).toEqual(tint);
    const d = recorder();
    paintDiscSurface(d.ctx as unknown as SurfaceContext, scene(layer), discSurfaceGeometry(scene(layer).attentionSnapshot, 3.3), new DiscGradients(d.ctx));
    expect(d.log.slice(0, 2)).toEqual(["scale 1,1", "clear 0,0 361x1009"]);
    expect(kinds(d.log)).toEqual(discs);
  });

  it("places each disc by its transform, with one gradient per colour", () => {
    const d = recorder();
    const attention = snapshotWith({ 0: 0.45, 1: 0.5, 36: 0.0625 });
    const gradients = new DiscGradients(d.ctx);
    const made = vi.spyOn(d.ctx, "createRadialGradient");
    const geometry = discSurfaceGeometry(attention, 3.3);
    paintDiscSurface(d.ctx as unknown as SurfaceContext, { attentionSnapshot: attention, clickSnapshot: snapshotWith({}), layer: "attention" }, geometry, gradients);
    // Cells of 33.33 × 57.14 page pixels span 10 × 18 surface pixels, and a disc's centre is
    // the centre of a surface pixel: (5.5, 9.5), (15.5, 9.5), (5.5, 27.5). Radius 57.14 ×
    // (0.9 + 0.65 v) in surface pixels along x; cells 0 and 1 share the full-ramp colour.
    expect(d.log.slice(2).filter((l) => l.startsWith("place"))).toEqual(["place 5.50,9.50 r20.44", "place 15.50,9.50 r21.00", "place 5.50,27.50 r16.13"]);
    // Each disc fills its bounding square; the gradient is clear beyond the radius.
    expect(d.log.filter((l) => l.includes("gradient(")).map((l) => l.replace(/gradient.*? (-?[\d.]+,-?[\d.]+ [\d.x]+)$/, "$1"))).toEqual(
      Array(3).fill("rect -1.00,-1.00 2.00x2.00"),
    );
    expect(made).toHaveBeenCalledTimes(2);
    expect(made).toHaveBeenCalledWith(0, 0, 0, 0, 0, 1);
    expect(d.log[3]).toContain("0→1.00 [0 rgba(100, 150, 255, 0.3215686274509804) | 1 rgba(100, 150, 255, 0)]");
  });

  it("tints every cell below 0.025 and nothing without activity", () => {
    const t = recorder();
    paintTintSurface(t.ctx as unknown as SurfaceContext, scene("both"), 1);
    expect(t.log.slice(2)).toHaveLength(2016 - 2);
    expect(t.log.slice(2, 4)).toEqual([`rect ${COLD_TINT} 33.33,0.00 34.33x58.14`, `rect ${COLD_TINT} 100.00,0.00 34.33x58.14`]);
    const none = recorder();
    paintTintSurface(none.ctx as unknown as SurfaceContext, scene("both", false), 1);
    expect(none.log.slice(2)).toEqual([]);
  });

  it.each([
    // content, pitch aimed at → surface pixels, page pixels per surface pixel, layout box
    [[1200, 3200], 3.3, [361, 1009], [10 / 3, 3200 / 56 / 18], [-5 / 3, -3200 / 56 / 36]],
    [[1200, 3200], 2.1, [577, 1569], [100 / 3 / 16, 3200 / 56 / 28], [-100 / 3 / 32, -3200 / 56 / 56]],
    // cells smaller than two pitches still get one pixel each side of the centre
    [[36, 56], 3.3, [73, 113], [0.5, 0.5], [-0.25, -0.25]],
  ] as const)("disc surface over %j at pitch %s: samples on every disc centre and on the content's edges", (content, pitch, pixels, steps, origin) => {
    const snap = snapshotWith({}, true, content[0], content[1]);
    const g = discSurfaceGeometry(snap, pitch);
    expect([g.pixelWidth, g.pixelHeight]).toEqual(pixels);
    expect(g.pitchX).toBeCloseTo(steps[0], 9);
    expect(g.pitchY).toBeCloseTo(steps[1], 9);
    expect(g.left).toBeCloseTo(origin[0], 9);
    expect(g.top).toBeCloseTo(origin[1], 9);
    // Pixel centres sit at page coordinates left + (i + ½) × pitch: the first on the left
    // edge, the last on the right edge, and one on the centre of every column of cells.
    const centreX = (i: number) => g.left + (i + 0.5) * g.pitchX;
    expect(centreX(0)).toBeCloseTo(0, 9);
    expect(centreX(g.pixelWidth - 1)).toBeCloseTo(content[0], 9);
    expect(g.layoutWidth).toBeCloseTo(content[0] + g.pitchX, 9);
    expect(g.layoutHeight).toBeCloseTo(content[1] + g.pitchY, 9);
    for (const col of [0, 17, 35]) {
      const i = ((col + 0.5) * content[0]) / 36 / g.pitchX; // centre in surface pixels from the left edge's sample
      expect(Math.abs(i - Math.round(i))).toBeLessThan(1e-9);
    }
    // Laid out half a pixel beyond the content box and clipped back to it.
    const style = discSurfaceStyle(g);
    expect(style.clipPath).toBe(`inset(${-g.top}px ${-g.left}px)`);
    expect(style.left).toBe(`${g.left}px`);
  });

  it("never makes a surface finer than the display, nor empty", () => {
    expect(surfaceScale(2, 0.5)).toBe(0.5);
    expect(surfaceScale(0.25, 1)).toBe(0.25);
    expect(surfaceScale(0, 1)).toBe(1);
    expect(surfaceScale(3, Number.POSITIVE_INFINITY)).toBe(3);
    expect(surfacePixelSize(1200, 3200, 0.5)).toEqual({ width: 600, height: 1600 });
    expect(surfacePixelSize(1001, 333.3, 1.5)).toEqual({ width: 1501, height: 499 });
    expect(surfacePixelSize(0, 0, 0.5)).toEqual({ width: 1, height: 1 });
  });
});
