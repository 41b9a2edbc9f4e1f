// The heatmap the app draws from the database's counts is the heatmap it would draw from the
// events themselves. Events go into the real database; the app's own repository asks for the
// counts through morel-rest (supabase-js `.rpc`), and for every page, range and device:
//   - the answer deep-equals `countEvents` of the same events, oldest first by ("timestamp", id);
//   - `aggregateCounts` of the answer equals `aggregateHeatmap` of the events as a whole:
//     grids bit for bit, hotspots with their ranks and ties, insight texts, summary, counters.
// Timestamps are drawn from a few values only, so first clicks tie often and the id decides.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startBackend, type BackendHandle } from "../../e2e/support/backend";
import { resetBackendClient } from "../../ui/backend/client";
import { heatmapCounts, type HeatmapDevice, type HeatmapPeriod } from "../../ui/backend/eventsRepository";
import { aggregateCounts, aggregateHeatmap, countEvents } from "../../ui/heatmap/aggregate";
import type { HeatmapEvent } from "../../ui/heatmap/events";
import { rng } from "../../bench/scenes";
import { addSite } from "./support";

let backend: BackendHandle;

beforeAll(async () => {
  backend = await startBackend();
});

afterAll(async () => {
  resetBackendClient();
  await backend?.stop();
});

beforeEach(async () => {
  resetBackendClient({ supabaseUrl: backend.url, supabaseKey: backend.anonKey, appToken: backend.appKey });
  await backend.sql("delete from public.sites");
});

const HOME = "https://shop.example/";
const CART = "https://shop.example/cart?step=2#pay";
const HOURS: Record<HeatmapPeriod, number> = { all: Infinity, "30d": 720, "7d": 168, "24h": 24 };
const PERIODS = Object.keys(HOURS) as HeatmapPeriod[];
const DEVICES: HeatmapDevice[] = ["all", "desktop", "tablet", "phone"];
/** Ages in hours, each well inside one range, so the call's later now() changes nothing. */
const AGES = [0.5, 3, 23, 30, 160, 200, 700, 800, 3000];

interface Event extends HeatmapEvent {
  source?: "real" | "test";
  viewport_width?: number | null;
  hoursAgo?: number;
}

interface Stored extends HeatmapEvent {
  source: string;
  viewport_width: number | null;
  hours_ago: number;
}

/** Inserts the events in one statement, ids in list order. */
async function insert(siteId: string, events: Event[]): Promise<void> {
  await backend.sql(
    `insert into public.events (site_id, source, type, x, y, scroll_depth, page_url, viewport_width, "timestamp")
     select $1, e->>'source', e->>'type', (e->>'x')::float8, (e->>'y')::float8, (e->>'scroll_depth')::float8,
            e->>'page_url', (e->>'viewport_width')::smallint,
            now() - make_interval(secs => (e->>'hours_ago')::float8 * 3600)
     from jsonb_array_elements($2::jsonb) with ordinality as r(e, n)
     order by r.n`,
    [
      siteId,
      JSON.stringify(
        events.map((e) => ({ ...e, source: e.source ?? "real", viewport_width: e.viewport_width ?? null, hours_ago: e.hoursAgo ?? 1 })),
      ),
    ],
  );
}

/** The site's rows as stored, oldest first by ("timestamp", id). */
function stored(siteId: string): Promise<Stored[]> {
  return backend.sql<Stored>(
    `select source, type, x, y, scroll_depth, page_url, viewport_width,
            extract(epoch from now() - "timestamp")::float8 / 3600 as hours_ago
     from public.events where site_id = $1 order by "timestamp", id`,
    [siteId],
  );
}

function deviceOf(width: number | null): HeatmapDevice | null {
  if (width === null) return null;
  return width < 768 ? "phone" : width < 1024 ? "tablet" : "desktop";
}

/**
 * Checks both routes for every page, range and device (or the whole site only); gives how many
 * selections had events.
 */
async function expectSameHeatmaps(siteId: string, everySelection = true): Promise<number> {
  const rows = await stored(siteId);
  let nonEmpty = 0;
  for (const page of everySelection ? [null, HOME, CART] : [null]) {
    for (const period of everySelection ? PERIODS : ["all" as const]) {
      for (const device of everySelection ? DEVICES : ["all" as const]) {
        const events = rows.filter(
          (r) =>
            r.source === "real" &&
            (page === null || r.page_url === page) &&
            r.hours_ago <= HOURS[period] &&
            (device === "all" || deviceOf(r.viewport_width) === device),
        );
        const what = `page ${page}, ${period}, ${device}`;
        const counts = await heatmapCounts(siteId, page, period, device);
        expect(counts, what).toEqual(countEvents(events));
        const pages = [...new Set(events.map((e) => e.page_url))];
        expect(aggregateCounts(counts, pages), what).toEqual(aggregateHeatmap(events));
        if (events.length > 0) nonEmpty++;
      }
    }
  }
  return nonEmpty;
}

