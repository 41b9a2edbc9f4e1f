// The overlay script in a real page in Chromium, run in the preview's isolated world as the
// host runs it, and fed by the real payload builder. The page's own world is the customer's:
// what it can see and do is checked from there.
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { aggregateHeatmap, type HeatmapResult } from "../../ui/heatmap/aggregate";
import type { HeatmapEvent } from "../../ui/heatmap/events";
import { buildOverlayPayload, buildRenderCall } from "../../ui/heatmap/overlayPayload";
import { overlayScript } from "../../ui/heatmap/overlayScript";
import { attentionRamp, clickRamp, COLD_TINT, type HeatmapLayer } from "../../ui/heatmap/painter";
import { launchChromium, type ChromiumHandle } from "../support/chromium";
import { OVERLAY_HOST, openOverlayWorld, over, pngPixel, type OverlayWorld } from "./overlayWorld";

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
const WHITE: [number, number, number] = [255, 255, 255];
function renderCall(result: HeatmapResult, layer: HeatmapLayer, hotspots = result.pageInsights.clickHotspots): string {
  return buildRenderCall(
    buildOverlayPayload(result.attentionSnapshot, result.clickSnapshot, hotspots, result.snapshot.summary.scrollDepthPercent, layer),
  );
}
const cellCentre = (col: number, row: number) => [col * 20 + 10, row * 20 + 10] as const;

// A page taller than the content box, with margins of its own, as customers' pages are.
const CUSTOMER_PAGE = `<!doctype html><html><body style="margin:8px;background:#fff"><div id="content" style="width:700px;height:2000px">Customer page</div></body></html>`;

// A page that tries to break the overlay with its styles and to read it with its scripts.
const HOSTILE_PAGE = `<!doctype html><html><head><style>
  canvas { max-width: 100% !important; width: 10px !important; }
  * { transform: rotate(3deg); }
  div { display: none !important; }
  html > *:last-child, ${OVERLAY_HOST} { display: none !important; width: 5px !important; opacity: 0 !important; }
</style></head><body style="margin:0"><p style="height:1500px">Customer page</p><script>
  window.seen = [];
  const note = (v) => { if (v) window.seen.push(String(v)); };
  new MutationObserver((records) => {
    for (const r of records) {
      note(r.target.textContent);
      if (r.attributeName) note(r.target.getAttribute(r.attributeName));
      for (const n of r.addedNodes) { note(n.textContent); if (n.outerHTML) note(n.outerHTML); }
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  window.probe = () => {
    const host = document.querySelector("${OVERLAY_HOST}");
    note(document.documentElement.outerHTML);
    note(document.documentElement.innerText);
    for (const el of document.querySelectorAll("*")) { note(el.textContent); if (el.shadowRoot) note(el.shadowRoot.innerHTML); }
    const sel = getSelection(); sel.selectAllChildren(document.documentElement); note(sel.toString()); sel.removeAllRanges();
    return { host: !!host, shadowRoot: host ? host.shadowRoot : "no host", globals: typeof window.__morelRenderHeatmap + "/" + typeof window.__morelMeasurePage };
  };
</script></body></html>`;

let chromium: ChromiumHandle;
let page: Page;
let world: OverlayWorld;

beforeAll(async () => {
  chromium = await launchChromium();
});
afterAll(async () => {
  await chromium?.close();
});

async function openPage(html: string, viewport = { width: 900, height: 700 }) {
  await page?.close();
  page = await chromium.browser.newPage({ viewport });
  await page.setContent(html);
  world = await openOverlayWorld(page);
}
beforeEach(() => openPage(CUSTOMER_PAGE));

const run = (text: string) => world.run(text);
/** What the display shows at a page point, over the page's white background. */
async function shown(x: number, y: number): Promise<[number, number, number]> {
  const png = await page.screenshot({ fullPage: true, clip: { x, y, width: 1, height: 1 } });
  return pngPixel(png, 0, 0);
}
const near = (got: number[], want: number[], tolerance: number) => got.every((c, i) => Math.abs(c - want[i]) <= tolerance);
const count = (selector: string) => world.inShadow((root, s) => root.querySelectorAll(s).length, selector);
const gauge = () =>
  world.inShadow((root) => [
    (root.getElementById("morel-heatmap-depth-fill") as HTMLElement).style.height,
    root.getElementById("morel-heatmap-depth-label")!.getAttribute("data-text"),
  ]);
