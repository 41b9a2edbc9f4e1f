// Requests an idle app sends, counted at the server:
//   idle_requests_per_min          the app open on the Heatmap view, 30 sites (goal <= 10)
//   idle_requests_per_min_install  the app open on the Install view, 30 sites (goal <= 20)
// A throwaway local stack (PostgreSQL and morel-rest, as the tests make it) holds 30 sites; the
// interface is built against it and opened in Debian's Chromium with a fresh profile, so it
// starts as a first run with sites: on the first site's Install view. After the view has been
// open for START_S seconds (start-up), morel-rest's log, one line per request, is read for one
// minute. Each figure is the median over MOREL_BENCH_RUNS fresh page loads (default 3); stderr
// gets min/median/max and the requests of the last minute by path.
import { execFileSync, spawnSync } from "node:child_process";
import { chmodSync, createReadStream, existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { createServer as createNetServer } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import pg from "pg";
import { chromium } from "playwright-core";

const root = resolve(import.meta.dirname, "..");
const RUNS = Number(process.env.MOREL_BENCH_RUNS ?? 3);
const SITES = 30;
const START_S = 10;
const WINDOW_S = 60;
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

function freePort() {
  return new Promise((ok, fail) => {
    const server = createNetServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => ok(port));
    });
  });
}

function readEnv(path) {
  const out = {};
  for (const line of readFileSync(path, "utf8").split("\n")) {
    const m = /^(?:export )?([A-Z_]+)=(.*)$/.exec(line);
    if (m) out[m[1]] = m[2].replace(/^"(.*)"$/, "$1");
  }
  return out;
}

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".ico": "image/x-icon" };

/** The built interface on a free loopback port; unknown paths answer index.html. */
function serve(dir) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    let file = normalize(join(dir, path));
    if (!file.startsWith(dir) || !existsSync(file) || statSync(file).isDirectory()) file = join(dir, "index.html");
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
    createReadStream(file).pipe(res);
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok({ server, url: `http://127.0.0.1:${server.address().port}` })));
}

/** morel-rest's request lines so far: "<time> METHOD PATH STATUS DURATION". */
function requestLines(logPath) {
  return readFileSync(logPath, "utf8")
    .split("\n")
    .filter((line) => /^\S+ (GET|HEAD|POST|PATCH|PUT|DELETE|OPTIONS) \S+ \d+ /.test(line));
}

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return `min ${sorted[0]} median ${sorted[Math.floor(sorted.length / 2)]} max ${sorted[sorted.length - 1]}`;
}

const stack = join(root, "backend/local/stack");
const dir = mkdtempSync(join(tmpdir(), "morel-bench-idle-"));
chmodSync(dir, 0o755);
const uiDir = mkdtempSync(join(tmpdir(), "morel-bench-idle-ui-"));
let browser;
let web;
try {
  const pgPort = await freePort();
  execFileSync(stack, ["up", "--dir", dir, "--pg-port", String(pgPort), "--rest-port", "0", "--throwaway"], { stdio: ["ignore", "ignore", "inherit"] });
  const logPath = join(dir, "rest.log");
  const restUrl = /http:\/\/127\.0\.0\.1:\d+/.exec(readFileSync(logPath, "utf8"))?.[0];
  if (!restUrl) throw new Error("morel-rest did not report its address");
  const keys = readEnv(join(dir, "local.env"));
  const db = readEnv(join(dir, "db.env"));

  const superPassword = readFileSync(join(dir, "pgpass"), "utf8")
    .split("\n")
    .find((line) => line.split(":")[3] === "postgres")
    ?.split(":")[4];
  const sql = new pg.Client({ host: "127.0.0.1", port: Number(db.PGPORT), database: "postgres", user: "postgres", password: superPassword });
  await sql.connect();
  await sql.query(
    `insert into public.sites (name, domain, created_at)
     select 'Site ' || n, 'site' || n || '.invalid', now() - n * interval '1 minute' from generate_series(1, $1) as n`,
    [SITES],
  );
  await sql.end();

  execFileSync(process.execPath, [join(root, "node_modules/vite/bin/vite.js"), "build", "--outDir", uiDir, "--emptyOutDir", "--logLevel", "error"], {
    cwd: root,
    env: { ...process.env, VITE_SUPABASE_URL: restUrl, VITE_SUPABASE_ANON_KEY: keys.MOREL_ANON_KEY, VITE_MOREL_APP_TOKEN: keys.MOREL_APP_KEY },
    stdio: ["ignore", "ignore", "inherit"],
  });
  web = await serve(uiDir);
  browser = await chromium.launch({
    executablePath: process.env.MOREL_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    headless: true,
  });

  const scenes = [
    { name: "idle_requests_per_min", view: "Heatmap" },
    { name: "idle_requests_per_min_install", view: "Install" },
  ];
  for (const scene of scenes) {
    const counts = [];
    let byPath = new Map();
    for (let run = 0; run < RUNS; run++) {
      const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
      const page = await context.newPage();
      await page.goto(web.url);
      // A first run with sites opens the first site's Install view.
      await page.locator(".sidebar-site-item").first().waitFor();
      const nav = page.locator(".sidebar-nav-item", { hasText: scene.view });
      await nav.click();
      await page.locator(".sidebar-nav-item.is-active", { hasText: scene.view }).waitFor();
      await sleep(START_S * 1000);
      const before = requestLines(logPath).length;
      await sleep(WINDOW_S * 1000);
      const lines = requestLines(logPath).slice(before);
      counts.push(lines.length);
      byPath = new Map();
      for (const line of lines) {
        const [, method, path] = line.split(" ");
        const key = `${method} ${path.split("?")[0]}`;
        byPath.set(key, (byPath.get(key) ?? 0) + 1);
      }
      await context.close();
    }
    console.log(`${scene.name}: ${[...counts].sort((a, b) => a - b)[Math.floor(counts.length / 2)]}`);
    console.error(`${scene.name} detail: ${SITES} sites, ${scene.view} view, requests in ${WINDOW_S} s after ${START_S} s of start-up: ${stats(counts)} (${RUNS} loads); last minute by path: ${[...byPath].map(([k, v]) => `${k} ×${v}`).join(", ")}`);
  }
} finally {
  await browser?.close().catch(() => {});
  web?.server.close();
  spawnSync(stack, ["down", "--dir", dir], { stdio: "ignore" });
  rmSync(dir, { recursive: true, force: true });
  rmSync(uiDir, { recursive: true, force: true });
}