/**
 * Random events: every type, coordinates inside, outside and on the edges of the page or
 * missing, depths missing, negative, fractional and past 100, every device class and none,
 * test rows. Clicks crowd into a few cells so that counts tie, and timestamps repeat.
 */
function randomEvents(seed: number, count: number): Event[] {
  const r = rng(seed);
  const pick = <T,>(values: readonly T[]): T => values[Math.floor(r() * values.length)];
  const coordinate = () => (r() < 0.8 ? r() : pick([null, -0.4, 0, 1, 1.3, 0.5, 17 / 36, 1 / 56]));
  const crowded = () => pick([0.1, 0.5, 0.9]) + r() * 0.01;
  return Array.from({ length: count }, () => {
    const type = pick(["click", "click", "move", "move", "hover", "scroll"]);
    const click = type === "click" && r() < 0.6;
    return {
      source: r() < 0.08 ? "test" : "real",
      type,
      x: type === "scroll" ? null : click ? crowded() : coordinate(),
      y: type === "scroll" ? null : click ? crowded() : coordinate(),
      scroll_depth: r() < 0.3 ? null : pick([r() * 100, -12, 0, 62.5, 0.4, 100, 140]),
      page_url: pick([HOME, HOME, CART]),
      viewport_width: pick([null, 320, 390, 767, 768, 820, 1023, 1024, 1440]),
      hoursAgo: pick(AGES),
    };
  });
}

const event = (type: string, x: number | null, y: number | null, scroll_depth: number | null = null): Event => ({
  type,
  x,
  y,
  scroll_depth,
  page_url: HOME,
});

describe("the heatmap from the database's counts equals the heatmap from the events", () => {
  it.each([1, 2, 3])("random events, seed %i", async (seed) => {
    const siteId = await addSite(backend);
    await insert(siteId, randomEvents(seed, 400));
    expect(await expectSameHeatmaps(siteId)).toBeGreaterThan(30);
  });

  // The aggregation's own edge cases, each on a site of its own.
  it.each<[string, Event[]]>([
    ["no events", []],
    ["one hover, just under the attention threshold", [event("hover", 0.1, 0.1)]],
    ["two and three hovers in one cell, either side of the area threshold", [event("hover", 0.5, 0.9), event("hover", 0.5, 0.9), event("hover", 0.2, 0.2), event("hover", 0.2, 0.2), event("hover", 0.2, 0.2)]],
    ["four clicks saturate the combined cell", Array.from({ length: 4 }, () => event("click", 0, 0))],
    ["a move at (1, 1), negative and too large fractions", [event("move", 1, 1), event("move", -0.2, -3), event("click", 4, 1.5)]],
    ["scrolls at 50, 100, without depth and negative", [event("scroll", null, null, 50), event("scroll", null, null, 100), event("scroll", null, null, null), event("scroll", null, null, -20)]],
    ["events without a coordinate add nothing but activity and depth", [event("click", null, 0.5, 130), event("move", 0.5, null), event("hover", null, null)]],
    ["a shallow scroll rounds to 0% reached, 62.5 up to 63%", [event("scroll", null, null, 0.4), event("click", 0.1, 0.95), event("click", 0.9, 0.1), event("scroll", null, null, 62.5)]],
    [
      "seven clicked cells, two tied at two clicks: the earlier first click ranks first",
      [0.99, 0.01, 0.5, 0.99, 0.01, 0.3, 0.4, 0.6, 0.7].map((v) => event("click", v, v === 0.5 ? 0.25 : v)),
    ],
    ["a click at y = 0.25 is labelled by its row's centre", [event("click", 0.5, 0.25), event("click", 0.5, 0.25), event("click", 0.5, 0.25)]],
  ])("%s", async (_, events) => {
    const siteId = await addSite(backend);
    await insert(siteId, events);
    await expectSameHeatmaps(siteId, false);
  });

  it("ties in first click are broken by id when the timestamps are equal", async () => {
    const siteId = await addSite(backend);
    // One timestamp for all: the cell clicked by the lower id ranks first at equal counts.
    await insert(siteId, [event("click", 0.9, 0.9), event("click", 0.1, 0.1), event("click", 0.1, 0.1), event("click", 0.9, 0.9)]);
    const counts = await heatmapCounts(siteId, null, "all", "all");
    const [first, second] = aggregateCounts(counts, [HOME]).pageInsights.clickHotspots;
    expect([first.label, second.label]).toEqual(["Bottom of page", "Top of page"]);
    await expectSameHeatmaps(siteId, false);
  });
});
