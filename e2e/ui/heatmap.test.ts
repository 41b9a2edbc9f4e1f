// The Heatmap view outside the host: the interface in Chromium against the local backend,
// previewing pages in a frame. A page of another origin cannot be measured and is reported
// blocked; the owner then lays the heatmap over an uploaded screenshot. A page of the
// interface's own origin is framed, measured and drawn over.
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, type ChromiumHandle } from "../support/chromium";
import { createSite, startDemoBackend, type DemoBackend } from "../support/demo";
import { readImage } from "../host/support/host";
import { buildAndServeUi, screenshot, type BuiltUi } from "./harness";

// A same-origin page narrower and taller than the frame: its measured size is the frame's
// width by the page's own height.
const LANDING_HEIGHT = 2600;
const LANDING = `<!doctype html><html><head><meta charset="utf-8"><title>landing</title><link rel="icon" href="data:,">
<style>html,body{margin:0;background:#fafafa}</style></head>
<body><div style="width:900px;height:${LANDING_HEIGHT}px"><h1 style="margin:0;padding:40px">Landing</h1></div></body></html>`;

const SHOT = { width: 800, height: 1400 };

let demo: DemoBackend;
let ui: BuiltUi;
let chromium: ChromiumHandle;
let context: BrowserContext;
let page: Page;
let files: string;
let blockedSite = "";
let framedSite = "";

/** Three clicks in one spot, a few moves and a scroll to half the page, on one page address. */
async function addEvents(siteId: string, pageUrl: string, click: { x: number; y: number }) {
  await demo.backend.sql(
    `insert into events (site_id, type, source, x, y, scroll_depth, page_url)
     select $1::uuid, 'click', 'real', $3::float8, $4::float8, null::float8, $2::text from generate_series(1, 3)
     union all select $1::uuid, 'move', 'real', 0.6 + g / 100.0, 0.5, null, $2::text from generate_series(1, 4) g
     union all select $1::uuid, 'scroll', 'real', null, null, 50, $2::text`,
    [siteId, pageUrl, click.x, click.y],
  );
}

const nav = (name: string) => page.locator(".sidebar-nav").getByRole("button", { name, exact: true });
const status = () => page.locator(".lens-dock-status");

async function openHeatmap(siteName: string) {
  await page.locator(".sidebar-site-item", { hasText: siteName }).click();
  await nav("Heatmap").click();
  await page.locator(".heatmap-view .heatmap-stage").waitFor();
}

async function contentBox() {
  return page.locator(".page-preview-content").evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  });
}

beforeAll(async () => {
  files = mkdtempSync(join(tmpdir(), "morel-ui-heatmap-"));
  demo = await startDemoBackend();
  ui = await buildAndServeUi({
    supabaseUrl: demo.backend.url,
    supabaseKey: demo.backend.anonKey,
    appToken: demo.backend.appKey,
    routes: [
      (req, res) => {
        if (req.url !== "/pages/landing.html") return false;
        res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(LANDING);
        return true;
      },
    ],
  });
  // The demo page lives on the backend's port: another origin than the interface's.
  blockedSite = await createSite(demo.backend, "Other origin", "pending");
  const demoPage = demo.demoUrl(blockedSite);
  await demo.backend.sql("update sites set domain = $2 where id = $1", [blockedSite, demoPage.slice("http://".length)]);
  await addEvents(blockedSite, demoPage, { x: 0.25, y: 0.1 });
  framedSite = await createSite(demo.backend, "Same origin", `${ui.url.slice("http://".length)}/pages/landing.html`);
  await addEvents(framedSite, `${ui.url}/pages/landing.html`, { x: 0.5, y: 0.2 });

  chromium = await launchChromium();
  context = await chromium.browser.newContext({ viewport: { width: 1440, height: 920 } });
  page = await context.newPage();
  await page.goto(ui.url);
  await page.locator(".sidebar-site-item").first().waitFor();
}, 180_000);

afterAll(async () => {
  await context?.close();
  await chromium?.close();
  await ui?.close();
  await demo?.stop();
  if (files) rmSync(files, { recursive: true, force: true });
});

