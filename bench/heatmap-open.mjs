// heatmap_open_ms: in the host, from the owner's click on "Heatmap" to the first paint of the
// overlay inside the live page, for the local demo page with 5000 events.
//
// The overlay draws inside the previewed page (a closed shadow root that no script of ours can
// read), so its first paint is taken from what the X server shows: a small watcher (C, Xlib,
// compiled into the build folder) reads the 5 × 5 pixels around the spot where the clicks are
// concentrated every 2 ms and prints the wall-clock time at which the click colour first shows
// there. A full-screen capture per poll took 130–330 ms and loaded the two cores; one small
// XGetImage takes well under a millisecond.
// Along the way the interface page records when the child web view went live, when the event
// requests ran, and when the host first answered the page's real size (page loaded), so the
// stderr lines say where the time goes.
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import pg from "pg";
import { publish } from "../tracker/build.mjs";
import { buildHostWithUi } from "../e2e/host/support/embedded-host.mjs";

const root = resolve(import.meta.dirname, "..");
const RUNS = Number(process.env.MOREL_BENCH_RUNS ?? 7);
const EVENTS = 5000;
const HOT = { x: 0.2, y: 0.2 }; // where a third of the clicks land
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

const WATCHER_C = String.raw`
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
static double now_ms(void) { struct timespec t; clock_gettime(CLOCK_REALTIME, &t); return t.tv_sec * 1e3 + t.tv_nsec / 1e6; }
int main(int argc, char **argv) {
  if (argc != 6) return 2;
  int x = atoi(argv[1]), y = atoi(argv[2]), w = atoi(argv[3]), h = atoi(argv[4]);
  double end = now_ms() + atof(argv[5]);
  Display *d = XOpenDisplay(NULL);
  if (!d) return 3;
  Window root = DefaultRootWindow(d);
  printf("ready\n"); fflush(stdout);
  while (now_ms() < end) {
    XImage *img = XGetImage(d, root, x, y, w, h, AllPlanes, ZPixmap);
    double t = now_ms();
    if (img) {
      for (int j = 0; j < h; j++) for (int i = 0; i < w; i++) {
        unsigned long p = XGetPixel(img, i, j);
        int r = (p >> 16) & 255, b = p & 255;
        if (r >= 200 && r - b >= 30) { printf("%.1f\n", t); return 0; }
      }
      XDestroyImage(img);
    }
    usleep(2000);
  }
  return 1;
}
`;

function buildWatcher() {
  const dir = join(root, "build/bench-host");
  const src = join(dir, "xspot.c");
  const bin = join(dir, "xspot");
  writeFileSync(src, WATCHER_C);
  const r = spawnSync("cc", ["-O2", "-o", bin, src, "-lX11"], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`cannot build the pixel watcher: ${r.stderr}`);
  return bin;
}

