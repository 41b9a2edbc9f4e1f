// The database's aggregates (heatmap_counts, heatmap_pages, site_health, sites_status) through
// morel-rest, against the real database: cells, click order and range edges, test rows, the
// health figures against the table's own counts, concurrent inserts, deletion, pruning, access,
// bad arguments, and the migrations run again on a database that has them. That the counts are
// the interface's own for every page, range and device is heatmap-equality.test.ts.
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startBackend, type BackendHandle } from "../../e2e/support/backend";
import { rng } from "../../bench/scenes";
import type { HeatmapCounts } from "../../ui/heatmap/counts";
import { addSite, client, snapshot } from "./support";

let backend: BackendHandle;
let request: ReturnType<typeof client>;

const MIGRATIONS = fileURLToPath(new URL("../migrations", import.meta.url));
const HOME = "https://shop.example/";
const CART = "https://shop.example/cart";
/** The ranges' lengths in hours. */
const RANGE_EDGES = [24, 168, 720];
type Period = "all" | "30d" | "7d" | "24h";
type Device = "all" | "desktop" | "tablet" | "phone";
const EMPTY: HeatmapCounts = { events: 0, max_scroll_depth: 0, cells: [], click_order: [] };

/** An event as stored, `hoursAgo` before the inserting statement's now(). */
interface Row {
  source?: "real" | "test";
  type: string;
  x: number | null;
  y: number | null;
  scroll_depth: number | null;
  page_url: string;
  viewport_width: number | null;
  hoursAgo: number;
}

beforeAll(async () => {
  backend = await startBackend();
  request = client(backend);
});

afterAll(async () => {
  await backend?.stop();
});

beforeEach(async () => {
  await backend.sql("delete from public.sites");
  await backend.sql("update morel_private.settings set keep_days = null");
});

const rpc = (name: string, body: unknown = {}, key?: string | null) =>
  request("POST", `/rest/v1/rpc/${name}`, { body, ...(key === undefined ? {} : { key }) });

async function heatmap(siteId: string, pageUrl: string | null, period: Period, device: Device): Promise<HeatmapCounts> {
  const res = await rpc("heatmap_counts", { site_id: siteId, page_url: pageUrl, period, device });
  expect(res.status, res.text).toBe(200);
  return res.json as HeatmapCounts;
}

/**
 * Inserts rows in one statement, as the owner (one run of the insert trigger); without the
 * width into a table that has no such column.
 */
async function insert(siteId: string, rows: Row[], { width = true } = {}): Promise<void> {
  const widthColumn = width ? ", viewport_width" : "";
  await backend.sql(
    `insert into public.events (site_id, source, type, x, y, scroll_depth, page_url${widthColumn}, "timestamp")
     select $1, coalesce(r.source, 'real'), r.type, r.x, r.y, r.scroll_depth, r.page_url${widthColumn.replace(", ", ", r.")},
            now() - make_interval(secs => r."hoursAgo" * 3600)
     from rows from (jsonb_to_recordset($2::jsonb) as (source text, type text, x float8, y float8,
            scroll_depth float8, page_url text, viewport_width smallint, "hoursAgo" float8)) with ordinality
          as r (source, type, x, y, scroll_depth, page_url, viewport_width, "hoursAgo", n)
     order by r.n`,
    [siteId, JSON.stringify(rows)],
  );
}

/**
 * Random rows: every type, coordinates inside, outside and on the edges of the page or
 * missing, depths missing, negative and past 100, every device class and none, test rows,
 * and ages over 40 days, kept a minute away from the range edges (the call's now() comes later).
 */