describe("the Heatmap view in a browser", () => {
  it("a page of another origin is reported blocked, with the button to upload a screenshot", async () => {
    await openHeatmap("Other origin");
    const blocked = page.locator(".page-preview-blocked");
    await blocked.waitFor();
    expect(await blocked.locator(".page-preview-blocked-title").textContent()).toBe("Preview unavailable");
    expect(await blocked.locator(".page-preview-blocked-copy").textContent()).toBe("This site blocks embedded previews.");
    expect(await blocked.getByRole("button").textContent()).toBe("Upload snapshot");
    expect(await page.locator(".page-preview-iframe").count()).toBe(0);
    expect(await page.locator(".browser-address-url").textContent()).toBe(demo.demoUrl(blockedSite).slice(7));
    // The events are loaded all the same: the status line has nothing to report.
    await expect.poll(() => status().count()).toBe(0);
    expect(await page.locator(".heatmap-inspector .inspector-note").textContent()).toBe(
      "Upload a screenshot if preview is blocked.",
    );
    expect(await page.locator(".lens-dock").getByRole("button", { name: "Delete screenshot" }).count()).toBe(0);
    await screenshot(page, "ui-heatmap-blocked.png");
  });

  it("an uploaded screenshot carries the heatmap at the image's natural size", async () => {
    const png = join(files, "shot.png");
    const made = spawnSync("convert", ["-size", `${SHOT.width}x${SHOT.height}`, "xc:#30343c", png]);
    expect(made.status).toBe(0);
    await page.locator(".page-preview .snapshot-file-input").setInputFiles(png);

    const content = page.locator(".page-preview-content.page-preview-content-snapshot");
    await content.waitFor();
    expect(await page.locator(".page-preview-blocked").count()).toBe(0);
    const box = await contentBox();
    expect([box.width, box.height]).toEqual([SHOT.width, SHOT.height]);
    const img = content.locator("img.page-preview-snapshot");
    expect(await img.evaluate((el: HTMLImageElement) => [el.naturalWidth, el.naturalHeight, el.complete])).toEqual([
      SHOT.width,
      SHOT.height,
      true,
    ]);
    // The overlay lies exactly on the screenshot.
    const overlay = await content.locator(".page-preview-overlay .heatmap-layer").evaluate((el) => {
      const r = el.getBoundingClientRect();
      return { x: r.left, y: r.top, width: r.width, height: r.height };
    });
    expect(overlay).toEqual(box);
    expect(await content.locator(".heatmap-canvas").count()).toBeGreaterThan(0);
    expect(await content.locator(".scroll-depth-label").textContent()).toBe("50%");

    // The hotspot of the three clicks sits where they were, a quarter across and a tenth down.
    const marker = content.locator(".click-marker").first();
    const m = (await marker.boundingBox())!;
    expect(Math.abs(m.x + m.width / 2 - (box.x + 0.25 * SHOT.width))).toBeLessThanOrEqual(SHOT.width / 36);
    expect(Math.abs(m.y + m.height / 2 - (box.y + 0.1 * SHOT.height))).toBeLessThanOrEqual(SHOT.height / 56);
    await page.locator(".page-preview-scroll").evaluate((el) => (el.scrollTop = 0));

    // The layer is blended in screen mode, which all but hides it over light pixels: the
    // screenshot is dark so that the colour shows. At the clicks' cell centre (clear of the
    // marker) the picture is lighter and warmer than far from any event, where only the
    // faint veil lies over the screenshot.
    const file = await screenshot(page, "ui-heatmap-snapshot.png");
    const image = readImage(file);
    const shown = await contentBox();
    const near = image.at(shown.x + (9.5 / 36) * SHOT.width + 4, shown.y + (5.5 / 56) * SHOT.height);
    const far = image.at(shown.x + 0.2 * SHOT.width, shown.y + 0.45 * SHOT.height);
    expect(near[0] - far[0], `red near the clicks ${near}, far ${far}`).toBeGreaterThanOrEqual(40);
    expect(near[0] - near[2] - (far[0] - far[2]), `warmth near the clicks ${near}, far ${far}`).toBeGreaterThanOrEqual(25);
    // With activity the screenshot shows at 90 % opacity over the white content box.
    const dimmed = [0x30, 0x34, 0x3c].map((c) => 0.9 * c + 0.1 * 255);
    expect(far.map((c, i) => Math.abs(c - dimmed[i]) <= 8), `far from the events ${far}`).toEqual([true, true, true]);

    const dock = page.locator(".lens-dock");
    expect(await dock.getByRole("button", { name: "Replace screenshot" }).count()).toBe(1);
    expect(await dock.getByRole("button", { name: "Delete screenshot" }).count()).toBe(1);
    expect(await page.locator(".heatmap-inspector .inspector-note").textContent()).toBe("Aligned to screenshot.");
  });

  it("the screenshot is kept for the page and comes back when the view opens again", async () => {
    await nav("Events").click();
    await nav("Heatmap").click();
    await page.locator(".page-preview-content.page-preview-content-snapshot img.page-preview-snapshot").waitFor();
    const box = await contentBox();
    expect([box.width, box.height]).toEqual([SHOT.width, SHOT.height]);
  });

  it("deleting the screenshot brings the blocked panel back", async () => {
    await page.locator(".page-preview-content").hover();
    await page.locator(".page-preview-snapshot-actions").getByRole("button", { name: "Delete" }).click();
    await page.locator(".page-preview-blocked").waitFor();
    expect(await page.locator(".page-preview-blocked-copy").textContent()).toBe("This site blocks embedded previews.");
    expect(await page.locator(".page-preview-snapshot, .page-preview-content-snapshot").count()).toBe(0);
    expect(await page.locator(".lens-dock").getByRole("button", { name: "Delete screenshot" }).count()).toBe(0);
    // Nothing of it is left in storage: reopening the view shows the panel again.
    await nav("Events").click();
    await nav("Heatmap").click();
    await page.locator(".page-preview-blocked").waitFor();
    expect(await page.locator(".page-preview-snapshot").count()).toBe(0);
  });

  it.each([
    ["a text file", "notes.txt", "text/plain", "not a picture"],
    ["a file named like a picture that is not one", "fake.png", "image/png", "\u0000\u0001 definitely not png data"],
  ])("choosing %s shows \"Invalid image file\" as an error and keeps the panel", async (_, name, mimeType, body) => {
    await page
      .locator(".page-preview .snapshot-file-input")
      .setInputFiles({ name, mimeType, buffer: Buffer.from(body) });
    const s = page.locator(".lens-dock-status.is-error");
    await s.waitFor();
    expect(await s.textContent()).toBe("Invalid image file");
    expect(await page.locator(".page-preview-blocked").count()).toBe(1);
    expect(await page.locator(".page-preview-snapshot").count()).toBe(0);
    // Refresh clears the error once the events load again.
    // (A load that succeeds clears the error line, so the next case starts once this one is in.)
    await page.locator(".lens-dock").getByRole("button", { name: "Refresh" }).click();
    await expect
      .poll(() => page.evaluate(() => document.querySelector(".lens-dock-status")?.className + " " + document.querySelector(".lens-dock-status")?.textContent))
      .not.toMatch(/is-error|Loading…/);
  });

  it("a page of the interface's own origin is framed, measured and drawn over", async () => {
    await openHeatmap("Same origin");
    const frame = page.locator(".page-preview-iframe");
    await frame.waitFor();
    expect(await frame.getAttribute("src")).toBe(`${ui.url}/pages/landing.html`);
    expect(await page.locator(".page-preview-blocked").count()).toBe(0);
    const frameWidth = await frame.evaluate((el) => el.clientWidth);
    // Measured every 250 ms: the content box takes the framed document's size.
    await expect.poll(async () => {
      const b = await contentBox();
      return [b.width, b.height];
    }).toEqual([frameWidth, LANDING_HEIGHT]);
    expect(await page.locator(".page-preview-content").getAttribute("class")).toContain("page-preview-content-has-activity");
    expect(await page.locator(".heatmap-inspector .inspector-note").textContent()).toBe("Aligned to live preview.");
    const box = await contentBox();
    const m = (await page.locator(".page-preview-overlay .click-marker").first().boundingBox())!;
    expect(Math.abs(m.x + m.width / 2 - (box.x + 0.5 * box.width))).toBeLessThanOrEqual(box.width / 36);
    expect(Math.abs(m.y + m.height / 2 - (box.y + 0.2 * box.height))).toBeLessThanOrEqual(box.height / 56);

    // Scrolling the outer container scrolls the framed page with it.
    await page.locator(".page-preview-scroll").evaluate((el) => (el.scrollTop = 700));
    const framed = page.frameLocator(".page-preview-iframe");
    await expect.poll(() => framed.locator("html").evaluate(() => window.scrollY)).toBe(700);
    await screenshot(page, "ui-heatmap-framed.png");
  });

  it("in a window at most 900 px wide the dock spans the stage and the inspector is a bottom sheet", async () => {
    await page.setViewportSize({ width: 880, height: 760 });
    try {
      await openHeatmap("Same origin");
      await page.locator(".page-preview-iframe").waitFor();
      if (!(await page.locator(".heatmap-inspector.is-open").count())) await page.locator(".lens-dock").getByRole("button", { name: "Insights" }).click();
      await page.waitForTimeout(400); // the sheet's slide
      const box = (selector: string) => page.locator(selector).evaluate((el) => {
        const r = el.getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, height: r.height };
      });
      const stage = await box(".heatmap-stage");
      const dock = await box(".lens-dock");
      const sheet = await box(".heatmap-inspector");
      expect(Math.round(dock.left - stage.left)).toBe(14);
      expect(Math.round(stage.right - dock.right)).toBe(14);
      expect(Math.round(stage.bottom - sheet.bottom)).toBe(10);
      expect(Math.round(sheet.left - stage.left)).toBe(10);
      expect(sheet.height).toBeLessThanOrEqual(0.36 * 760 + 1);
      expect(await page.locator(".heatmap-viewport").evaluate((el) => getComputedStyle(el).paddingBottom)).toBe("0px");
      // The dock stays reachable over the sheet, so Insights closes it again.
      await page.locator(".lens-dock").getByRole("button", { name: "Insights" }).click();
      await expect.poll(() => page.locator(".heatmap-inspector.is-open").count()).toBe(0);
      await page.locator(".lens-dock").getByRole("button", { name: "Insights" }).click();
      await page.waitForTimeout(400);
      await screenshot(page, "ui-heatmap-narrow.png");
    } finally {
      await page.setViewportSize({ width: 1440, height: 920 });
    }
  });
});
