// What the tracker records while a visitor uses the page, and what it leaves alone.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  describeRows,
  page,
  startHarness,
  trackerTag,
  type OpenPage,
  type TrackedRow,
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

async function openWith(body: string, head = ""): Promise<OpenPage> {
  const path = `/interaction-${++pageCount}`;
  h.serve(path, page(body + trackerTag(h.attributes()), head));
  return h.open(path);
}

/** Flushes now and returns the batch that went out. */
async function flushed(p: OpenPage, requestsSoFar: number): Promise<TrackedRow[]> {
  const before = h.ingest.batches().length;
  await p.flushNow();
  await h.ingest.waitForPosts(before + 1);
  await p.settled(requestsSoFar + 1);
  return h.ingest.batches()[before];
}

describe("scroll depth", () => {
  it("is 100 on a page without scrollable overflow", async () => {
    const p = await openWith("<p>short page</p>");
    expect(describeRows(await flushed(p, 0))).toEqual([
      `scroll@100 /interaction-${pageCount}`,
      `scroll@100 /interaction-${pageCount}`,
    ]);
    await p.context.close();
  });

  it("of an inner scrolling element is the page's depth", async () => {
    const p = await openWith(
      '<div id="inner" style="height:200px;overflow:auto"><div style="height:2000px">inner</div></div>' + TALL,
    );
    // Page at 25 %: 550 of the (3200 - 800) px that can scroll.
    await p.page.clock.runFor(500);
    await p.scrollAndWait("window", 600);
    await p.page.clock.runFor(500);
    await p.scrollAndWait("#inner", 1800); // the inner element at its very end
    const rows = await flushed(p, 0);
    expect(rows.map((row) => [row.type, row.scroll_depth])).toEqual([
      ["scroll", 0],
      ["scroll", 0],
      ["scroll", 25],
      ["scroll", 25],
    ]);
    await p.context.close();
  });
});

describe("route changes", () => {
  it.each(["pushState", "replaceState"] as const)(
    "%s to the same address records nothing; to a new one it sends the batch and starts a page view",
    async (method) => {
      const p = await openWith(TALL);
      const path = `/interaction-${pageCount}`;
      await p.page.clock.runFor(500);
      await p.scrollAndWait("window", 1100); // 50 %
      await p.page.mouse.click(100, 100);
      const base = h.ingest.batches().length;

      const state = await p.page.evaluate((name) => {
        history[name]({ same: 1 }, "", location.href);
        return history.state;
      }, method);
      expect(state).toEqual({ same: 1 });
      await p.probe();
      expect(h.ingest.batches()).toHaveLength(base);

      // A single-page site moves to the top of its new view as it changes the address.
      const returned = await p.page.evaluate((name) => {
        window.scrollTo(0, 0);
        return history[name]({ next: 1 }, "", "/elsewhere?x=1") ?? "undefined";
      }, method);
      expect(returned).toBe("undefined");
      await h.ingest.waitForPosts(base + 1);
      await p.settled(1);
      expect(describeRows(h.ingest.batches()[base])).toEqual([
        `scroll@0 ${path}`,
        `scroll@0 ${path}`,
        `scroll@50 ${path}`,
        `move@50 ${path}`,
        `click@50 ${path}`,
      ]);

      // The new page view starts at the new depth; the depth reached before is forgotten.
      await p.page.mouse.click(200, 100);
      expect(describeRows(await flushed(p, 1))).toEqual(["scroll@0 /elsewhere", "click@0 /elsewhere"]);
      expect(await p.page.evaluate(() => history.state)).toEqual({ next: 1 });
      await p.context.close();
    },
  );

  it("popstate starts a page view at the address gone back to", async () => {
    const p = await openWith(TALL);
    const path = `/interaction-${pageCount}`;
    const base = h.ingest.batches().length;
    await p.page.evaluate(() => history.pushState(null, "", "/second"));
    await h.ingest.waitForPosts(base + 1);
    await p.settled(1);
    await p.page.evaluate(
      () =>
        new Promise<void>((resolve) => {
          window.addEventListener("popstate", () => resolve(), { once: true });
          history.back();
        }),
    );
    await h.ingest.waitForPosts(base + 2);
    await p.settled(2);
    expect(describeRows(h.ingest.batches()[base + 1])).toEqual(["scroll@0 /second"]);
    expect(describeRows(await flushed(p, 2))).toEqual([`scroll@0 ${path}`]);
    await p.context.close();
  });
});

describe("pointer moves and hovers", () => {
  it("records a moving pointer about every 320 ms and no hovers; a resting one hovers after 1120 ms, then every 700 ms", async () => {
    const p = await openWith(TALL);
    const base = h.ingest.batches().length + 1;
    await p.page.clock.runFor(4000); // the regular flush takes the start's records
    await h.ingest.waitForPosts(base);
    await p.settled(1);

    // 50 moves 40 ms apart: recorded at 0, 320, ..., 1920 ms; the last one 1960 ms in.
    for (let i = 0; i < 50; i++) {
      await p.page.mouse.move(100 + i * 4, 200);
      await p.page.clock.runFor(40);
    }
    // A forced scroll record (the page's resize listener) marks a moment in the queue.
    const mark = () => p.page.evaluate(() => void window.dispatchEvent(new Event("resize")));
    await p.page.clock.runFor(1039); // 1120 ms after the last recorded move, less 1 ms
    await mark();
    await p.page.clock.runFor(2);
    await mark();
    await p.page.clock.runFor(700);
    await mark();
    await p.page.clock.runFor(259); // to the next regular flush, 4000 ms after the previous one
    await h.ingest.waitForPosts(base + 1);

    const rows = h.ingest.batches()[base];
    expect(rows.map((row) => row.type)).toEqual([
      ...Array(7).fill("move"),
      "scroll",
      "hover",
      "scroll",
      "hover",
      "scroll",
    ]);
    // Hovers sit at the last recorded position, not at where ignored moves went.
    const hovers = rows.filter((row) => row.type === "hover");
    expect(hovers.map((row) => [row.x, row.y])).toEqual([
      [(100 + 48 * 4) / 1000, 200 / 3000],
      [(100 + 48 * 4) / 1000, 200 / 3000],
    ]);
    expect(rows.filter((row) => row.type === "move").map((row) => row.x)).toEqual(
      [0, 8, 16, 24, 32, 40, 48].map((i) => (100 + i * 4) / 1000),
    );
    await p.context.close();
  });
});