function randomRows(seed: number, count: number): Row[] {
  const r = rng(seed);
  const pick = <T>(values: readonly T[]): T => values[Math.floor(r() * values.length)];
  const coordinate = () => (r() < 0.85 ? r() : pick([null, -0.3, 0, 1, 1.7, 1e300, 0.999999]));
  const rows: Row[] = [];
  while (rows.length < count) {
    const hoursAgo = r() < 0.3 ? r() * 30 : r() * 960;
    if (RANGE_EDGES.some((edge) => Math.abs(hoursAgo - edge) < 1 / 60)) continue;
    const type = pick(["click", "click", "move", "move", "hover", "scroll"]);
    rows.push({
      source: r() < 0.1 ? "test" : "real",
      type,
      x: type === "scroll" ? null : coordinate(),
      y: type === "scroll" ? null : coordinate(),
      scroll_depth: r() < 0.8 ? Math.round(r() * 1000) / 10 : pick([null, -5, 140]),
      page_url: r() < 0.6 ? HOME : CART,
      viewport_width: pick([null, 390, 767, 768, 820, 1023, 1024, 1440]),
      hoursAgo,
    });
  }
  return rows;
}

describe("heatmap_counts", () => {
  it("an unknown site, an unknown page and a site with only test rows have nothing", async () => {
    const siteId = await addSite(backend);
    await insert(siteId, [{ source: "test", type: "click", x: 0.5, y: 0.5, scroll_depth: 90, page_url: HOME, viewport_width: 1280, hoursAgo: 0 }]);
    expect(await heatmap(siteId, null, "all", "all")).toEqual(EMPTY);
    expect(await heatmap(siteId, null, "24h", "all")).toEqual(EMPTY);
    expect(await heatmap(siteId, "https://shop.example/nowhere", "all", "all")).toEqual(EMPTY);
    expect(await heatmap("00000000-0000-4000-8000-000000000000", null, "all", "all")).toEqual(EMPTY);
    const defaults = await rpc("heatmap_counts", { site_id: siteId });
    expect(defaults.json).toEqual(EMPTY);
  });

  it.each([
    // [what, type, x, y, scroll_depth, cell]
    ["the top left corner", "click", 0, 0, null, 0],
    ["negative fractions clamp to the first cell", "click", -0.5, -2, null, 0],
    ["1 and beyond clamp to the last column and row", "click", 1, 1e300, null, 55 * 36 + 35],
    ["just under 1 stays in the last column", "move", 0.999999, 0.5, null, 28 * 36 + 35],
    ["a scroll without depth is drawn at the top, column 31", "scroll", null, null, null, 31],
    ["a scroll past 100 % stops at 98 % of the page (row 54)", "scroll", null, null, 140, 54 * 36 + 31],
    ["a negative depth counts as the top", "scroll", null, null, -10, 31],
  ])("%s", async (_what, type, x, y, depth, cell) => {
    const siteId = await addSite(backend);
    await insert(siteId, [{ type, x, y, scroll_depth: depth, page_url: HOME, viewport_width: 1280, hoursAgo: 1 }]);
    const got = await heatmap(siteId, HOME, "all", "all");
    expect(got.cells.map((c) => c[0])).toEqual([cell]);
  });

  it("device classes: phone below 768, tablet to 1023, desktop from 1024; no width only under all", async () => {
    const siteId = await addSite(backend);
    await insert(siteId, [null, 767, 768, 1023, 1024].map((viewport_width) => (
      { type: "move", x: 0.5, y: 0.5, scroll_depth: null, page_url: HOME, viewport_width, hoursAgo: 1 })));
    const events = async (device: Device) => (await heatmap(siteId, HOME, "24h", device)).events;
    expect({ all: await events("all"), phone: await events("phone"), tablet: await events("tablet"), desktop: await events("desktop") })
      .toEqual({ all: 5, phone: 1, tablet: 2, desktop: 1 });
    expect((await heatmap(siteId, HOME, "all", "tablet")).cells).toEqual([[28 * 36 + 18, 0, 2, 0, 0]]);
  });

  it("a pointer event without a position counts as an event but has no cell", async () => {
    const siteId = await addSite(backend);
    await insert(siteId, [
      { type: "click", x: null, y: 0.5, scroll_depth: 40, page_url: HOME, viewport_width: 1280, hoursAgo: 1 },
      { type: "hover", x: 0.5, y: null, scroll_depth: null, page_url: HOME, viewport_width: 1280, hoursAgo: 1 },
    ]);
    expect(await heatmap(siteId, null, "all", "all")).toEqual({ events: 2, max_scroll_depth: 40, cells: [], click_order: [] });
  });

  it("click order is by first click, equal timestamps by id, and an older click inserted later comes first", async () => {
    const siteId = await addSite(backend);
    const click = (x: number, hoursAgo: number): Row => ({ type: "click", x, y: 0, scroll_depth: null, page_url: HOME, viewport_width: 1280, hoursAgo });
    // One statement, one timestamp: inserted order (ids) decides, not the cell index.
    await insert(siteId, [click(0.9, 2), click(0.1, 2), click(0.5, 2)]);
    expect((await heatmap(siteId, null, "all", "all")).click_order).toEqual([32, 3, 18]);
    // Later, clicks dated before them: the cell of the oldest moves to the front.
    await insert(siteId, [click(0.5, 3), click(0.7, 1)]);
    expect((await heatmap(siteId, null, "all", "all")).click_order).toEqual([18, 32, 3, 25]);
  });

  it("a range that holds every event of the page is the all-time answer, until an older event arrives", async () => {
    const siteId = await addSite(backend);
    const move = (x: number, hoursAgo: number): Row => ({ type: "move", x, y: 0.5, scroll_depth: 10, page_url: HOME, viewport_width: 390, hoursAgo });
    await insert(siteId, [move(0.1, 20), move(0.2, 2)]);
    const all = await heatmap(siteId, HOME, "all", "phone");
    expect(all.events).toBe(2);
    expect(await heatmap(siteId, HOME, "24h", "phone")).toEqual(all);
    await insert(siteId, [move(0.3, 30)]);
    expect((await heatmap(siteId, HOME, "24h", "phone")).events).toBe(2);
    expect((await heatmap(siteId, HOME, "7d", "phone")).events).toBe(3);
    expect((await heatmap(siteId, null, "24h", "all")).cells).toEqual(all.cells);
  });

  it("range edges: exactly now() minus the range counts, a microsecond earlier does not", async () => {
    const siteId = await addSite(backend);
    const c = await backend.superuserClient();
    try {
      await c.query("begin");
      // One transaction: the rows' now() is the function's now().
      await c.query(
        `insert into public.events (site_id, source, type, x, y, scroll_depth, page_url, viewport_width, "timestamp")
         select $1, 'real', 'click', 0.5, 0.5, null, $2, 1280, now() - h * interval '1 hour' - d * interval '1 microsecond'
         from unnest(array[24, 168, 720]) h cross join unnest(array[0, 1]) d`,
        [siteId, HOME],
      );
      await c.query("set local role morel_app");
      const count = async (period: Period) =>
        (await c.query("select public.heatmap_counts($1, null, $2)::json as j", [siteId, period])).rows[0].j.events;
      expect(await count("24h")).toBe(1);
      expect(await count("7d")).toBe(3);
      expect(await count("30d")).toBe(5);
      expect(await count("all")).toBe(6);
    } finally {
      await c.query("rollback");
      await c.end();
    }
  });

  it.each([
    ["period", { period: "1y" }, "invalid period '1y': expected all, 30d, 7d or 24h"],
    ["period null", { period: null }, "invalid period null: expected all, 30d, 7d or 24h"],
    ["device", { device: "watch" }, "invalid device 'watch': expected all, desktop, tablet or phone"],
    ["site_id null", { site_id: null }, "site_id is required"],
  ])("a bad %s is a 400 with a message naming it, and nothing changes", async (_what, args, message) => {
    const siteId = await addSite(backend);
    await insert(siteId, randomRows(3, 20));
    const before = await snapshot(backend);
    const res = await rpc("heatmap_counts", { site_id: siteId, ...args });
    expect(res.status).toBe(400);
    expect(res.json).toMatchObject({ code: "22023", message });
    expect(await snapshot(backend)).toBe(before);
  });
});

