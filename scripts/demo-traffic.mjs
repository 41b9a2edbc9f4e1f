// `make demo`'s visitors: finds or creates the site "Demo shop" for the backend's demo page and
// sends visits through the real published tracker on that page, in headless Chromium.
//   node scripts/demo-traffic.mjs --env FILE [--db FILE] [--visits N] [--workers N] [--seed N]
// FILE is a local.env (MOREL_REST_URL); the db file (default: db.env beside it) names the
// cluster (PGHOST, PGPORT, PGDATABASE, PGPASSFILE, PGUSER defaulting to postgres). The page's clock is
// driven by this script, so a visit's seconds of moving, resting and reading take milliseconds.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import pg from "pg";
import { chromium } from "playwright-core";

export const SITE_NAME = "Demo shop";

// Phone, tablet and desktop widths, with how often each visits.
export const DEVICES = [
  { name: "phone", viewport: { width: 390, height: 844 }, weight: 3 },
  { name: "tablet", viewport: { width: 820, height: 1180 }, weight: 2 },
  { name: "desktop", viewport: { width: 1280, height: 800 }, weight: 3 },
  { name: "wide", viewport: { width: 1440, height: 900 }, weight: 2 },
];

// What visitors press, and how much more often some things are pressed than others: these
// weights are what makes hotspots form.
const TARGETS = [
  { selector: ".cta", weight: 30 },
  { selector: 'button[data-product="house"]', weight: 18 },
  { selector: 'button[data-product="guji"]', weight: 9 },
  { selector: 'button[data-product="espresso"]', weight: 5 },
  { selector: ".hero button:not(.cta)", weight: 5 },
  { selector: "#cart", weight: 4 },
  { selector: 'button[data-product="decaf"]', weight: 2 },
  { selector: 'button[data-product="grinder"]', weight: 1 },
  { selector: 'button[data-product="gift"]', weight: 1 },
  { selector: "#newsletter", weight: 2 },
  { selector: "footer button", weight: 1 },
  { selector: 'nav a[data-page="pricing"]', weight: 8, route: true },
  { selector: 'nav a[data-page="about"]', weight: 4, route: true },
  { selector: 'nav a[data-page="home"]', weight: 1, route: true },
];

// Counts what the tracker posts and lets the script wait until its queue is empty: the tracker
// sends one batch at a time and calls `fetch` at send time, so wrapping it sees every batch.
const PAGE_SPY = `(() => {
  const real = window.fetch.bind(window);
  const spy = { sent: 0, stored: 0, failed: 0, pending: new Set() };
  Object.defineProperty(window, "__morelDemo", { value: spy });
  window.fetch = function (input, init) {
    const url = typeof input === "string" ? input : input && input.url;
    const isBatch = init && init.method === "POST" && /\\/rest\\/v1\\/events$/.test(String(url));
    // Once a visit is over, what the page would still send as it unloads is dropped, so that the
    // count given for the visit is exactly what reached the backend.
    if (isBatch && spy.closed) return Promise.reject(new TypeError("the visit is over"));
    const promise = real(input, init);
    if (isBatch) {
      let n = 0;
      try { n = JSON.parse(init.body).length; } catch (e) {}
      spy.sent += n;
      const done = promise.then((r) => { if (r.ok) spy.stored += n; else spy.failed += n; }, () => { spy.failed += n; })
        .finally(() => spy.pending.delete(done));
      spy.pending.add(done);
    }
    return promise;
  };
  spy.drain = async () => {
    for (;;) {
      while (spy.pending.size) await Promise.all([...spy.pending]);
      await null;
      const before = spy.sent;
      window.dispatchEvent(new Event("beforeunload"));
      if (spy.sent === before && !spy.pending.size) {
        spy.closed = true;
        return { stored: spy.stored, failed: spy.failed };
      }
    }
  };
})();`;

