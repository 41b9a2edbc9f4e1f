// Aggregation in the database, on a throwaway local stack (the one the tests use):
//   heatmap_100k_events_ms  the Heatmap view's request for one page over all time, through
//                           morel-rest (POST /rest/v1/rpc/heatmap_counts, app token), with
//                           100,000 real events on that page; median of 21
//   heatmap_all_events_ms   the same with 1,000,000 events on the page (goal <= 50)
//   bytes_per_event         the events table's heap and indexes over its rows (goal <= 200)
// on stdout as `name: value`; min/median/max, the date ranges, the load times and where the
// bytes go on stderr. The big page's events are loaded first, one statement per load (the
// insert trigger counts them as it counts a tracker batch), then the other 99 sites' 1,000
// events each over 20 pages.
import { spawnSync } from "node:child_process";
import { chmodSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import pg from "pg";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const RUNS = Number(process.env.MOREL_BENCH_RUNS ?? 21);
const PAGE = "https://big.example/products/category-01?ref=bench"; // 50 characters

const freePort = () =>
  new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

const readEnv = (path) =>
  Object.fromEntries(
    readFileSync(path, "utf8")
      .split("\n")
      .map((l) => /^([A-Z_]+)=(.*)$/.exec(l))
      .filter(Boolean)
      .map((m) => [m[1], m[2]]),
  );

function stats(samples) {
  const s = [...samples].sort((a, b) => a - b);
  return { min: s[0], median: s[Math.floor(s.length / 2)], max: s[s.length - 1] };
}
const fmt = (v, digits = 1) => v.toFixed(digits);

function report(name, samples, unit) {
  const { min, median, max } = stats(samples);
  console.log(`${name}: ${fmt(median)}`);
  console.error(`# ${name} min/median/max ${fmt(min)}/${fmt(median)}/${fmt(max)} ${unit} (n=${samples.length})`);
}

// `count` real events on the big page, one every `step` seconds back from `offset` seconds
// before now, newest last:
// every type, positions and depths as the tracker sends them, and a mix of viewport widths.
const EVENTS_SQL = `
  insert into public.events (site_id, source, type, x, y, scroll_depth, page_url, viewport_width, "timestamp")
  select $1, 'real', t.type,
         case when t.type = 'scroll' then null else random() end,
         case when t.type = 'scroll' then null else random() end,
         round((random() * 100)::numeric, 1)::float8, $2,
         (array[1280, 1280, 1440, 1920, 390, 390, 412, 820, 1024, null])[1 + g % 10],
         now() - make_interval(secs => ($3::int - g) * $4::float8 + $5::float8)
  from generate_series(1, $3::int) g
  cross join lateral (select (array['click', 'move', 'move', 'move', 'hover', 'scroll'])[1 + (g * 7) % 6] as type) t`;

const stackDir = mkdtempSync(join(tmpdir(), "morel-bench-aggregation-"));
chmodSync(stackDir, 0o755);
const stack = (...args) => {
  const r = spawnSync(join(root, "backend/local/stack"), [...args, "--dir", stackDir], {
    cwd: root,
    encoding: "utf8",
    env: { ...process.env, MOREL_REST_BIN: process.env.MOREL_REST_BIN ?? join(root, "build/backend/rest/morel-rest") },
  });
  if (r.status !== 0) throw new Error(`stack ${args[0]} failed: ${r.stderr}`);
};

let client;
try {
  stack("up", "--pg-port", String(await freePort()), "--rest-port", "0", "--throwaway");
  const restUrl = /listening on (http:\/\/[0-9.]+:\d+)/.exec(readFileSync(join(stackDir, "rest.log"), "utf8"))[1];
  const keys = readEnv(join(stackDir, "local.env"));
  const db = readEnv(join(stackDir, "db.env"));
  const superPassword = readFileSync(join(stackDir, "pgpass"), "utf8")
    .split("\n")
    .find((l) => l.split(":")[3] === "postgres")
    .split(":")[4];
  client = new pg.Client({ host: "127.0.0.1", port: Number(db.PGPORT), user: "postgres", password: superPassword, database: "postgres" });
  await client.connect();
  await client.query("select setseed(0.13)");

  const sites = await client.query(
    "insert into public.sites (name, domain) select 'Site ' || g, 'site' || g || '.example' from generate_series(1, 100) g returning id",
  );
  const big = sites.rows[0].id;
  const heatmap = async (period) => {
    const res = await fetch(`${restUrl}/rest/v1/rpc/heatmap_counts`, {
      method: "POST",
      headers: {
        apikey: keys.MOREL_ANON_KEY,
        Authorization: `Bearer ${keys.MOREL_APP_KEY}`,
        "Content-Type": "application/json",
      },
      body: JSON.stringify({ site_id: big, page_url: PAGE, period, device: "all" }),
    });
    const body = await res.json();
    if (res.status !== 200) throw new Error(`heatmap_counts answered ${res.status}: ${JSON.stringify(body)}`);
    return body;
  };
  const timeHeatmap = async (period, expectedEvents, runs = RUNS) => {
    const samples = [];
    for (let i = 0; i < runs + 2; i++) {
      const t = performance.now();
      const body = await heatmap(period);
      if (i >= 2) samples.push(performance.now() - t);
      if (expectedEvents !== undefined && body.events !== expectedEvents) {
        throw new Error(`heatmap_counts counted ${body.events} events, expected ${expectedEvents}`);
      }
    }
    return samples;
  };
  // 45 days back, so that every date range is a part of them.
  const load = async (count, step, offset = 0) => {
    const t = performance.now();
    await client.query(EVENTS_SQL, [big, PAGE, count, step, offset]);
    await client.query("vacuum analyze public.events");
    return (performance.now() - t) / 1000;
  };

  // The first 100,000 are the oldest, so that each load appends to the page's rows.
  const step = (45 * 86400) / 1_000_000;
  let secs = await load(100_000, step, 900_000 * step);
  console.error(`# 100,000 events on the big page loaded and counted in ${fmt(secs)} s`);
  const at100k = await timeHeatmap("all", 100_000);
  secs = await load(900_000, step);
  console.error(`# 900,000 more loaded and counted in ${fmt(secs)} s`);
  const at1m = await timeHeatmap("all", 1_000_000);
  const started = performance.now();
  await client.query(
    `insert into public.events (site_id, source, type, x, y, scroll_depth, page_url, viewport_width, "timestamp")
     select s.id, 'real', (array['click', 'move', 'move', 'move', 'hover', 'scroll'])[1 + g % 6],
            random(), random(), random() * 100, 'https://site.example/page-' || lpad((g % 20)::text, 2, '0'),
            1280, now() - make_interval(secs => g * 60)
     from public.sites s cross join generate_series(1, 1000) g where s.id <> $1`,
    [big],
  );
  console.error(`# 99,000 events of the other sites loaded in ${fmt((performance.now() - started) / 1000)} s`);
  report("heatmap_100k_events_ms", at100k, "ms");
  report("heatmap_all_events_ms", at1m, "ms");
  for (const period of ["30d", "7d", "24h"]) {
    // Read from the raw events in the range: a few runs only.
    const { median, min, max } = stats(await timeHeatmap(period, undefined, 5));
    console.error(`# heatmap_counts ${period} with 1,000,000 events: min/median/max ${fmt(min)}/${fmt(median)}/${fmt(max)} ms`);
  }

  const sizes = await client.query(`
    select (select count(*) from public.events) as rows,
           pg_relation_size('public.events') as heap,
           pg_indexes_size('public.events') as indexes,
           pg_total_relation_size('morel_private.cell_counts') + pg_total_relation_size('morel_private.pages')
             + pg_total_relation_size('morel_private.site_totals') as totals,
           (select count(*) from morel_private.cell_counts) as cell_rows`);
  const { rows, heap, indexes, totals, cell_rows } = sizes.rows[0];
  const per = (bytes) => Number(bytes) / Number(rows);
  console.log(`bytes_per_event: ${fmt(per(Number(heap) + Number(indexes)))}`);
  console.error(
    `# ${rows} events: heap ${fmt(per(heap))} + index ${fmt(per(indexes))} bytes per event; ` +
      `the totals (${cell_rows} cell rows) ${fmt(Number(totals) / 1e6)} MB in all, ${fmt(per(totals))} per event`,
  );
} finally {
  await client?.end().catch(() => {});
  try {
    stack("down");
  } finally {
    rmSync(stackDir, { recursive: true, force: true });
  }
}