describe("pages and health", () => {
  it("heatmap_pages lists every page of real events, however many; test-only pages are not listed", async () => {
    const siteId = await addSite(backend);
    const pages = Array.from({ length: 1200 }, (_, i) => `https://shop.example/p/${i}`);
    await insert(siteId, pages.map((page_url) => ({ type: "move", x: 0.1, y: 0.1, scroll_depth: null, page_url, viewport_width: null, hoursAgo: 1 })));
    await insert(siteId, [{ source: "test", type: "click", x: 0.1, y: 0.1, scroll_depth: null, page_url: "https://shop.example/test", viewport_width: null, hoursAgo: 0 }]);
    // Known pages use up no identity values, however many batches name them.
    const lastPageId = async () =>
      (await backend.sql<{ n: string }>("select pg_sequence_last_value('morel_private.pages_id_seq') as n"))[0].n;
    const before = await lastPageId();
    await insert(siteId, pages.slice(0, 20).map((page_url) => ({ type: "click", x: 0.1, y: 0.1, scroll_depth: null, page_url, viewport_width: null, hoursAgo: 0 })));
    expect(await lastPageId()).toBe(before);
    const res = await rpc("heatmap_pages", { site_id: siteId });
    expect(res.status).toBe(200);
    expect((res.json as string[]).sort()).toEqual([...pages].sort());
    expect((await rpc("heatmap_pages", { site_id: await addSite(backend, "Empty", "empty.example") })).json).toEqual([]);
  });

  it("site_health and sites_status give the counts the five table requests give", async () => {
    const busy = await addSite(backend, "Busy", "busy.example");
    const quiet = await addSite(backend, "Quiet", "quiet.example");
    await insert(busy, randomRows(11, 300));
    await insert(quiet, [{ source: "test", type: "scroll", x: null, y: null, scroll_depth: 10, page_url: HOME, viewport_width: null, hoursAgo: 0 }]);
    const empty = await addSite(backend, "Empty", "empty.example");

    const count = async (siteId: string, filter: string) => {
      const res = await request("HEAD", `/rest/v1/events?select=*&site_id=eq.${siteId}&${filter}`, { headers: { Prefer: "count=exact" } });
      return Number(res.headers.get("content-range")!.split("/")[1]);
    };
    const fromTable = async (siteId: string) => {
      const newest = await request("GET", `/rest/v1/events?select=timestamp&site_id=eq.${siteId}&source=eq.real&order=timestamp.desc&limit=1`);
      return {
        total_events: await count(siteId, "source=eq.real"),
        test_event_count: await count(siteId, "source=eq.test"),
        click_count: await count(siteId, "source=eq.real&type=eq.click"),
        interaction_count: await count(siteId, "source=eq.real&type=in.(click,move,hover)"),
        last_event_at: (newest.json as { timestamp: string }[])[0]?.timestamp ?? null,
      };
    };
    const status = (await rpc("sites_status")).json as ({ site_id: string } & Record<string, unknown>)[];
    expect(status.map((s) => s.site_id).sort()).toEqual([busy, quiet, empty].sort());
    for (const siteId of [busy, quiet, empty]) {
      const health = (await rpc("site_health", { site_id: siteId })).json;
      expect(health).toEqual(await fromTable(siteId));
      expect(status.find((s) => s.site_id === siteId)).toEqual({ site_id: siteId, ...(health as object) });
    }
    expect((await rpc("site_health", { site_id: empty })).json).toEqual({
      total_events: 0, test_event_count: 0, click_count: 0, interaction_count: 0, last_event_at: null,
    });
  });

  it("concurrent tracker batches of two sites in either order are all counted, without deadlock", async () => {
    const a = await addSite(backend, "A", "a.example");
    const b = await addSite(backend, "B", "b.example");
    const batch = (first: string, second: string) =>
      [first, second, first, second].map((site_id, i) => ({
        site_id, source: "real", type: "click", x: i / 4, y: 0.5, scroll_depth: null, page_url: HOME, viewport_width: 1280,
      }));
    const answers = await Promise.all(
      Array.from({ length: 24 }, (_, i) =>
        request("POST", "/rest/v1/events", { key: backend.anonKey, body: i % 2 ? batch(a, b) : batch(b, a) }),
      ),
    );
    expect(answers.map((r) => r.status)).toEqual(answers.map(() => 201));
    for (const siteId of [a, b]) {
      expect((await rpc("site_health", { site_id: siteId })).json).toMatchObject({ total_events: 48, click_count: 48 });
      expect((await heatmap(siteId, HOME, "all", "all")).events).toBe(48);
    }
  });
});

