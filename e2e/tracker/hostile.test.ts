// What a page (or its scripts) can do against the tracker: made-up events, a fetch that never
// settles, cookies on its own origin, secrets and overlong addresses, a frozen history.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { page, startHarness, trackerTag, type OpenPage, type TrackedRow, type TrackerHarness } from "./support";

let h: TrackerHarness;
let pageCount = 0;

beforeAll(async () => {
  h = await startHarness();
});

afterAll(async () => {
  await h?.close();
});

const TALL = '<div style="height:3000px">content</div>';

async function openWith(body: string, head = "", attributes = h.attributes(), path = `/hostile-${++pageCount}`) {
  h.serve(path.replace(/[?#].*/, ""), page(body + trackerTag(attributes), head));
  return h.open(path, { ingestUrl: attributes["data-api-url"] ?? h.ingest.url });
}

/** Flushes now and returns the batch that went out. */
async function flushed(p: OpenPage, requestsSoFar: number): Promise<TrackedRow[]> {
  const before = h.ingest.batches().length;
  await p.flushNow();
  await h.ingest.waitForPosts(before + 1);
  await p.settled(requestsSoFar + 1);
  return h.ingest.batches()[before];
}

const pointerRows = (rows: TrackedRow[]) =>
  rows.filter((row) => row.type === "move" || row.type === "click").map((row) => `${row.type} ${row.x} ${row.y}`);

describe("events that are not the visitor's pointer", () => {
  // Each page also gets one real click at (250, 240) afterwards: it and the move that brings
  // the pointer there are all that may be recorded.
  it.each([
    ["a click made up by a script", "b.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: 600, clientY: 600 }))"],
    ["element.click()", "b.click()"],
    ["a pointer move made up by a script", "document.dispatchEvent(new MouseEvent('mousemove', { clientX: 700, clientY: 500 }))"],
    ["Enter on a focused button", "Enter"],
    ["Space on a focused button", "Space"],
  ])("%s is not recorded", async (_, act) => {
    const p = await openWith('<button id="b" style="position:absolute;left:400px;top:400px">buy</button>' + TALL);
    if (act === "Enter" || act === "Space") {
      await p.page.focus("#b");
      await p.page.keyboard.press(act);
    } else {
      await p.page.evaluate(`{ const b = document.getElementById("b"); ${act}; }`);
    }
    await p.page.mouse.click(250, 240);
    expect(pointerRows(await flushed(p, 0))).toEqual([`move 0.25 ${240 / 3000}`, `click 0.25 ${240 / 3000}`]);
    await p.context.close();
  });
});

describe("a fetch that never settles", () => {
  it("holds back the next request only until its deadline, and the queue stops growing at five batches", async () => {
    const p = await openWith(
      TALL,
      `<script>
        window.sent = [];
        window.fetch = (url, init) => {
          sent.push(JSON.parse(init.body).filter((row) => row.type === "click").map((row) => Math.round(row.x * 1000)));
          return new Promise(() => {});
        };
      </script>`,
    );
    // 150 clicks on a frozen clock: the start's two scroll records and the pointer's arrival
    // fill the first batch with the first 17 clicks; the queue then keeps the next 100 events.
    const xs = Array.from({ length: 150 }, (_, i) => 5 + i * 6);
    for (const x of xs) await p.page.mouse.click(x, 30);
    await p.page.clock.runFor(70_000);
    const sent = await p.page.evaluate(() => (window as unknown as { sent: number[][] }).sent);
    expect(sent.length).toBeGreaterThanOrEqual(6);
    expect(sent.flat()).toEqual(xs.slice(0, 117));
    expect(p.errors).toEqual([]);
    await p.context.close();
  });
});

describe("the backend on the page's own origin", () => {
  it("gets none of the visitor's cookies", async () => {
    const p = await openWith(TALL, '<script>document.cookie = "session=visitor-secret; path=/";</script>', h.attributes({ "data-api-url": h.site.url }));
    expect(await p.page.evaluate(() => document.cookie)).toBe("session=visitor-secret");
    const before = h.ingest.requests.length;
    await p.page.mouse.click(100, 100);
    await flushed(p, 0);
    const posts = h.ingest.requests.slice(before).filter((r) => r.method === "POST");
    expect(posts).toHaveLength(1);
    expect(posts[0].headers.origin ?? h.site.url).toBe(h.site.url);
    expect(posts[0].headers.cookie).toBeUndefined();
    await p.context.close();
  });
});

describe("the page address sent", () => {
  const long = "/hostile-long?q=" + "a".repeat(3000);
  it.each([
    ["a sign-in fragment is dropped", "/hostile-a?x=1#access_token=secret&type=bearer", "/hostile-a?x=1"],
    ["an anchor is dropped", "/hostile-b#pricing", "/hostile-b"],
    ["an empty fragment is dropped", "/hostile-c#", "/hostile-c"],
    ["a route fragment is kept", "/hostile-d#/orders/7?tab=2", "/hostile-d#/orders/7?tab=2"],
    ["a hash-bang route is kept", "/hostile-e#!/orders/7", "/hostile-e#!/orders/7"],
    ["an address over 2048 bytes is cut", long, long],
  ])("%s", async (_, path, expected) => {
    const p = await openWith(TALL, "", h.attributes(), path);
    await p.page.mouse.click(100, 100);
    const rows = await flushed(p, 0);
    const origin = new URL(p.page.url()).origin;
    const want = (origin + expected).slice(0, 2048);
    expect(rows.length).toBeGreaterThan(0);
    for (const row of rows) expect(row.page_url).toBe(want);
    await p.context.close();
  });

  it("a fragment change that is not a route starts no page view", async () => {
    const p = await openWith(TALL);
    const base = h.ingest.batches().length;
    await p.page.evaluate(() => history.replaceState(null, "", "#access_token=secret"));
    await p.page.mouse.click(100, 100);
    await p.flushNow();
    await h.ingest.waitForPosts(base + 1);
    await p.settled(1);
    await p.probe();
    const batches = h.ingest.batches().slice(base);
    expect(batches).toHaveLength(1);
    expect(batches[0].map((row) => `${row.type} ${new URL(row.page_url).hash}`)).toEqual(["scroll ", "scroll ", "move ", "click "]);
    await p.context.close();
  });
});

describe("a page that locked its history", () => {
  it.each([
    ["pushState made read-only", 'Object.defineProperty(history, "pushState", { value: history.pushState, writable: false });'],
    ["replaceState made read-only", 'Object.defineProperty(history, "replaceState", { value: history.replaceState, writable: false });'],
    ["history frozen", "Object.freeze(history);"],
  ])("%s: start-up still finishes and the regular flush sends", async (_, lock) => {
    const p = await openWith(TALL, `<script>${lock}</script>`);
    const before = h.ingest.batches().length;
    await p.page.mouse.click(100, 100);
    await p.page.clock.runFor(4000);
    await h.ingest.waitForPosts(before + 1);
    expect(pointerRows(h.ingest.batches()[before])).toEqual([`move 0.1 ${100 / 3000}`, `click 0.1 ${100 / 3000}`]);
    expect(p.errors).toEqual([]);
    await p.context.close();
  });
});