export function readEnvFile(path) {
  const out = {};
  for (const line of readFileSync(path, "utf8").split("\n")) {
    const m = /^([A-Z_]+)=(.*)$/.exec(line.trim());
    if (m) out[m[1]] = m[2].replace(/^["']|["']$/g, "");
  }
  return out;
}

/** A small seeded generator, so that a run can be repeated. */
function randomFrom(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    between: (lo, hi) => lo + (hi - lo) * next(),
    int: (lo, hi) => Math.floor(lo + (hi - lo + 1) * next()),
    pick(items) {
      let r = next() * items.reduce((s, i) => s + i.weight, 0);
      for (const item of items) if ((r -= item.weight) < 0) return item;
      return items[items.length - 1];
    },
    // Near the middle more often than near the edges (a sum of three uniforms).
    centred: () => (next() + next() + next()) / 3,
  };
}

/**
 * The demo site for this backend, created on the first run and found again on later ones. Its
 * domain holds its own id, which the app's role may not write once the row exists, so this runs
 * as the cluster's owner; a lock keeps two runs at once from creating two sites.
 */
export async function ensureDemoSite(url, db) {
  const prefix = `${new URL(url).host}/demo/?site=`;
  const client = new pg.Client({
    host: db.PGHOST ?? "127.0.0.1",
    port: Number(db.PGPORT),
    database: db.PGDATABASE ?? "postgres",
    user: db.PGUSER ?? "postgres",
    password: db.PGPASSWORD ?? passwordFromFile(db),
  });
  await client.connect();
  try {
    await client.query("begin");
    await client.query("select pg_advisory_xact_lock(hashtext('morel demo site'))");
    const found = await client.query(
      "select id from public.sites where name = $1 and starts_with(domain, $2) order by created_at limit 1",
      [SITE_NAME, prefix],
    );
    let id = found.rows[0]?.id;
    const created = !id;
    if (created) {
      const made = await client.query(
        "with fresh as (select gen_random_uuid() as id) insert into public.sites (id, name, domain) select id, $1, $2 || id from fresh returning id",
        [SITE_NAME, prefix],
      );
      id = made.rows[0].id;
    }
    await client.query("commit");
    return { id, created };
  } finally {
    await client.end().catch(() => {});
  }
}

function passwordFromFile(db) {
  if (!db.PGPASSFILE) return undefined;
  const user = db.PGUSER ?? "postgres";
  for (const line of readFileSync(db.PGPASSFILE, "utf8").split("\n")) {
    const [host, port, , who, ...rest] = line.split(":");
    if (who === user && (port === "*" || port === String(db.PGPORT)) && host) return rest.join(":");
  }
  return undefined;
}

/**
 * A browser tab that visitors take turns in: a fresh context per visit would start a renderer
 * process each time, which costs more than the visit itself. The tracker keeps nothing between
 * page loads (no cookies, no storage, no visitor id), so each load is a new visitor to it.
 */
async function openTab(browser) {
  const context = await browser.newContext({ viewport: DEVICES[0].viewport });
  await context.addInitScript(PAGE_SPY);
  const page = await context.newPage();
  await page.clock.install({ time: Date.now() });
  await page.clock.pauseAt(Date.now() + 1000);
  return { context, page };
}

/** One visitor: arrives, looks around, presses a few things, maybe switches page, scrolls, leaves. */
async function visit(tab, pageUrl, rng) {
  const device = rng.pick(DEVICES);
  const { page } = tab;
  {
    await page.setViewportSize(device.viewport);
    await page.goto(pageUrl);
    // goto waits for the load event, which waits for the tracker the page added while parsing.
    if (!(await page.evaluate(() => Boolean(document.querySelector('script[src="/morel.js"]') && window.__morelDemo)))) {
      throw new Error("the demo page did not load the tracker");
    }
    const step = (ms) => page.clock.runFor(Math.round(ms));

    let pointer = { x: rng.between(0.2, 0.8) * device.viewport.width, y: rng.between(0.1, 0.5) * device.viewport.height };
    const glide = async (to) => {
      const hops = rng.int(2, 4);
      for (let i = 1; i <= hops; i++) {
        const t = i / hops;
        await page.mouse.move(pointer.x + (to.x - pointer.x) * t + rng.between(-20, 20), pointer.y + (to.y - pointer.y) * t + rng.between(-12, 12));
        await step(rng.between(330, 520));
      }
      await page.mouse.move(to.x, to.y);
      pointer = to;
    };
    const scrollTo = async (y) => {
      await page.evaluate(
        (top) =>
          new Promise((done) => {
            const max = document.documentElement.scrollHeight - innerHeight;
            const target = Math.max(0, Math.min(max, top));
            if (Math.abs(scrollY - target) < 2) return done();
            addEventListener("scroll", () => done(), { once: true, capture: true });
            scrollTo(0, target);
          }),
        y,
      );
      await step(rng.between(480, 900));
    };

    await glide({ x: pointer.x + rng.between(-80, 80), y: pointer.y + rng.between(-40, 60) });
    await step(rng.between(1200, 2600)); // reads the hero: the resting pointer is sampled

    const presses = rng.int(1, 4);
    for (let i = 0; i < presses; i++) {
      const target = rng.pick(TARGETS);
      const handle = page.locator(target.selector).first();
      let box = await handle.boundingBox();
      if (!box) continue;
      if (box.y < 0 || box.y + box.height > device.viewport.height) {
        const top = await page.evaluate(() => scrollY);
        await scrollTo(top + box.y - device.viewport.height * rng.between(0.3, 0.6));
        box = await handle.boundingBox();
        if (!box) continue;
      }
      const spot = { x: box.x + box.width * rng.centred(), y: box.y + box.height * rng.centred() };
      await glide(spot);
      await step(rng.between(300, 1400)); // hesitates over it
      await page.mouse.down();
      await page.mouse.up();
      await step(rng.between(200, 700));
      if (target.route) await scrollTo(0);
    }

    // Reads on to a depth of its own: most stop early, a few reach the footer.
    const depth = rng.next() < 0.15 ? 1 : rng.next() ** 1.6;
    const height = await page.evaluate(() => document.documentElement.scrollHeight - innerHeight);
    const stops = rng.int(1, 3);
    for (let i = 1; i <= stops; i++) {
      await scrollTo((height * depth * i) / stops);
      await step(rng.between(600, 1800));
    }
    const { stored, failed } = await page.evaluate(() => window.__morelDemo.drain());
    return { stored, failed, device: device.name };
  }
}

export async function runDemo({ env, db, visits = 200, workers = 4, seed = Date.now(), log = () => {} }) {
  const url = env.MOREL_REST_URL?.replace(/\/$/, "");
  if (!url) throw new Error("the env file needs MOREL_REST_URL");
  if (!db.PGPORT) throw new Error("the database file needs PGPORT");
  const site = await ensureDemoSite(url, db);
  log(`${site.created ? "Created" : "Reusing"} the site "${SITE_NAME}" (${site.id})`);
  const pageUrl = `${url}/demo/?site=${site.id}`;

  const browser = await chromium.launch({
    executablePath: process.env.MOREL_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  const rng = randomFrom(seed);
  const totals = { visits: 0, stored: 0, failed: 0, errors: 0 };
  let nextVisit = 0;
  let lastError = "";
  const report = () => log(`visits ${totals.visits}/${visits} · events sent ${totals.stored}${totals.failed ? ` · refused ${totals.failed}` : ""}`);
  try {
    const worker = async () => {
      let tab = await openTab(browser);
      while (nextVisit < visits) {
        nextVisit++;
        // Each visit draws from its own generator, so a seed gives the same visits whatever the interleaving.
        const own = randomFrom(Math.floor(rng.next() * 2 ** 32));
        try {
          const r = await visit(tab, pageUrl, own);
          totals.stored += r.stored;
          totals.failed += r.failed;
        } catch (e) {
          totals.errors++;
          lastError = String(e?.message ?? e).split("\n")[0];
          await tab.context.close().catch(() => {});
          tab = await openTab(browser);
        }
        totals.visits++;
        if (totals.visits % 10 === 0 || totals.visits === visits) report();
      }
      await tab.context.close().catch(() => {});
    };
    await Promise.all(Array.from({ length: Math.max(1, workers) }, worker));
  } finally {
    await browser.close().catch(() => {});
  }
  if (totals.errors) log(`${totals.errors} visits failed; the last: ${lastError}`);
  if (totals.errors === visits || totals.stored === 0) throw new Error("no visit reached the backend");
  return { siteId: site.id, pageUrl, ...totals };
}

function flag(args, name, fallback) {
  const at = args.indexOf(`--${name}`);
  return at >= 0 ? args[at + 1] : fallback;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const args = process.argv.slice(2);
  const envPath = flag(args, "env");
  if (!envPath) {
    console.error("usage: node scripts/demo-traffic.mjs --env FILE [--db FILE] [--visits N] [--workers N] [--seed N]");
    process.exit(2);
  }
  const started = Date.now();
  try {
    const result = await runDemo({
      env: readEnvFile(envPath),
      db: readEnvFile(flag(args, "db", join(dirname(envPath), "db.env"))),
      visits: Number(flag(args, "visits", 200)),
      workers: Number(flag(args, "workers", 4)),
      seed: Number(flag(args, "seed", Date.now())),
      log: (line) => console.log(line),
    });
    console.log(`Done in ${Math.round((Date.now() - started) / 1000)} s: ${result.visits} visits, ${result.stored} events.`);
    console.log(`SITE ${result.siteId}`);
  } catch (e) {
    console.error(`demo: ${e?.message ?? e}`);
    process.exit(1);
  }
}