describe("totals outlive raw events, not their site", () => {
  const privateRows = async (siteId: string) =>
    (await backend.sql<{ n: number }>(
      `select (select count(*) from morel_private.cell_counts c join morel_private.pages p on p.id = c.page_id where p.site_id = $1)
            + (select count(*) from morel_private.pages where site_id = $1)
            + (select count(*) from morel_private.site_totals where site_id = $1) as n`,
      [siteId],
    ))[0].n;

  it("deleting a site removes its totals and leaves the others'", async () => {
    const gone = await addSite(backend, "Gone", "gone.example");
    const kept = await addSite(backend, "Kept", "kept.example");
    await insert(gone, randomRows(5, 50));
    await insert(kept, randomRows(6, 50));
    const keptBefore = await heatmap(kept, null, "all", "all");
    expect(Number(await privateRows(gone))).toBeGreaterThan(0);

    const res = await request("DELETE", `/rest/v1/sites?id=eq.${gone}`);
    expect(res.status).toBe(204);
    expect(Number(await privateRows(gone))).toBe(0);
    expect(await heatmap(gone, null, "all", "all")).toEqual(EMPTY);
    expect(await heatmap(kept, null, "all", "all")).toEqual(keptBefore);
  });

  it("pruning deletes raw events older than keep_days in batches and changes no answer", async () => {
    const siteId = await addSite(backend);
    await insert(siteId, randomRows(9, 400));
    const answers = async () => ({
      heatmaps: await Promise.all(
        (["all", "30d", "24h"] as Period[]).flatMap((period) =>
          [null, HOME].map((page) => heatmap(siteId, page, period, "all")),
        ),
      ),
      phone: await heatmap(siteId, CART, "all", "phone"),
      health: (await rpc("site_health", { site_id: siteId })).json,
      pages: ((await rpc("heatmap_pages", { site_id: siteId })).json as string[]).sort(),
    });
    const before = await answers();
    const old = `select count(*)::int as n from public.events where "timestamp" < now() - interval '30 days'`;
    const oldCount = (await backend.sql<{ n: number }>(old))[0].n;
    expect(oldCount).toBeGreaterThan(50);

    await expect(backend.sql("update morel_private.settings set keep_days = 7")).rejects.toThrow(/settings_keep_days_range/);
    expect((await backend.sql<{ n: string }>("select morel_private.prune_events(50) as n"))[0].n).toBe("0");
    await backend.sql("update morel_private.settings set keep_days = 30");
    const batches: number[] = [];
    for (let n = -1; n !== 0; ) {
      n = Number((await backend.sql<{ n: string }>("select morel_private.prune_events(50) as n"))[0].n);
      batches.push(n);
    }
    expect(Math.max(...batches)).toBe(50);
    expect(batches.reduce((a, b) => a + b)).toBe(oldCount);
    expect((await backend.sql<{ n: number }>(old))[0].n).toBe(0);
    expect(await answers()).toEqual(before);
  });

  it("truncating the events table empties the totals", async () => {
    const siteId = await addSite(backend);
    await insert(siteId, randomRows(4, 30));
    await backend.sql("truncate public.events");
    expect(Number(await privateRows(siteId))).toBe(0);
    expect((await rpc("site_health", { site_id: siteId })).json).toMatchObject({ total_events: 0, last_event_at: null });
  });
});

