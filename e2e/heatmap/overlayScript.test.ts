// The overlay script in a real page in Chromium, fed by the real payload builder.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { aggregateHeatmap, type HeatmapResult } from "../../ui/heatmap/aggregate";
import type { HeatmapEvent } from "../../ui/heatmap/events";
import { buildOverlayPayload, buildRenderCall } from "../../ui/heatmap/overlayPayload";
import { overlayScript } from "../../ui/heatmap/overlayScript";
import type { HeatmapLayer } from "../../ui/heatmap/painter";
import { launchChromium, type ChromiumHandle } from "../support/chromium";

const ev = (type: string, x: number | null, y: number | null, scroll_depth: number | null = null): HeatmapEvent => ({
  type,
  x,
  y,
  scroll_depth,
  page_url: "https://example.com/",
});
const times = (n: number, e: HeatmapEvent) => Array.from({ length: n }, () => e);

// Content box 720 × 1120: cells of exactly 20 × 20 page pixels.
const W = 720;
const H = 1120;
function renderCall(result: HeatmapResult, layer: HeatmapLayer, hotspots = result.pageInsights.clickHotspots): string {
  return buildRenderCall(
    buildOverlayPayload(result.attentionSnapshot, result.clickSnapshot, hotspots, result.snapshot.summary.scrollDepthPercent, layer),
  );
}
const cellCentre = (col: number, row: number) => [col * 20 + 10, row * 20 + 10] as const;

let chromium: ChromiumHandle;
let page: Page;

beforeAll(async () => {
  chromium = await launchChromium();
});
afterAll(async () => {
  await chromium?.close();
});
beforeEach(async () => {
  await page?.close();
  page = await chromium.browser.newPage({ viewport: { width: 900, height: 700 } });
  // A page taller than the content box, with margins of its own, as customers' pages are.
  await page.setContent(`<!doctype html><html><body style="margin:8px"><div style="width:700px;height:2000px">Customer page</div></body></html>`);
});

const run = (text: string) => page.evaluate((t) => (0, eval)(t), text);
/** RGBA of the overlay surface at a page point. */
const pixel = (x: number, y: number) =>
  page.evaluate(([px, py]) => {
    const c = document.getElementById("morel-heatmap-canvas") as HTMLCanvasElement;
    return Array.from(c.getContext("2d")!.getImageData(px, py, 1, 1).data);
  }, [x, y] as const);
const count = (selector: string) => page.evaluate((s) => document.querySelectorAll(s).length, selector);

