// The tracker's configuration from its tag, and the exact ingest request it sends.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  API_KEY,
  LIVE_KEY,
  SITE_ID,
  VIEWPORT,
  page,
  startHarness,
  trackerTag,
  type OpenPage,
  type TrackerHarness,
} from "./support";

let h: TrackerHarness;
let pageCount = 0;

beforeAll(async () => {
  h = await startHarness();
});

afterAll(async () => {
  await h?.close();
});

const TALL = '<div style="height:3000px">content</div>';

/** Opens a fresh page carrying the tracker with `attributes`. */
async function openWith(attributes: Record<string, string | null>, extraTag = "defer"): Promise<OpenPage> {
  const path = `/config-${++pageCount}`;
  h.serve(path, page(TALL + trackerTag(attributes, extraTag)));
  return h.open(path);
}

/**
 * Lets the first scheduled flush run and returns the batch it sent, or null when none came
 * (`expectOne` says which outcome to wait for).
 */
async function firstBatch(p: OpenPage, expectOne: boolean) {
  const before = h.ingest.batches().length;
  await p.page.clock.runFor(4000);
  if (expectOne) await h.ingest.waitForPosts(before + 1);
  else await p.probe();
  const batches = h.ingest.batches();
  return batches.length > before ? batches[before] : null;
}

describe("site id from data-key and data-site-id", () => {
  it.each([
    ["32 upper-case hex digits", "mo_live_3F2504E04F8911D39A0C0305E82C3301", null, SITE_ID],
    ["32 lower-case hex digits", LIVE_KEY, null, SITE_ID],
    ["36 characters with the dashes in place", "mo_live_3F2504E0-4F89-11D3-9A0C-0305E82C3301", null, SITE_ID],
    [
      "36 characters with dashes anywhere",
      "mo_live_-3F2504E04F8911D39A0C0305E82C3301---",
      null,
      "-3f2504e04f8911d39a0c0305e82c3301---",
    ],
    ["another prefix, falling back", "mo_test_3f2504e04f8911d39a0c0305e82c3301", "Site-From-Tag", "Site-From-Tag"],
    ["an upper-case prefix, falling back", "MO_LIVE_3f2504e04f8911d39a0c0305e82c3301", "fallback-id", "fallback-id"],
    ["a rest of 35 characters, falling back", "mo_live_3f2504e0-4f89-11d3-9a0c-0305e82c330", "fallback-id", "fallback-id"],
    ["33 hex digits, falling back", "mo_live_3f2504e04f8911d39a0c0305e82c33011", "fallback-id", "fallback-id"],
    ["a non-hex digit, falling back", "mo_live_3f2504e04f8911d39a0c0305e82c330g", "fallback-id", "fallback-id"],
    ["no data-key at all", null, "  Odd Id  ", "  Odd Id  "],
  ])("%s", async (_, key, siteIdAttribute, expected) => {
    const p = await openWith(h.attributes({ "data-key": key, "data-site-id": siteIdAttribute }));
    const batch = await firstBatch(p, true);
    expect([...new Set(batch?.map((row) => row.site_id))]).toEqual([expected]);
    await p.context.close();
  });
});

describe("stopping for want of configuration", () => {
  it.each([
    ["a key that does not parse and no data-site-id", { "data-key": "mo_live_nothex" }],
    ["no key and no data-site-id", { "data-key": null }],
    ["an empty data-site-id", { "data-key": null, "data-site-id": "" }],
    ["no ingest URL", { "data-api-url": null }],
    ["an ingest URL that is only a slash", { "data-api-url": "/" }],
    ["no ingest key", { "data-api-key": null }],
  ])("%s: nothing is recorded or sent, the page is untouched", async (_, overrides) => {
    const p = await openWith(h.attributes({ ...overrides, "data-debug": "true" }));
    await p.page.mouse.click(100, 100);
    expect(await firstBatch(p, false)).toBeNull();
    expect(p.console.map((m) => [m.type(), m.text()])).toEqual([
      ["warning", "[Morel] Missing data-key (or data-site-id) or ingest configuration"],
    ]);
    // A stopped tracker has not wrapped the history methods either.
    expect(await p.page.evaluate(() => Object.getOwnPropertyNames(history))).toEqual([]);
    await p.context.close();
  });

  it("stops silently without a running script element, even with data-debug", async () => {
    // A module script has no current script element.
    const p = await openWith({ ...h.attributes(), "data-debug": "true" }, 'type="module"');
    expect(await firstBatch(p, false)).toBeNull();
    expect(p.console).toEqual([]);
    expect(p.errors).toEqual([]);
    await p.context.close();
  });
});