describe("access", () => {
  const calls: [string, unknown][] = [
    ["heatmap_counts", { site_id: "00000000-0000-4000-8000-000000000000" }],
    ["heatmap_pages", { site_id: "00000000-0000-4000-8000-000000000000" }],
    ["site_health", { site_id: "00000000-0000-4000-8000-000000000000" }],
    ["sites_status", {}],
  ];

  it.each(calls)("only the app token may call %s", async (name, args) => {
    expect((await rpc(name, args)).status).toBe(200);
    for (const key of [backend.anonKey, backend.publishableKey]) {
      const res = await rpc(name, args, key);
      expect(res.status).toBe(401);
      expect(res.json).toMatchObject({ code: "42501" });
    }
  });

  it("no API role may run a function or reach the totals; the app runs only its own; anon may send the width", async () => {
    const runnable = await backend.sql<{ role: string; fn: string }>(
      `select r.role, p.oid::regprocedure::text as fn
       from pg_proc p cross join unnest(array['anon', 'authenticated', 'morel_app']) r (role)
       where p.pronamespace in ('public'::regnamespace, 'morel_private'::regnamespace)
         and has_function_privilege(r.role, p.oid, 'execute')
       order by 1, 2`,
    );
    expect(runnable).toEqual(
      [
        "heatmap_counts(uuid,text,text,text)", "heatmap_pages(uuid)", "site_health(uuid)", "sites_status()",
        "morel_private.device_class(smallint)", "morel_private.event_cell(text,double precision,double precision,double precision)",
        "morel_private.health(morel_private.site_totals)",
      ].sort().map((fn) => ({ role: "morel_app", fn })),
    );
    const reach = await backend.sql<{ role: string }>(
      `select r.role from unnest(array['anon', 'authenticated']) r (role)
       where has_schema_privilege(r.role, 'morel_private', 'usage')
          or has_table_privilege(r.role, 'morel_private.cell_counts', 'select')`,
    );
    expect(reach).toEqual([]);
    const canInsertWidth = await backend.sql<{ ok: boolean }>(
      "select has_column_privilege('anon', 'public.events', 'viewport_width', 'INSERT') as ok",
    );
    expect(canInsertWidth[0].ok).toBe(true);
    // The totals are not tables of the REST interface.
    expect((await request("GET", "/rest/v1/cell_counts?select=*")).status).toBe(404);
  });
});

