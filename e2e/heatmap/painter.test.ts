// Pixel checks of the painter in Chromium's real 2D canvas.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, type ChromiumHandle } from "../support/chromium";

let chromium: ChromiumHandle;
let page: Page;

beforeAll(async () => {
  const out = mkdtempSync(join(tmpdir(), "morel-painter-"));
  try {
    await build({
      configFile: false,
      logLevel: "silent",
      root: resolve(__dirname, "../.."),
      build: {
        outDir: out,
        minify: false,
        lib: { entry: resolve(__dirname, "painter.entry.ts"), formats: ["iife"], name: "Painter", fileName: "painter" },
      },
    });
    chromium = await launchChromium();
    page = await chromium.browser.newPage({ viewport: { width: 800, height: 600 } });
    await page.setContent("<!doctype html><body></body>");
    await page.addScriptTag({ content: readFileSync(join(out, "painter.iife.js"), "utf8") });
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});
afterAll(async () => {
  await chromium?.close();
});

/**
 * Paints one cell of value `value` with `paintGrid` on a 720 × 1120 content box (cells of
 * 20 × 20 pixels) and reads RGBA along the row through the disc's centre.
 */
function discRow(ramp: "attention" | "click", value: number, col: number, row: number): Promise<number[][]> {
  return page.evaluate(
    ([ramp, value, col, row]) => {
      const P = (window as any).Painter;
      const grid = P.newGrid();
      grid[row * 36 + col] = value;
      const snap = P.makeSnapshot(grid, {}, 720, 1120, true);
      const canvas = Object.assign(document.createElement("canvas"), { width: 720, height: 1120 });
      const ctx = canvas.getContext("2d")!;
      P.paintGrid(ctx, snap, ramp === "attention" ? P.attentionColor : P.clickColor, null);
      const y = row * 20 + 10;
      const data = ctx.getImageData(0, y, 720, 1).data;
      return Array.from({ length: 720 }, (_, x) => Array.from(data.slice(x * 4, x * 4 + 4)));
    },
    [ramp, value, col, row] as const,
  );
}

describe("paintGrid in Chromium", () => {
  it.each([
    // ramp, value, colour at the centre, radius = 20 × (0.9 + value × 0.65)
    ["attention", 0.45, [100, 150, 255, 0.32], 23.85],
    ["attention", 0.1, [100, 150, 255, 0.1 + (0.1 / 0.45) * 0.22], 19.3],
    ["click", 0.55, [255, 170, 120, 0.56], 25.15],
    ["click", 0.2, [255, 138, 95, 0.18 + (0.2 / 0.55) * 0.38], 20.6],
  ] as const)("%s disc at %s: its colour at the centre, fading linearly to nothing at the radius", async (ramp, value, [r, g, b, a], radius) => {
    const cx = 17 * 20 + 10; // the disc's centre lies on a pixel boundary
    const row = await discRow(ramp, value, 17, 30);
    // Alpha falls linearly with the distance of each pixel's centre from the disc's centre.
    const alphaAt = (x: number) => a * 255 * Math.max(0, 1 - Math.abs(x + 0.5 - cx) / radius);
    for (const x of [cx, cx - 1, cx + 5, cx - 8, cx + Math.round(radius / 2), cx - Math.round(radius / 2), cx + 20]) {
      expect(Math.abs(row[x][3] - alphaAt(x))).toBeLessThanOrEqual(2);
    }
    // The colour is the ramp's throughout; read back unpremultiplied, it is only as exact as
    // the alpha is large.
    for (const x of [cx, cx - 8]) {
      const tolerance = 2 + 255 / row[x][3];
      row[x].slice(0, 3).forEach((got, k) => expect(Math.abs(got - [r, g, b][k])).toBeLessThanOrEqual(tolerance));
    }
    // Nothing beyond the radius.
    expect(row[cx + Math.ceil(radius) + 1][3]).toBe(0);
    expect(row[cx - Math.ceil(radius) - 2][3]).toBe(0);
  });

  it("draws nothing for a value just under 0.04", async () => {
    const row = await discRow("attention", Math.fround(0.04), 17, 30);
    expect(row.every((p) => p[3] === 0)).toBe(true);
  });
});

describe("the overlay layer's surfaces", () => {
  it("scaled to the display, match the plain drawing of a scene within a few levels", async () => {
    // A small scene with tint seams, overlapping discs of both ramps and saturated cells,
    // compared over white at device pixel ratio 2.
    const diff = await page.evaluate(() => {
      const P = (window as any).Painter;
      const W = 360, H = 560, dpr = 2;
      const attention = P.newGrid();
      const clicks = P.newGrid();
      for (let i = 0; i < 2016; i++) {
        const k = (i * 7919) % 97;
        if (k < 12) attention[i] = 0.04 + k / 12;
        else if (k < 20) attention[i] = 0.03; // neither tinted nor drawn
        if (k > 90) clicks[i] = Math.min(1, 0.04 + (k - 90) / 6);
      }
      const summary = {};
      const scene = { attentionSnapshot: P.makeSnapshot(attention, summary, W, H, true), clickSnapshot: P.makeSnapshot(clicks, summary, W, H, true), layer: "both" };
      const canvas = (w: number, h: number) => Object.assign(document.createElement("canvas"), { width: w, height: h });
      // Each layer is drawn into its layout box (the disc surface's reaches beyond the
      // content and is clipped to it, as the output canvas's own edge does here).
      const onWhite = (layers: HTMLCanvasElement[]) => {
        const out = canvas(W * dpr, H * dpr).getContext("2d")!;
        out.fillStyle = "#fff";
        out.fillRect(0, 0, W * dpr, H * dpr);
        for (const l of layers) {
          const box = [l.style.left, l.style.top, l.style.width, l.style.height].map((v, i) => (v ? parseFloat(v) : i < 2 ? 0 : i === 2 ? W : H) * dpr);
          out.drawImage(l, box[0], box[1], box[2], box[3]);
        }
        return out.getImageData(0, 0, W * dpr, H * dpr).data;
      };
      const plain = canvas(W * dpr, H * dpr);
      const pc = plain.getContext("2d")!;
      pc.setTransform(dpr, 0, 0, dpr, 0, 0);
      P.paintGrid(pc, scene.attentionSnapshot, P.attentionColor, P.COLD_TINT);
      P.paintGrid(pc, scene.clickSnapshot, P.clickColor, null);
      const tint = canvas(W * dpr, H * dpr);
      P.paintTintSurface(tint.getContext("2d"), scene, dpr);
      const discs = document.createElement("canvas");
      P.redrawDiscCanvas(discs, scene);
      const a = onWhite([plain]);
      const b = onWhite([tint, discs]);
      let sum = 0, max = 0, n = 0;
      for (let i = 0; i < a.length; i += 4) {
        for (let k = 0; k < 3; k++) {
          const d = Math.abs(a[i + k] - b[i + k]);
          sum += d;
          max = Math.max(max, d);
          n++;
        }
      }
      return { mean: sum / n, max, colorType: (discs.getContext("2d") as any).getContextAttributes().colorType };
    });
    // Chromium offers half floats, which the coarse disc lattice relies on for its picture.
    expect(diff.colorType).toBe("float16");
    expect(diff.mean).toBeLessThanOrEqual(2);
    expect(diff.max).toBeLessThanOrEqual(8);
  });
});