/** The tag texts as displayed (generated content of the closed tree). */
const tags = () =>
  world.inShadow((root) =>
    [...root.querySelectorAll("#morel-heatmap-hotspots .tag")].map((t) => JSON.parse(getComputedStyle(t, "::before").content) as string),
  );

describe("overlay script", () => {
  it("installs once, in a closed shadow root under one custom element, with globals only in its own world", async () => {
    const pageGlobals = await page.evaluate(() => Object.keys(window));
    const worldGlobals = await run("JSON.stringify(Object.keys(window))").then((k) => JSON.parse(k as string) as string[]);
    const result = aggregateHeatmap([ev("click", 0.5, 0.5), ev("scroll", null, null, 42.5)], W, H);
    await run(overlayScript);
    await run(overlayScript);
    await run(renderCall(result, "both"));

    const light = await page.evaluate((tag) => {
      const hosts = document.querySelectorAll(tag);
      return { hosts: hosts.length, parent: hosts[0]?.parentElement?.localName, children: hosts[0]?.childNodes.length, open: hosts[0]?.shadowRoot ?? null };
    }, OVERLAY_HOST);
    expect(light).toEqual({ hosts: 1, parent: "html", children: 0, open: null });
    expect(await world.shadowMode()).toBe("closed");
    for (const id of ["morel-heatmap-root", "morel-heatmap-canvas", "morel-heatmap-hotspots", "morel-heatmap-depth"])
      expect(await count(`#${id}`)).toBe(1);
    expect(await count("#morel-heatmap-hotspots > *")).toBe(1);
    expect(await gauge()).toEqual(["43%", "43%"]);

    // The page's world gains nothing; the preview world gains the entry points the host uses.
    const pageAfter = await page.evaluate(() => Object.keys(window));
    expect(pageAfter.filter((k) => !pageGlobals.includes(k))).toEqual([]);
    const worldAfter = JSON.parse((await run("JSON.stringify(Object.keys(window))")) as string) as string[];
    expect(worldAfter.filter((k) => !worldGlobals.includes(k)).sort()).toEqual(["__morelHeatmapInjected", "__morelMeasurePage", "__morelRenderHeatmap"]);
    expect(await run("typeof window.__morelHeatmapInjected + '/' + typeof window.__morelRenderHeatmap")).toBe("boolean/function");
  });

  it("ignores a render call sent before the script", async () => {
    await run(renderCall(aggregateHeatmap([ev("click", 0.5, 0.5)], W, H), "both"));
    expect(await page.evaluate((tag) => document.querySelectorAll(tag).length, OVERLAY_HOST)).toBe(0);
  });

  it("covers exactly the page as laid out without it, and follows it when it gets smaller", async () => {
    await run(overlayScript);
    await run(renderCall(aggregateHeatmap([], W, H), "both"));
    const sizes = () =>
      page.evaluate((tag) => {
        const host = document.querySelector(tag) as HTMLElement;
        return { host: [host.offsetWidth, host.offsetHeight], page: [document.documentElement.scrollWidth, document.documentElement.scrollHeight] };
      }, OVERLAY_HOST);
    expect(await sizes()).toEqual({ host: [900, 2016], page: [900, 2016] });
    expect(await run("JSON.stringify(window.__morelMeasurePage())")).toBe(JSON.stringify({ width: 900, height: 2016 }));

    // A route change swaps the long content for a short one: no render call follows.
    await page.evaluate(() => (document.getElementById("content")!.style.height = "400px"));
    await expect.poll(sizes).toEqual({ host: [900, 700], page: [900, 700] });
    // A narrower window: the page's width follows the viewport, and the overlay with it.
    await page.setViewportSize({ width: 600, height: 700 });
    await expect.poll(sizes).toEqual({ host: [708, 700], page: [708, 700] }); // the 700-pixel content after its left margin
    // Content that overflowed the body shrinks: no box of the page changes size, so nothing
    // notifies the overlay; the host's page-state poll measures, and the overlay follows.
    await page.evaluate(() => (document.getElementById("content")!.style.width = "300px"));
    expect(await run("JSON.stringify(window.__morelMeasurePage())")).toBe(JSON.stringify({ width: 600, height: 700 }));
    expect(await sizes()).toEqual({ host: [600, 700], page: [600, 700] });
    // Discs beyond the page are clipped away rather than lengthening it.
    expect(await page.evaluate(() => [innerWidth - document.documentElement.clientWidth, innerHeight - document.documentElement.clientHeight])).toEqual([0, 0]);
  });

  it("draws the picture of the plain rule: tint within the content box, discs of each ramp at their cells", async () => {
    // Attention in cell (5, 5) only, a click in cell (30, 40) only, nothing in (20, 20).
    const events = [...times(10, ev("hover", 5.5 / 36, 5.5 / 56)), ev("click", 30.5 / 36, 40.5 / 56)];
    const result = aggregateHeatmap(events, W, H);
    const tint = over({ r: 72, g: 88, b: 130, a: 0.04 }, WHITE);
    const attention = attentionRamp.rgba(result.attentionSnapshot.grid[5 * 36 + 5])!;
    const click = clickRamp.rgba(result.clickSnapshot.grid[40 * 36 + 30])!;
    expect(COLD_TINT).toBe("rgba(72, 88, 130, 0.04)");
    await run(overlayScript);
    for (const [layer, want] of [
      ["both", { attention: true, click: true, tint: true, markers: 1 }],
      ["attention", { attention: true, click: false, tint: false, markers: 0 }],
      ["clicks", { attention: false, click: true, tint: false, markers: 1 }],
    ] as const) {
      await run(renderCall(result, layer));
      const under = (on: boolean) => (on && layer === "both" ? tint : WHITE);
      // At a disc's centre the plain rule paints the ramp's colour at its full alpha (over the tint, when tinted).
      expect(near(await shown(...cellCentre(5, 5)), want.attention ? over(attention, under(false)) : under(true), 4), `${layer}: attention`).toBe(true);
      expect(near(await shown(...cellCentre(30, 40)), want.click ? over(click, under(false)) : under(true), 4), `${layer}: click`).toBe(true);
      expect(near(await shown(...cellCentre(20, 20)), want.tint ? tint : WHITE, 1), `${layer}: tint`).toBe(true);
      expect(await count("#morel-heatmap-hotspots > *")).toBe(want.markers);
    }
    // The tint stops at the content box, though the page goes on.
    await run(renderCall(aggregateHeatmap([], W, H), "both"));
    expect(near(await shown(W - 5, 110), tint, 1)).toBe(true);
    expect(await shown(W + 5, 110)).toEqual(WHITE);
    expect(await shown(100, H + 5)).toEqual(WHITE);
  });

  it("does not draw a cell holding one hover, which stays just under 0.04", async () => {
    await run(overlayScript);
    await run(renderCall(aggregateHeatmap([ev("hover", 0.5, 0.5)], W, H), "attention"));
    expect(await shown(...cellCentre(18, 28))).toEqual(WHITE);
    await run(renderCall(aggregateHeatmap(times(2, ev("hover", 0.5, 0.5)), W, H), "attention"));
    expect(await shown(...cellCentre(18, 28))).not.toEqual(WHITE);
  });

  it("marks hotspots over the full document, with a hover tag and 'Click area' for a missing label", async () => {
    const result = aggregateHeatmap(times(3, ev("click", 0.25, 0.5)), W, H);
    const spots = [{ ...result.pageInsights.clickHotspots[0], label: "" }];
    await run(overlayScript);
    await run(renderCall(result, "clicks", spots));
    expect(await tags()).toEqual(["Click area · 3"]);
    const marker = () =>
      world.inShadow((root) => {
        const m = root.querySelector(".marker")!.getBoundingClientRect();
        const tag = getComputedStyle(root.querySelector(".tag")!).opacity;
        return { x: m.left + m.width / 2, y: m.top + m.height / 2, scrollY, tag };
      });
    const at = await marker();
    // Centred on (x, y) of the document: 900 × 2016 here, not the 720 × 1120 content box.
    expect(at.x).toBeCloseTo((9.5 / 36) * 900, 0);
    expect(at.y + at.scrollY).toBeCloseTo((28.5 / 56) * 2016, 0);
    expect(at.tag).toBe("0");
    await page.evaluate((y) => scrollTo(0, y - 300), at.y);
    const seen = await marker();
    await page.mouse.move(seen.x, seen.y);
    await expect.poll(async () => (await marker()).tag).toBe("1");
    await page.mouse.move(5, 5);
    await expect.poll(async () => (await marker()).tag).toBe("0");
  });

  it("shows labels as text, never as markup", async () => {
    const result = aggregateHeatmap([ev("click", 0.5, 0.5)], W, H);
    const spots = [{ ...result.pageInsights.clickHotspots[0], label: '<img src=x onerror="window.__owned=1">' }];
    await run(overlayScript);
    await run(renderCall(result, "both", spots));
    expect(await count("img")).toBe(0);
    expect(await tags()).toEqual([`${spots[0].label} · 1`]);
  });

  it("keeps at most five markers and shows reach above 100 as a full gauge with the full number", async () => {
    const result = aggregateHeatmap([ev("scroll", null, null, 130)], W, H);
    const spots = Array.from({ length: 7 }, (_, i) => ({ x: i / 10, y: 0.5, count: 1, rank: i + 1, label: "Upper middle" }));
    await run(overlayScript);
    await run(renderCall(result, "both", spots));
    expect(await count("#morel-heatmap-hotspots > .marker")).toBe(5);
    expect(await gauge()).toEqual(["100%", "130%"]);
  });

  it("receives every cell as the same single-precision value", async () => {
    const events = [...times(3, ev("hover", 0.3, 0.3)), ev("move", 0.7, 0.2), ev("click", 0.1, 0.9), ev("scroll", null, null, 33.3)];
    const result = aggregateHeatmap(events, W, H);
    await run("window.__morelRenderHeatmap = (p) => (window.__received = p);");
    await run(renderCall(result, "both"));
    const received = JSON.parse(
      (await run(`JSON.stringify((() => { const p = window.__received;
        return { attention: p.attentionGrid, clicks: p.clickGrid, allSingle: [...p.attentionGrid, ...p.clickGrid].every((v) => Math.fround(v) === v) }; })())`)) as string,
    );
    expect(received.allSingle).toBe(true);
    expect(received.attention).toEqual(Array.from(result.attentionSnapshot.grid));
    expect(received.clicks).toEqual(Array.from(result.clickSnapshot.grid));
  });
});