describe("migrations", () => {
  /** Every migration in file-name order, each in one transaction, as a hosted project's owner runs them. */
  const runMigrations = async (c: Awaited<ReturnType<BackendHandle["superuserClient"]>>) => {
    for (const f of readdirSync(MIGRATIONS).filter((name) => name.endsWith(".sql")).sort()) {
      await c.query("begin");
      await c.query(readFileSync(join(MIGRATIONS, f), "utf8"));
      await c.query("commit");
    }
  };

  // What a hosted project does for every new object in public: grant it to its API roles.
  const HOSTED_DEFAULTS = ["tables", "functions", "sequences"].map(
    (kind) => `alter default privileges in schema public grant all on ${kind} to anon, authenticated`,
  );

  it("run twice more, with a hosted project's default grants, change nothing and give the API roles no more", async () => {
    const siteId = await addSite(backend);
    await insert(siteId, randomRows(12, 200));
    const before = { data: await snapshot(backend), heatmap: await heatmap(siteId, null, "all", "all") };
    const phones = (await heatmap(siteId, null, "all", "phone")).events;
    const c = await backend.superuserClient();
    try {
      for (const grant of HOSTED_DEFAULTS) await c.query(grant);
      // Made anew, as on a project that never had them.
      await c.query("drop function public.heatmap_counts, public.heatmap_pages, public.site_health, public.sites_status");
      await runMigrations(c);
      await runMigrations(c);
    } finally {
      for (const grant of HOSTED_DEFAULTS) await c.query(grant.replace(" grant all ", " revoke all ").replace(" to ", " from "));
      await c.end();
    }
    const rights = await backend.sql<{ role: string; right: string }>(
      `select r.role, p.oid::regprocedure::text as right
       from pg_proc p cross join unnest(array['anon', 'authenticated']) r (role)
       where p.pronamespace = 'public'::regnamespace and has_function_privilege(r.role, p.oid, 'execute')
       union all
       select r.role, t.privilege || ' on ' || c.relname
       from pg_class c cross join unnest(array['anon', 'authenticated']) r (role)
       cross join unnest(array['select', 'update', 'delete', 'truncate']) t (privilege)
       where c.relnamespace = 'public'::regnamespace and c.relkind = 'r' and has_table_privilege(r.role, c.oid, t.privilege)`,
    );
    expect(rights).toEqual([]);
    expect(await snapshot(backend)).toBe(before.data);
    expect(await heatmap(siteId, null, "all", "all")).toEqual(before.heatmap);
    const sent = await request("POST", "/rest/v1/events", {
      key: backend.anonKey,
      body: [{ site_id: siteId, source: "real", type: "move", x: 0.5, y: 0.5, scroll_depth: null, page_url: HOME, viewport_width: 390 }],
    });
    expect(sent.status).toBe(201);
    expect((await heatmap(siteId, null, "all", "phone")).events).toBe(phones + 1);
  });
  it("turn an events table of the first layout, with its rows, into the new one: rows, ids and counts kept", async () => {
    const c = await backend.superuserClient();
    const rows = randomRows(21, 400);
    const [old, fresh] = [await addSite(backend, "Old", "old.example"), await addSite(backend, "Fresh", "fresh.example")];
    try {
      // The table as the first migrations made it, with the first access rules, and no totals.
      await c.query(`drop table public.events; drop schema morel_private cascade;
        create table public.events (
          id bigint generated always as identity primary key,
          site_id uuid not null references public.sites (id) on delete cascade,
          type text not null, source text not null, x double precision, y double precision,
          scroll_depth double precision, page_url text not null, "timestamp" timestamptz not null default now());
        create index events_site_source_type_idx on public.events (site_id, source, type);`);
      await c.query(readFileSync(join(MIGRATIONS, "0004_access.sql"), "utf8"));
      await insert(old, rows, { width: false });
      const before = await backend.sql<{ id: string; n: number }>("select max(id)::text as id, count(*)::int as n from public.events");
      const oldSnapshot = await snapshot(backend);
      await runMigrations(c);

      expect(await snapshot(backend)).toBe(oldSnapshot);
      // The same rows inserted now are counted the same: the copy went through the totals.
      await insert(fresh, rows.map((r) => ({ ...r, viewport_width: null })));
      for (const period of ["all", "30d"] as Period[]) {
        expect(await heatmap(old, null, period, "all")).toEqual(await heatmap(fresh, null, period, "all"));
      }
      const health = async (siteId: string) => (await rpc("site_health", { site_id: siteId })).json as Record<string, unknown>;
      expect({ ...(await health(old)), last_event_at: null }).toEqual({ ...(await health(fresh)), last_event_at: null });
      expect((await health(old)).total_events).toBe(rows.filter((r) => r.source !== "test").length);
      const after = await backend.sql<{ id: string }>("select min(id)::text as id from public.events where site_id = $1", [fresh]);
      expect(BigInt(after[0].id)).toBe(BigInt(before[0].id) + 1n);
      expect(before[0].n).toBe(rows.length);
      const indexes = await backend.sql<{ name: string }>("select indexname as name from pg_indexes where tablename = 'events'");
      expect(indexes).toEqual([{ name: "events_site_timestamp_idx" }]);
    } finally {
      await c.end();
    }
  });
});