/** Starts the watcher on a screen rectangle; resolves once it watches, with the time it saw the colour. */
function watch(bin, env, spot, timeoutMs) {
  return new Promise((ok, fail) => {
    const p = spawn(bin, [spot.x, spot.y, spot.w, spot.h, timeoutMs].map(String), { env, stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    let seen;
    const result = new Promise((done, never) => {
      p.on("exit", (code) => (code === 0 ? done(Number(out.trim().split("\n").pop())) : never(new Error(`the watcher ended with ${code}`))));
    });
    p.stdout.on("data", (d) => {
      out += d;
      if (!seen && out.startsWith("ready\n")) {
        seen = true;
        ok({ seenAt: result });
      }
    });
    p.on("error", fail);
  });
}

function freePort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once("error", fail);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

function readEnv(path) {
  return Object.fromEntries(
    readFileSync(path, "utf8")
      .split("\n")
      .map((l) => /^([A-Z_]+)=(.*)$/.exec(l))
      .filter(Boolean)
      .map((m) => [m[1], m[2]]),
  );
}

async function until(what, probe, ms = 20_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await probe().catch(() => undefined);
    if (v !== undefined && v !== null && v !== false) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// Deterministic pseudo-random numbers, so every run measures the same scene.
function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { min: s[0], median: s[Math.floor(s.length / 2)], max: s[s.length - 1] };
};
const fmt = (x) => String(Math.round(x));

/** A minimal W3C WebDriver client over fetch. */
function driverSession(base, id) {
  const call = async (method, path, body) => {
    const res = await fetch(`${base}/session/${id}${path}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(30_000),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${json.value?.message}`);
    return json.value;
  };
  return {
    execute: (script, ...args) => call("POST", "/execute/sync", { script, args }),
    windowRect: () => call("GET", "/window/rect"),
    quit: () => call("DELETE", "").catch(() => {}),
  };
}

const stackDir = mkdtempSync(join(tmpdir(), "morel-bench-open-"));
chmodSync(stackDir, 0o755);
const publicDir = join(stackDir, "public");
const stack = (...args) => {
  const r = spawnSync(join(root, "backend/local/stack"), [...args, "--dir", stackDir], {
    cwd: root,
    encoding: "utf8",
    env: { ...process.env, MOREL_REST_BIN: process.env.MOREL_REST_BIN ?? join(root, "build/backend/rest/morel-rest") },
  });
  if (r.status !== 0) throw new Error(`stack ${args[0]} failed: ${r.stderr}`);
};
const cleanups = [];
try {
  // --- a throwaway backend serving the demo page, one site with 5000 events ---------------
  mkdirSync(publicDir, { recursive: true });
  chmodSync(publicDir, 0o755);
  stack("up", "--pg-port", String(await freePort()), "--rest-port", "0", "--public-dir", publicDir, "--throwaway");
  cleanups.push(() => stack("down"));
  const restUrl = /listening on (http:\/\/[0-9.]+:\d+)/.exec(readFileSync(join(stackDir, "rest.log"), "utf8"))[1];
  const keys = readEnv(join(stackDir, "local.env"));
  const db = readEnv(join(stackDir, "db.env"));
  const superPassword = readFileSync(join(stackDir, "pgpass"), "utf8")
    .split("\n")
    .find((l) => l.split(":")[3] === "postgres")
    .split(":")[4];
  await publish({ url: restUrl, key: keys.MOREL_ANON_KEY, out: publicDir });
  const client = new pg.Client({ host: "127.0.0.1", port: Number(db.PGPORT), user: "postgres", password: superPassword, database: "postgres" });
  await client.connect();
  cleanups.push(() => client.end());
  const { rows } = await client.query("insert into sites (name, domain) values ('Demo', 'pending') returning id");
  const siteId = rows[0].id;
  const pageUrl = `${restUrl}/demo/?site=${siteId}`;
  await client.query("update sites set domain = $2 where id = $1", [siteId, pageUrl.slice("http://".length)]);
  const r = rng(11);
  const values = [];
  for (let i = 0; i < EVENTS; i++) {
    const k = r();
    if (k < 0.12) values.push(["click", HOT.x + (r() - 0.5) * 0.01, HOT.y + (r() - 0.5) * 0.005, null]);
    else if (k < 0.3) values.push(["click", r(), r(), null]);
    else if (k < 0.36) values.push(["scroll", null, null, Math.round(r() * 100)]);
    else values.push(["move", r(), r(), null]);
  }
  await client.query(
    `insert into events (site_id, type, source, x, y, scroll_depth, page_url, timestamp)
     select $1, t, 'real', x, y, d, $2, now() - make_interval(secs => n)
       from unnest($3::text[], $4::float8[], $5::float8[], $6::float8[]) with ordinality as e(t, x, y, d, n)`,
    [siteId, pageUrl, values.map((v) => v[0]), values.map((v) => v[1]), values.map((v) => v[2]), values.map((v) => v[3])],
  );

  // --- the host with an interface configured for that backend, under its own Xvfb ---------
  const binary = await buildHostWithUi({ supabaseUrl: restUrl, supabaseKey: keys.MOREL_ANON_KEY, appToken: keys.MOREL_APP_KEY, buildDir: "build/bench-host" });
  const watcher = buildWatcher();
  let n = 90;
  while (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) n++;
  const display = `:${n}`;
  const xvfb = spawn("Xvfb", [display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], { stdio: "ignore" });
  cleanups.push(() => xvfb.kill("SIGTERM"));
  await until("Xvfb", async () => existsSync(`/tmp/.X11-unix/X${n}`));
  const dataRoot = mkdtempSync(join(tmpdir(), "morel-bench-open-data-"));
  cleanups.push(() => rmSync(dataRoot, { recursive: true, force: true }));
  const env = { ...process.env, DISPLAY: display, XDG_DATA_HOME: join(dataRoot, "data"), XDG_CACHE_HOME: join(dataRoot, "cache") };
  delete env.WAYLAND_DISPLAY;
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: "ignore", detached: true });
  cleanups.push(() => {
    try {
      process.kill(-driver.pid, "SIGTERM");
    } catch {}
  });
  const base = `http://127.0.0.1:${port}`;
  await until("WebKitWebDriver", async () => (await fetch(`${base}/status`)).ok);
  const created = await (
    await fetch(`${base}/session`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } } }),
      signal: AbortSignal.timeout(30_000),
    })
  ).json();
  const session = driverSession(base, created.value.sessionId);
  cleanups.push(() => session.quit());
  await until("the site list", () => session.execute("return document.querySelectorAll('.sidebar-site-item').length > 0"));
  const win = await session.windowRect();

  const capture = (x, y, w, h) => {
    const r = spawnSync("import", ["-display", display, "-window", "root", "-crop", `${w}x${h}+${x}+${y}`, "rgb:-"], { maxBuffer: 1 << 24 });
    return r.stdout;
  };
  const warm = (buf) => {
    for (let i = 0; i + 2 < buf.length; i += 3) if (buf[i] >= 200 && buf[i] - buf[i + 2] >= 30) return true;
    return false;
  };
  const nav = (label) =>
    session.execute(
      `const b = [...document.querySelectorAll('.sidebar-nav-item')].find((e) => e.textContent === arguments[0]); b.click();
       return Date.now();`,
      label,
    );

  // The interface records the road's milestones in its own clock; performance.timeOrigin maps them to Date.now().
  const INSTRUMENT = `
    const marks = (window.__benchMarks = { requests: [] });
    const origFetch = window.__benchFetch || (window.__benchFetch = window.fetch);
    window.fetch = function (input, init) {
      const url = String(input && input.url ? input.url : input);
      const entry = { url, start: performance.now() };
      marks.requests.push(entry);
      return origFetch.call(this, input, init).then((r) => { entry.end = performance.now(); return r; });
    };
    new MutationObserver(() => {
      if (!marks.live && document.querySelector('.page-preview-live-native')) marks.live = performance.now();
    }).observe(document.body, { subtree: true, attributes: true, childList: true });
    const poll = () => {
      if (marks.pageReady || !marks.live) return void setTimeout(poll, 20);
      window.__morelHost.invoke('preview_get_page_state').then((s) => {
        if (s && s.ready) marks.pageReady = performance.now(); else setTimeout(poll, 20);
      }, () => setTimeout(poll, 20));
    };
    poll();
    return performance.timeOrigin;`;

  let spot = null; // screen rectangle around the concentrated clicks, found on the first open
  const samples = [];
  const phases = { live: [], eventsLoaded: [], pageReady: [] };
  for (let run = 0; run <= RUNS; run++) {
    await nav("Sites");
    await until("the preview to close", () =>
      session.execute("return window.__morelHost.invoke('webview_list').then((l) => !JSON.stringify(l).includes('morel-page-preview'))"),
    );
    await sleep(300);
    const origin = await session.execute(INSTRUMENT);
    const watching = spot ? await watch(watcher, env, spot, 15_000) : null;
    const clickedAt = await nav("Heatmap");
    const paintedAt = watching ? await watching.seenAt : null;
    await until("the page to be loaded", () => session.execute("return !!(window.__benchMarks && window.__benchMarks.pageReady)"));
    if (!spot) {
      // First open: where the hot cell's centre lies on the screen.
      const info = await until("the page's size", () =>
        session.execute(`
          const box = document.querySelector('.page-preview').getBoundingClientRect();
          return window.__morelHost.invoke('preview_get_page_state').then((s) => s && s.ready ? { box: { x: box.left, y: box.top }, s } : null);`),
      );
      const cx = ((Math.floor(HOT.x * 36) + 0.5) / 36) * info.s.docWidth - info.s.scrollLeft;
      const cy = ((Math.floor(HOT.y * 56) + 0.5) / 56) * info.s.docHeight - info.s.scrollTop;
      spot = { x: Math.round(win.x + info.box.x + cx - 2), y: Math.round(win.y + info.box.y + cy - 2), w: 5, h: 5 };
      await until("the overlay on the first open", async () => warm(capture(spot.x, spot.y, spot.w, spot.h)));
      console.error(`# first open (cold caches, spot found afterwards): overlay within ${Date.now() - clickedAt} ms`);
      continue;
    }
    const marks = await session.execute("return window.__benchMarks");
    const at = (ms) => origin + ms - clickedAt;
    const eventRequests = marks.requests.filter((q) => q.url.includes("/rest/v1/rpc/heatmap_") && q.end);
    samples.push(paintedAt - clickedAt);
    phases.live.push(at(marks.live));
    phases.pageReady.push(at(marks.pageReady));
    if (eventRequests.length) phases.eventsLoaded.push(at(Math.max(...eventRequests.map((q) => q.end))));
  }

  const s = stats(samples);
  console.error(`heatmap_open_ms min/median/max: ${fmt(s.min)} / ${fmt(s.median)} / ${fmt(s.max)} (${samples.length} runs, ${EVENTS} events)`);
  for (const [name, xs] of Object.entries(phases)) {
    if (!xs.length) continue;
    const p = stats(xs);
    console.error(`#   after the click, ${name} at min/median/max: ${fmt(p.min)} / ${fmt(p.median)} / ${fmt(p.max)} ms`);
  }
  console.log(`heatmap_open_ms: ${fmt(s.median)}`);
} finally {
  for (const f of cleanups.reverse()) {
    try {
      await f();
    } catch {}
  }
  rmSync(stackDir, { recursive: true, force: true });
}