describe("the page's own behaviour", () => {
  it("registers only passive pointer and scroll listeners, as listed", async () => {
    const p = await openWith(TALL);
    const cdp = await p.context.newCDPSession(p.page);
    const listeners = async (expression: string) => {
      const { result } = await cdp.send("Runtime.evaluate", { expression });
      const { listeners: found } = await cdp.send("DOMDebugger.getEventListeners", { objectId: result.objectId! });
      return found
        .map((l) => `${l.type}${l.passive ? " passive" : ""}${l.useCapture ? " capture" : ""}`)
        .sort();
    };
    expect(await listeners("document")).toEqual([
      "click passive",
      "mousemove passive",
      "scroll passive capture",
      "visibilitychange",
    ]);
    expect(await listeners("window")).toEqual(["beforeunload", "load", "popstate", "resize", "scroll passive"]);
    await p.context.close();
  });

  it("never delays or prevents the page's own handling", async () => {
    const p = await openWith(
      '<a id="jump" href="#below">jump</a><input id="box" type="checkbox"><input id="locked" type="checkbox">' +
        TALL +
        '<p id="below">below</p>',
      `<script>
        window.seen = [];
        document.addEventListener("click", (e) => seen.push("document " + e.target.id + " " + e.defaultPrevented));
        window.addEventListener("click", (e) => seen.push("window " + e.target.id + " " + e.defaultPrevented));
        document.addEventListener("DOMContentLoaded", () =>
          document.getElementById("locked").addEventListener("click", (e) => e.preventDefault()));
      </script>`,
    );
    await p.page.click("#box");
    await p.page.click("#locked");
    await p.page.click("#jump");
    expect(await p.page.evaluate(() => (window as unknown as { seen: string[] }).seen)).toEqual([
      "document box false",
      "window box false",
      "document locked true",
      "window locked true",
      "document jump false",
      "window jump false",
    ]);
    expect(await p.page.isChecked("#box")).toBe(true);
    expect(await p.page.isChecked("#locked")).toBe(false);
    expect(new URL(p.page.url()).hash).toBe("#below");
    expect(p.errors).toEqual([]);
    await p.context.close();
  });

  it("leaves no cookie, no stored data and no global name after a session", async () => {
    const p = await openWith(
      TALL,
      // Taken before the tracker runs; the fixture's own name is left out below.
      "<script>window.__namesBefore = Object.getOwnPropertyNames(window);</script>",
    );
    await p.page.mouse.move(300, 300);
    await p.page.clock.runFor(400);
    await p.page.mouse.click(320, 310);
    await p.page.clock.runFor(500);
    await p.scrollAndWait("window", 900);
    const base = h.ingest.batches().length;
    await p.page.evaluate(() => history.pushState(null, "", "/session-next"));
    await h.ingest.waitForPosts(base + 1);
    await p.settled(1);
    await p.page.clock.runFor(4000);
    await h.ingest.waitForPosts(base + 2);
    expect(h.ingest.batches()[base + 1].some((row) => row.page_url.endsWith("/session-next"))).toBe(true);

    const left = await p.page.evaluate(async () => {
      const before = new Set((window as unknown as { __namesBefore: string[] }).__namesBefore);
      return {
        names: Object.getOwnPropertyNames(window).filter((name) => !before.has(name) && name !== "__namesBefore"),
        cookie: document.cookie,
        local: localStorage.length,
        session: sessionStorage.length,
        databases: (await indexedDB.databases()).length,
        caches: (await caches.keys()).length,
      };
    });
    expect(left).toEqual({ names: [], cookie: "", local: 0, session: 0, databases: 0, caches: 0 });
    expect(await p.context.cookies()).toEqual([]);
    expect(p.errors).toEqual([]);
    await p.context.close();
  });

  it("throws nothing into the page when its fetch is broken, and sends again once it works", async () => {
    const p = await openWith(
      TALL,
      `<script>
        window.realFetch = window.fetch;
        window.fetch = () => { throw new Error("broken fetch"); };
      </script>`,
    );
    const base = h.ingest.batches().length;
    await p.page.mouse.click(100, 100);
    await p.flushNow();
    await p.page.evaluate(() => {
      const w = window as unknown as { fetch: typeof fetch; realFetch: typeof fetch };
      w.fetch = w.realFetch;
    });
    await p.page.mouse.click(200, 100);
    await p.page.clock.runFor(4000);
    await h.ingest.waitForPosts(base + 1);
    const rows = h.ingest.batches()[base];
    expect(rows.filter((row) => row.type === "click").map((row) => row.x)).toEqual([0.2]);
    expect(p.errors).toEqual([]);
    await p.context.close();
  });
});
