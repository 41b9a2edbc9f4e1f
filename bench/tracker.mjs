// Tracker benchmarks, one `name: value` line each:
//   tracker_gzip_bytes      size of the served dist/morel.js after `gzip -9` (goal <= 1400)
//   tracker_main_thread_ms  main-thread time the tracker's handlers take for 1000 pointer moves
//                           and 1000 scroll events in Chromium (goal <= 5)
// The second figure is the median over fresh page loads of the time spent inside the tracker's
// own listeners (each one timed by a wrapper that the page puts around the listeners the tracker
// registers; the page is cross-origin isolated so that performance.now() is fine-grained). The
// events are spaced 16 ms apart on the tracker's clock, as at 60 Hz, so its throttles record
// about one move in 20 and one scroll in 28, and its batches fill and flush as on a real page.
// As a cross-check, standard error also gets the whole dispatch time with and without the
// tracker (min/median/max over the loads).
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { buildServed } from "../tracker/build.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const RUNS = Number(process.env.MOREL_BENCH_RUNS ?? 15);

const distCopy = join(root, "dist", "morel.js");
const served = existsSync(distCopy) ? readFileSync(distCopy) : Buffer.from(await buildServed());

// 1. Size, exactly as `gzip -9` writes it (from standard input, so no file name in the header).
const gzip = spawnSync("gzip", ["-9"], { input: served });
if (gzip.status !== 0) throw new Error(`gzip failed: ${gzip.stderr}`);
console.log(`tracker_gzip_bytes: ${gzip.stdout.length}`);

// 2. Main-thread time.
const page = (withTracker, origin) => `<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,">
<script>
  // The tracker reads Date.now(); the events below advance it as a 60 Hz stream would.
  let fakeNow = Date.now();
  Date.now = () => fakeNow;
  // Times every listener that the tracker's script registers while it runs. The timing itself
  // (two clock reads and a wrapper call) is measured on an empty listener afterwards and
  // taken off, call for call.
  let inTracker = 0;
  let calls = 0;
  const timed = (listener) =>
    function (event) {
      calls++;
      const start = performance.now();
      try {
        return listener.call(this, event);
      } finally {
        inTracker += performance.now() - start;
      }
    };
  const addEventListener = EventTarget.prototype.addEventListener;
  EventTarget.prototype.addEventListener = function (type, listener, options) {
    const script = document.currentScript;
    const ours = script && script.src.endsWith("/morel.js") && typeof listener === "function";
    return addEventListener.call(this, type, ours ? timed(listener) : listener, options);
  };
  const overhead = (count) => {
    const empty = timed(() => {});
    const event = new Event("x");
    const before = inTracker;
    for (let i = 0; i < count; i++) empty.call(document, event);
    return inTracker - before;
  };
  window.runEvents = () => {
    inTracker = 0;
    calls = 0;
    window.scrollTo(0, 1200);
    const start = performance.now();
    for (let i = 0; i < 1000; i++) {
      fakeNow += 16;
      document.dispatchEvent(new MouseEvent("mousemove", { bubbles: true, clientX: 100 + (i % 600), clientY: 300 }));
    }
    for (let i = 0; i < 1000; i++) {
      fakeNow += 16;
      document.dispatchEvent(new Event("scroll", { bubbles: true }));
    }
    const total = performance.now() - start;
    const measured = inTracker;
    const count = calls;
    return { total, inTracker: Math.max(0, measured - overhead(count)), calls: count };
  };
</script></head><body style="margin:0"><div style="height:4000px">content</div>
${withTracker ? '<script src="/morel.js" data-key="mo_live_3f2504e04f8911d39a0c0305e82c3301" data-api-url="${origin}" data-api-key="bench"></script>' : ""}
</body></html>`;

const server = createServer((req, res) => {
  // Cross-origin isolation gives performance.now() its fine resolution.
  const isolated = { "Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp" };
  if (req.url === "/morel.js") {
    res.writeHead(200, { ...isolated, "Content-Type": "text/javascript" }).end(served);
  } else if (req.url?.startsWith("/rest/v1/events")) {
    req.resume();
    req.on("end", () => res.writeHead(201).end());
  } else if (req.url === "/with" || req.url === "/without") {
    res.writeHead(200, { ...isolated, "Content-Type": "text/html" }).end(page(req.url === "/with", `http://${req.headers.host}`));
  } else {
    res.writeHead(404).end();
  }
});
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
const origin = `http://127.0.0.1:${server.address().port}`;

// Debian's Chromium with the flags of e2e/support/chromium.ts (playwright gives it a fresh
// temporary profile and removes it on close).
const browser = await chromium.launch({
  executablePath: process.env.MOREL_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const summary = (values) =>
  `min ${Math.min(...values).toFixed(3)} median ${median(values).toFixed(3)} max ${Math.max(...values).toFixed(3)}`;

try {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const tab = await context.newPage();
  const totals = { with: [], without: [] };
  const inTracker = [];
  const calls = [];
  for (let run = 0; run < RUNS; run++) {
    for (const kind of ["without", "with"]) {
      await tab.goto(`${origin}/${kind}`, { waitUntil: "load" });
      if (!(await tab.evaluate(() => crossOriginIsolated))) throw new Error("page is not cross-origin isolated");
      const measured = await tab.evaluate(() => window.runEvents());
      totals[kind].push(measured.total);
      if (kind === "with") {
        inTracker.push(measured.inTracker);
        calls.push(measured.calls);
      }
    }
  }
  if (calls.some((count) => count < 2000)) throw new Error("the tracker's listeners did not see the events");
  console.error(
    `tracker_main_thread_ms detail: in the tracker's listeners ${summary(inTracker)}; ` +
      `whole dispatch with the tracker ${summary(totals.with)}, without ${summary(totals.without)} (${RUNS} loads each)`,
  );
  console.log(`tracker_main_thread_ms: ${median(inTracker).toFixed(2)}`);
} finally {
  await browser.close();
  server.close();
}