describe("debug messages", () => {
  it.each([
    ["TRUE", false],
    ["1", false],
    ["", false],
    ["true", true],
  ])('data-debug="%s" writes the active log: %s', async (value, logged) => {
    const p = await openWith(h.attributes({ "data-debug": value }));
    await firstBatch(p, true);
    if (!logged) {
      expect(p.console).toEqual([]);
    } else {
      expect(p.console).toHaveLength(1);
      const [message] = p.console;
      expect(message.type()).toBe("log");
      const [text, details] = await Promise.all(message.args().map((arg) => arg.jsonValue()));
      expect(text).toBe("[Morel] active");
      expect(details).toEqual({
        site_id: SITE_ID,
        page_url: p.page.url(),
        viewport: { w: 1000, h: 3000, vw: 1000, vh: 800 },
      });
    }
    await p.context.close();
  });

  it("stays silent when stopping without data-debug", async () => {
    const p = await openWith(h.attributes({ "data-key": null }));
    expect(await firstBatch(p, false)).toBeNull();
    expect(p.console).toEqual([]);
    await p.context.close();
  });
});

describe("the ingest request", () => {
  it("posts the batch with the ingest key and nothing else", async () => {
    const p = await openWith(h.attributes({ "data-api-url": h.ingest.url + "/" }));
    await p.page.clock.runFor(500); // past the scroll throttle that the start's record began
    await p.scrollAndWait("window", 1100); // 50 % of the 2200px that can scroll
    await p.page.mouse.click(250, 200);
    const before = h.ingest.requests.length;
    await p.flushNow();
    await h.ingest.waitForPosts(h.ingest.batches().length + 1);
    await p.settled(1);
    const sent = h.ingest.requests.slice(before).filter((r) => r.method === "POST");
    expect(sent).toHaveLength(1);
    const [request] = sent;
    expect(request.url).toBe("/rest/v1/events");
    expect(request.headers["content-type"]).toBe("application/json");
    expect(request.headers.apikey).toBe(API_KEY);
    expect(request.headers.authorization).toBe(`Bearer ${API_KEY}`);
    expect(request.headers.prefer).toBe("return=minimal");
    expect(request.headers.cookie).toBeUndefined();
    // Only the browser's own headers besides those four: no client identification.
    const browserOwn = /^(host|connection|content-length|user-agent|accept|accept-encoding|accept-language|origin|referer|sec-.*|priority)$/;
    expect(Object.keys(request.headers).filter((name) => !browserOwn.test(name)).sort()).toEqual([
      "apikey",
      "authorization",
      "content-type",
      "prefer",
    ]);

    const rows = JSON.parse(request.body) as Array<Record<string, unknown>>;
    for (const row of rows) {
      expect(Object.keys(row)).toEqual(["site_id", "source", "type", "x", "y", "scroll_depth", "page_url", "viewport_width"]);
      expect(row).toMatchObject({ site_id: SITE_ID, source: "real", page_url: p.page.url(), viewport_width: VIEWPORT.width });
    }
    // Forced scroll records at start and at load, the page scroll, then the click with the move
    // that brought the pointer there, both at page coordinates over the page's size.
    expect(rows.map((row) => [row.type, row.x, row.y, row.scroll_depth])).toEqual([
      ["scroll", null, null, 0],
      ["scroll", null, null, 0],
      ["scroll", null, null, 50],
      ["move", 0.25, 1300 / 3000, 50],
      ["click", 0.25, 1300 / 3000, 50],
    ]);
    await p.context.close();
  });
});

describe("the viewport width", () => {
  // Each event carries the window's width when it was recorded, so one visit that turns a
  // tablet from landscape to portrait files its events under both layouts.
  it("records the window's inner width with every event, as it is at that moment", async () => {
    const p = await openWith(h.attributes({}));
    await p.page.mouse.click(100, 100);
    await p.page.setViewportSize({ width: 390, height: 800 });
    await p.page.clock.runFor(500); // past the move throttle
    await p.page.mouse.click(120, 100);
    const before = h.ingest.batches().length;
    await p.flushNow();
    await h.ingest.waitForPosts(before + 1);
    const batch = h.ingest.batches()[before];
    const widths = batch.map((row) => `${row.type} ${row.viewport_width}`);
    // Forced scroll records at start and at load, and again at the resize (whose event may
    // reach the page before or after the second click's pointer move).
    expect(widths.slice(0, 4)).toEqual(["scroll 1000", "scroll 1000", "move 1000", "click 1000"]);
    expect(widths.slice(4).sort()).toEqual(["click 390", "move 390", "scroll 390"]);
    await p.context.close();
  });
});