describe("overlay script in a hostile page", () => {
  beforeEach(() => openPage(HOSTILE_PAGE));

  it("keeps its shape and size under the page's styles, and never lets the page read a count or label", async () => {
    const result = aggregateHeatmap([...times(7, ev("click", 0.3, 0.1)), ev("scroll", null, null, 64)], W, H);
    const spots = [{ ...result.pageInsights.clickHotspots[0], label: "Secret corner" }];
    await run(overlayScript);
    await run(renderCall(result, "both", spots));

    const probe = await page.evaluate(() => (window as any).probe());
    expect(probe).toEqual({ host: true, shadowRoot: null, globals: "undefined/undefined" });
    const seen = (await page.evaluate(() => (window as any).seen as string[])).join("\n");
    expect(seen).not.toMatch(/Secret|· 7|64%/);

    const shape = await world.inShadow((root) => {
      const host = root.host as HTMLElement;
      const style = getComputedStyle(host);
      const surfaces = [...root.querySelectorAll("canvas")].map((c) => [getComputedStyle(c).transform, getComputedStyle(c).maxWidth, c.offsetWidth]);
      return {
        host: [style.display, style.position, style.transform, style.opacity, style.zIndex, host.offsetWidth, host.offsetHeight],
        tint: surfaces[0],
        discs: surfaces[1][0],
        markerShown: getComputedStyle(root.querySelector(".marker")!).display,
        painted: (root.querySelector("canvas") as HTMLCanvasElement).getContext("2d")!.getImageData(100, 100, 1, 1).data[3] > 0,
      };
    });
    // The size the page has without the overlay (its own rotated box would add to the page's).
    const doc = Object.values(JSON.parse((await run("JSON.stringify(window.__morelMeasurePage())")) as string));
    expect(shape).toEqual({
      host: ["block", "absolute", "none", "1", "2147483647", ...doc],
      tint: ["none", "none", W],
      discs: "none",
      markerShown: "block",
      painted: true,
    });

    // The page re-renders and throws the overlay out: the next render call puts it back.
    await page.evaluate((tag) => document.querySelector(tag)!.remove(), OVERLAY_HOST);
    await run(renderCall(result, "both", spots));
    expect(await page.evaluate((tag) => document.querySelectorAll(tag).length, OVERLAY_HOST)).toBe(1);
    expect(await tags()).toEqual(["Secret corner · 7"]);

    const out = resolve("test-output");
    mkdirSync(out, { recursive: true });
    writeFileSync(join(out, "overlay-hostile-page-chromium.png"), await page.screenshot({ fullPage: false }));
  });
});
