// Queue and flush: batches of at most 20, one request in flight, failed batches dropped.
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

async function openTall(): Promise<OpenPage> {
  const path = `/batching-${++pageCount}`;
  h.serve(path, page('<div style="height:3000px">content</div>' + trackerTag(h.attributes())));
  return h.open(path);
}

const clicksOf = (rows: TrackedRow[]) => rows.filter((row) => row.type === "click").map((row) => row.x);

describe("45 quick clicks", () => {
  it("sends 20 at the 20th, nothing while that is in flight, then the rest in batches of at most 20", async () => {
    const p = await openTall();
    const base = h.ingest.batches().length;
    // Empty the queue first (start and load records plus the pointer's arrival).
    await p.page.mouse.move(10, 10);
    await p.flushNow();
    await h.ingest.waitForPosts(base + 1);
    await p.settled(1);

    // The clock stands still, so the pointer moves between the clicks are all throttled away.
    const xs = Array.from({ length: 45 }, (_, i) => (20 + i * 20) / 1000);
    h.ingest.hold();
    for (let i = 0; i < 45; i++) {
      await p.page.mouse.click(xs[i] * 1000, 30);
      if (i === 19) await h.ingest.waitForPosts(base + 2);
    }
    const first = h.ingest.batches()[base + 1];
    expect(first.map((row) => row.type)).toEqual(Array(20).fill("click"));
    expect(clicksOf(first)).toEqual(xs.slice(0, 20));

    // Nothing more while the request is under way, whatever the timers do.
    await p.page.clock.runFor(8000);
    await p.probe();
    expect(h.ingest.batches()).toHaveLength(base + 2);

    h.ingest.release();
    await p.settled(2);
    for (let sent = 2; clicksOf(h.ingest.batches().slice(base + 1).flat()).length < 45; sent++) {
      expect(sent).toBeLessThan(8);
      await p.page.clock.runFor(4000);
      await h.ingest.waitForPosts(base + sent + 1);
      await p.settled(sent + 1);
    }
    const later = h.ingest.batches().slice(base + 2);
    expect(clicksOf(later[0])).toEqual(xs.slice(20, 40));
    expect(clicksOf(later.flat())).toEqual(xs.slice(20));
    for (const batch of later) expect(batch.length).toBeLessThanOrEqual(20);
    expect(p.errors).toEqual([]);
    await p.context.close();
  });
});

describe("a failed request loses only its batch", () => {
  it.each([
    ["answered with status 401", async () => void (h.ingest.statuses = [401]), async () => {}],
    ["refused at connect", () => h.ingest.refuse(), () => h.ingest.listenAgain()],
  ])("%s", async (_, breakIngest, mendIngest) => {
    const p = await openTall();
    const base = h.ingest.batches().length;
    await breakIngest();
    await p.page.mouse.click(100, 100);
    await p.flushNow();
    await p.settled(1);
    await mendIngest();

    await p.page.mouse.click(300, 100);
    await p.flushNow();
    await h.ingest.waitForPosts(base + 1);
    await p.settled(2);
    // Whatever the rest of the session sends, the lost click is never among it.
    await p.page.clock.runFor(8000);
    await p.probe();

    const received = h.ingest.batches().slice(base);
    const failedWasAnswered = received.length > 0 && clicksOf(received[0]).includes(0.1);
    const afterFailure = failedWasAnswered ? received.slice(1) : received;
    expect(afterFailure[0].map((row) => [row.type, row.x])).toEqual([["click", 0.3]]);
    expect(clicksOf(afterFailure.flat())).toEqual([0.3]);
    expect(p.errors).toEqual([]);
    await p.context.close();
  });
});