describe("overlay script", () => {
  it("installs once: two runs and a render leave one root, surface and gauge", async () => {
    const result = aggregateHeatmap([ev("click", 0.5, 0.5), ev("scroll", null, null, 42.5)], W, H);
    await run(overlayScript);
    await run(overlayScript);
    await run(renderCall(result, "both"));
    expect(await count("#morel-heatmap-root")).toBe(1);
    expect(await count("#morel-heatmap-canvas")).toBe(1);
    expect(await count("#morel-heatmap-depth")).toBe(1);
    expect(await count("#morel-heatmap-hotspots > *")).toBe(1);
    const globals = await page.evaluate(() => [typeof (window as any).__morelHeatmapInjected, typeof (window as any).__morelRenderHeatmap]);
    expect(globals).toEqual(["boolean", "function"]);
    const gauge = await page.evaluate(() => [
      document.getElementById("morel-heatmap-depth-fill")!.style.height,
      document.getElementById("morel-heatmap-depth-label")!.textContent,
    ]);
    expect(gauge).toEqual(["43%", "43%"]);
  });

  it("adds no other globals to the page", async () => {
    const before = await page.evaluate(() => Object.keys(window));
    await run(overlayScript);
    const after = await page.evaluate(() => Object.keys(window));
    expect(after.filter((k) => !before.includes(k)).sort()).toEqual(["__morelHeatmapInjected", "__morelRenderHeatmap"]);
  });

  it("ignores a render call sent before the script", async () => {
    await run(renderCall(aggregateHeatmap([ev("click", 0.5, 0.5)], W, H), "both"));
    expect(await count("#morel-heatmap-root")).toBe(0);
  });

  it("sizes the surface to the whole document, one pixel per page pixel", async () => {
    await run(overlayScript);
    await run(renderCall(aggregateHeatmap([], W, H), "both"));
    const size = await page.evaluate(() => {
      const c = document.getElementById("morel-heatmap-canvas") as HTMLCanvasElement;
      const root = document.getElementById("morel-heatmap-root")!;
      return [c.width, c.height, root.style.height, document.documentElement.scrollHeight];
    });
    expect(size).toEqual([900, 2016, "2016px", 2016]);
  });

  it("layer both without events: the faint tint covers the content box and stops at its edge", async () => {
    await run(overlayScript);
    await run(renderCall(aggregateHeatmap([], W, H), "both"));
    const inside = await pixel(...cellCentre(3, 3));
    // Read back unpremultiplied from alpha 10, so the colour is only roughly the tint's.
    inside.slice(0, 3).forEach((c, i) => expect(Math.abs(c - [72, 88, 130][i])).toBeLessThanOrEqual(16));
    expect(inside[3]).toBeGreaterThanOrEqual(9);
    expect(inside[3]).toBeLessThanOrEqual(11); // 0.04 of 255
    expect((await pixel(W + 5, 100))[3]).toBe(0);
    expect((await pixel(100, H + 5))[3]).toBe(0);
  });

  it.each([
    ["both", { attention: true, click: true, tint: true, markers: 1 }],
    ["attention", { attention: true, click: false, tint: false, markers: 0 }],
    ["clicks", { attention: false, click: true, tint: false, markers: 1 }],
  ] as const)("layer %s shows %j", async (layer, expected) => {
    // Attention in cell (5, 5) only, a click in cell (30, 40) only.
    const events = [...times(10, ev("hover", 5.5 / 36, 5.5 / 56)), ev("click", 30.5 / 36, 40.5 / 56)];
    await run(overlayScript);
    await run(renderCall(aggregateHeatmap(events, W, H), layer));
    const [ar, ag, ab, aa] = await pixel(...cellCentre(5, 5));
    const [cr, cg, cb, ca] = await pixel(...cellCentre(30, 40));
    expect(aa > 30 && ab > ar && ab > ag).toBe(expected.attention); // blue disc
    expect(ca > 30 && cr > cg && cg > cb).toBe(expected.click); // orange disc
    expect((await pixel(...cellCentre(20, 20)))[3] > 0).toBe(expected.tint);
    expect(await count("#morel-heatmap-hotspots > *")).toBe(expected.markers);
  });

  it("does not draw a cell holding one hover, which stays just under 0.04", async () => {
    await run(overlayScript);
    await run(renderCall(aggregateHeatmap([ev("hover", 0.5, 0.5)], W, H), "attention"));
    expect(await pixel(...cellCentre(18, 28))).toEqual([0, 0, 0, 0]);
    await run(renderCall(aggregateHeatmap(times(2, ev("hover", 0.5, 0.5)), W, H), "attention"));
    expect((await pixel(...cellCentre(18, 28)))[3]).toBeGreaterThan(0);
  });

  it("marks hotspots over the full document, with a hover tag and 'Click area' for a missing label", async () => {
    const result = aggregateHeatmap(times(3, ev("click", 0.25, 0.5)), W, H);
    const spots = [{ ...result.pageInsights.clickHotspots[0], label: "" }];
    await run(overlayScript);
    await run(renderCall(result, "clicks", spots));
    const marker = page.locator("#morel-heatmap-hotspots > div").first();
    const tag = marker.locator("div").nth(1);
    expect(await tag.textContent()).toBe("Click area · 3");
    expect(await tag.evaluate((t) => getComputedStyle(t).opacity)).toBe("0");
    const centre = await marker.evaluate((m) => {
      const r = m.getBoundingClientRect();
      return [r.left + r.width / 2 + window.scrollX, r.top + r.height / 2 + window.scrollY];
    });
    // Centred on (x, y) of the document: 900 × 2016 here, not the 720 × 1120 content box.
    expect(centre[0]).toBeCloseTo((9.5 / 36) * 900, 0);
    expect(centre[1]).toBeCloseTo((28.5 / 56) * 2016, 0);
    await marker.scrollIntoViewIfNeeded();
    const box = (await marker.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await expect.poll(() => tag.evaluate((t) => getComputedStyle(t).opacity)).toBe("1");
    await page.mouse.move(5, 5);
    await expect.poll(() => tag.evaluate((t) => getComputedStyle(t).opacity)).toBe("0");
  });

  it("inserts labels as text, never as markup", async () => {
    const result = aggregateHeatmap([ev("click", 0.5, 0.5)], W, H);
    const spots = [{ ...result.pageInsights.clickHotspots[0], label: '<img src=x onerror="window.__owned=1">' }];
    await run(overlayScript);
    await run(renderCall(result, "both", spots));
    expect(await count("#morel-heatmap-hotspots img")).toBe(0);
    expect(await page.locator("#morel-heatmap-hotspots > div > div").nth(1).textContent()).toBe(`${spots[0].label} · 1`);
  });

  it("keeps at most five markers and shows reach above 100 as a full gauge with the full number", async () => {
    const result = aggregateHeatmap([ev("scroll", null, null, 130)], W, H);
    const spots = Array.from({ length: 7 }, (_, i) => ({ x: i / 10, y: 0.5, count: 1, rank: i + 1, label: "Upper middle" }));
    await run(overlayScript);
    await run(renderCall(result, "both", spots));
    expect(await count("#morel-heatmap-hotspots > div")).toBe(5);
    const gauge = await page.evaluate(() => [
      document.getElementById("morel-heatmap-depth-fill")!.style.height,
      document.getElementById("morel-heatmap-depth-label")!.textContent,
    ]);
    expect(gauge).toEqual(["100%", "130%"]);
  });

  it("receives every cell as the same single-precision value", async () => {
    const events = [...times(3, ev("hover", 0.3, 0.3)), ev("move", 0.7, 0.2), ev("click", 0.1, 0.9), ev("scroll", null, null, 33.3)];
    const result = aggregateHeatmap(events, W, H);
    await page.evaluate(() => {
      (window as any).__morelRenderHeatmap = (p: unknown) => ((window as any).__received = p);
    });
    await run(renderCall(result, "both"));
    const received = await page.evaluate(() => {
      const p = (window as any).__received;
      return { attention: p.attentionGrid as number[], clicks: p.clickGrid as number[], allSingle: [...p.attentionGrid, ...p.clickGrid].every((v: number) => Math.fround(v) === v) };
    });
    expect(received.allSingle).toBe(true);
    expect(received.attention).toEqual(Array.from(result.attentionSnapshot.grid));
    expect(received.clicks).toEqual(Array.from(result.clickSnapshot.grid));
  });
});
