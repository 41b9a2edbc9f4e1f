// The live overlay in WebKitGTK, the engine of the desktop preview: the real host runs under its
// own Xvfb, driven by WebKitWebDriver, and the interface's own bridge (`webview_create`,
// `preview_eval`, called from the main view as the Heatmap view calls them) opens a loopback
// page in the preview child web view and sends it the overlay script exactly as the Heatmap
// view does. The plain drawing rule (paintGrid) and the timing code are sent the same way, so
// everything measured runs in the host's isolated preview world, where the overlay lives for
// real; each answer comes back as a POST to the loopback server that serves the page.
// 1200 × 3200 content box, device pixel ratio 1. Prints `name: value` lines (medians);
// min/median/max go to stderr.
//
// Times include the canvas flush: after the call, one pixel of every surface drawn is read
// back, which makes the engine finish the queued drawing. The render call is evaluated from
// its text, as `preview_eval` does, so its JSON parse counts too.
// The picture comparison captures the X screen (plain rule alone, then the overlay alone)
// over a white and a black page and compares every pixel of the content box. (WebDriver's
// own screenshot sees only the main view, and hangs while the host runs without the DMA-BUF
// renderer.)
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { createServer as createNetServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build, runnerImport } from "vite";

const root = resolve(import.meta.dirname, "..");
const binary = process.env.MOREL_HOST_BINARY ?? join(root, "build/host/morel");
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
const W = 1200;
const H = 3200;

function stats(samples) {
  const s = [...samples].sort((a, b) => a - b);
  return { min: s[0], median: s[Math.floor(s.length / 2)], max: s[s.length - 1] };
}
function report(name, samples, digits = 1) {
  const { min, median, max } = stats(samples);
  console.log(`${name}: ${median.toFixed(digits)}`);
  console.error(`# ${name} min/median/max ${min.toFixed(digits)}/${median.toFixed(digits)}/${max.toFixed(digits)} (n=${samples.length})`);
}

async function freePort() {
  return new Promise((ok, fail) => {
    const s = createNetServer();
    s.once("error", fail);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

async function startXvfb() {
  let n = 200;
  while (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) n++;
  // Tall enough for the whole 1200 × 3200 page in one view.
  const proc = spawn("Xvfb", [`:${n}`, "-screen", "0", "1400x3500x24", "-nolisten", "tcp"], { stdio: "ignore" });
  for (let i = 0; i < 100 && !existsSync(`/tmp/.X11-unix/X${n}`); i++) await sleep(50);
  return { display: `:${n}`, stop: () => proc.kill("SIGTERM") };
}

/** RGB bytes of the screen's 1200 × 3200 pixels from `at`, where the preview lies. */
function captureContent(display, at) {
  const shot = spawnSync("import", ["-display", display, "-window", "root", "-crop", `${W}x${H}+${at.x}+${at.y}`, "-depth", "8", "rgb:-"], {
    maxBuffer: W * H * 3 + 1024,
  });
  if (shot.status !== 0) throw new Error(`import failed: ${shot.stderr}`);
  return shot.stdout;
}

/** The screen once it has stopped changing: the web view may still be painting the last change. */
async function settledCapture(display, at) {
  let last = captureContent(display, at);
  for (let i = 0; i < 20; i++) {
    await sleep(150);
    const next = captureContent(display, at);
    if (next.equals(last)) return next;
    last = next;
  }
  throw new Error("the screen kept changing");
}

/** The bytes of a capture showing nothing but the page's background. */
function captureBlank(length, background) {
  const v = background === "#000000" ? 0 : 255;
  return Buffer.alloc(length, v);
}

function compare(a, b) {
  let sum = 0;
  let max = 0;
  let at = 0;
  for (let i = 0; i < a.length; i++) {
    const d = Math.abs(a[i] - b[i]);
    sum += d;
    if (d > max) {
      max = d;
      at = i;
    }
  }
  const pixel = Math.floor(at / 3);
  return { mean: sum / a.length, max, at: [pixel % W, Math.floor(pixel / W)] };
}

// What the page needs: the plain rule and the scenes' inputs, bundled from the real modules.
async function painterBundle(out) {
  await build({
    configFile: false,
    logLevel: "silent",
    root,
    build: {
      outDir: out,
      emptyOutDir: false,
      minify: false,
      lib: { entry: join(root, "bench/heatmap.entry.ts"), formats: ["iife"], name: "MorelHeatmap", fileName: "painter" },
    },
  });
  return readFileSync(join(out, "painter.iife.js"), "utf8");
}

// Runs in the preview world, after the engine bundle. The scenes are bench/heatmap.mjs's: same
// seeds, same rules.
function previewSetup() {
  const E = window.MorelHeatmap;
  const scene = (kind) => E.benchScene(kind);
  const scenes = { realistic: scene("realistic"), worst: scene("worst") };
  const calls = {};
  for (const [kind, s] of Object.entries(scenes)) {
    calls[kind] = E.buildRenderCall(E.buildOverlayPayload(s.attentionSnapshot, s.clickSnapshot, [], 0, "both"));
  }
  const plain = document.getElementById("plain");
  plain.width = 1200;
  plain.height = 3200;
  function drawPlain(s) {
    const ctx = plain.getContext("2d");
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, 1200, 3200);
    E.paintGrid(ctx, s.attentionSnapshot, E.attentionColor, E.COLD_TINT);
    E.paintGrid(ctx, s.clickSnapshot, E.clickColor, null);
    ctx.getImageData(0, 0, 1, 1);
  }
  // The overlay attaches its closed root from this world, so this world can keep it (the
  // page's own world has its own prototypes and never sees it).
  const attach = Element.prototype.attachShadow;
  Element.prototype.attachShadow = function (init) {
    const shadow = attach.call(this, init);
    window.__overlayRoot = shadow;
    return shadow;
  };
  function drawLive(kind) {
    (0, eval)(calls[kind]);
    for (const c of window.__overlayRoot.querySelectorAll("canvas")) c.getContext("2d").getImageData(0, 0, 1, 1);
  }
  function time(fn, arg, n) {
    const samples = [];
    for (let i = 0; i < n; i++) {
      const t = performance.now();
      fn(arg);
      samples.push(performance.now() - t);
    }
    return samples;
  }
  window.__bench = {
    installed: () => typeof window.__morelRenderHeatmap,
    plain: (kind, n) => time(drawPlain, scenes[kind], n),
    live: (kind, n) => time(drawLive, kind, n),
    surfaces() {
      return [...window.__overlayRoot.querySelectorAll("canvas")].map((c) => {
        const attrs = c.getContext("2d").getContextAttributes?.() ?? {};
        return `${c.id} ${c.width}x${c.height} ${attrs.colorType ?? "unorm8"}`;
      });
    },
    show(which, background) {
      document.body.style.background = background;
      plain.style.display = which === "plain" ? "block" : "none";
      const host = window.__overlayRoot.host;
      host.style.setProperty("display", which === "live" ? "block" : "none", "important");
      // The gauge is not part of the compared picture.
      window.__overlayRoot.getElementById("morel-heatmap-depth").style.display = "none";
      return [innerWidth, innerHeight];
    },
  };
}

class Driver {
  constructor(base) {
    this.base = base;
  }
  async call(method, path, body) {
    const res = await fetch(`${this.base}${path}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(120_000),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${json.value?.error} ${json.value?.message}`);
    return json.value;
  }
  async start() {
    const value = await this.call("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } },
    });
    this.session = `/session/${value.sessionId}`;
  }
  run(body, ...args) {
    return this.call("POST", `${this.session}/execute/sync`, { script: body, args });
  }
  rect(r) {
    return r ? this.call("POST", `${this.session}/window/rect`, r) : this.call("GET", `${this.session}/window/rect`);
  }
  /** A bridge command from the interface page, as the interface calls it; resolves with its value. */
  async invoke(command, args) {
    const r = await this.run(
      `return window.__morelHost.invoke(arguments[0], arguments[1]).then((value) => ({ value }), (e) => ({ error: String(e && e.message) }))`,
      command,
      args,
    );
    if (r.error !== undefined) throw new Error(`${command}: ${r.error}`);
    return r.value;
  }
  quit() {
    return this.call("DELETE", this.session).catch(() => {});
  }
}

// Scripts sent into the preview with `preview_eval` give no answer back: each one posts its
// outcome to the page's own server, where `answers` waits for it.
const answers = new Map();
let lastAnswer = 0;
function answerRoute(req, res) {
  const id = Number(new URL(req.url, "http://x").searchParams.get("id"));
  let body = "";
  req.on("data", (d) => (body += d));
  req.on("end", () => {
    res.writeHead(204).end();
    answers.get(id)?.(JSON.parse(body));
  });
}

/** Evaluates `expression` in the preview world; resolves with its (awaited) value. */
async function inPreview(expression, ...args) {
  const id = ++lastAnswer;
  const answered = new Promise((ok) => answers.set(id, ok));
  const script = `Promise.resolve(${JSON.stringify(args)}).then((args) => (${expression}))
  .then((value) => ({ value }), (e) => ({ error: String((e && e.stack) || e) }))
  .then((r) => fetch("/answer?id=${id}", { method: "POST", body: JSON.stringify(r) }));
void 0;`;
  await driver.invoke("preview_eval", { script });
  const timeout = sleep(120_000).then(() => ({ error: "no answer from the preview within 120 s" }));
  const r = await Promise.race([answered, timeout]);
  answers.delete(id);
  if (r.error !== undefined) throw new Error(`in the preview: ${r.error}`);
  return r.value;
}

if (!existsSync(binary)) {
  console.error(`bench/live-overlay: ${binary} is not built`);
  process.exit(1);
}
const out = mkdtempSync(join(tmpdir(), "morel-bench-live-"));
const x = await startXvfb();
let driverProc;
let server;
let driver;
try {
  const painter = await painterBundle(out);
  const { module: plugin } = await runnerImport(join(root, "ui/heatmap/overlayScriptPlugin.ts"));
  const { code: overlayScript } = await plugin.bundleOverlayScript();

  const page = `<!doctype html><html><head><meta charset="utf-8"></head><body style="margin:0;background:#fff">
<canvas id="plain" style="position:absolute;left:0;top:0;width:1200px;height:3200px"></canvas></body></html>`;
  server = createServer((req, res) => {
    if (req.method === "POST" && req.url.startsWith("/answer?")) answerRoute(req, res);
    else res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(page);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));

  const port = await freePort();
  const env = { ...process.env, DISPLAY: x.display, XDG_DATA_HOME: join(out, "data"), XDG_CACHE_HOME: join(out, "cache") };
  delete env.WAYLAND_DISPLAY;
  driverProc = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: "ignore", detached: true });
  driver = new Driver(`http://127.0.0.1:${port}`);
  for (let i = 0; i < 200; i++) {
    if (await fetch(`${driver.base}/status`).then((r) => r.ok, () => false)) break;
    await sleep(50);
  }
  await driver.start();
  // The window holds the whole content box; the preview covers it from the window's corner.
  const win = await driver.rect({ x: 0, y: 0, width: W, height: H });
  await driver.invoke("webview_create", {
    windowLabel: "main", label: "morel-page-preview", url: `http://127.0.0.1:${server.address().port}/`,
    x: 0, y: 0, width: W, height: H, focus: false,
  });
  await driver.invoke("preview_eval", { script: `${painter};\nvoid 0;` });
  await driver.invoke("preview_eval", { script: `(${previewSetup.toString()})();\nvoid 0;` });
  // What the Heatmap view sends first, as it sends it.
  await driver.invoke("preview_eval", { script: overlayScript });
  const dpr = await inPreview("devicePixelRatio");
  if (dpr !== 1) throw new Error(`device pixel ratio ${dpr}, expected 1`);
  if ((await inPreview("__bench.installed()")) !== "function") throw new Error("the overlay did not install");

  await inPreview("__bench.live('realistic', 3)"); // warm-up: first context, first gradients
  await inPreview("__bench.plain('realistic', 1)");
  const plain = await inPreview("__bench.plain('realistic', 7)");
  const live = await inPreview("__bench.live('realistic', 25)");
  await inPreview("__bench.live('worst', 2)");
  const worst = await inPreview("__bench.live('worst', 10)");
  const worstPlain = await inPreview("__bench.plain('worst', 3)");
  report("live_overlay_plain_ms", plain);
  report("live_overlay_ms", live);
  report("live_overlay_worst_ms", worst);
  console.error(`# plain rule, worst scene: min/median/max ${["min", "median", "max"].map((k) => stats(worstPlain)[k].toFixed(1)).join("/")} ms`);

  let worstMean = 0;
  let worstMax = 0;
  for (const kind of ["realistic", "worst"]) {
    await inPreview(`(__bench.plain(args[0], 1), __bench.live(args[0], 1))`, kind);
    console.error(`# surfaces ${kind}: ${(await inPreview("__bench.surfaces()")).join(", ")}`);
    for (const bg of ["#ffffff", "#000000"]) {
      const shots = {};
      for (const which of ["plain", "live"]) {
        const view = await inPreview("__bench.show(args[0], args[1])", which, bg);
        if (view[0] < W || view[1] < H) throw new Error(`the preview shows only ${view.join(" × ")}`);
        shots[which] = await settledCapture(x.display, win);
      }
      // Both pictures alike because neither shows a heatmap would compare perfectly.
      if (shots.plain.equals(captureBlank(shots.plain.length, bg))) throw new Error(`the preview shows no heatmap on ${bg}`);
      const diff = compare(shots.plain, shots.live);
      console.error(`# diff ${kind} on ${bg}: mean ${diff.mean.toFixed(3)} max ${diff.max} at ${diff.at.join(",")}`);
      worstMean = Math.max(worstMean, diff.mean);
      worstMax = Math.max(worstMax, diff.max);
    }
  }
  console.log(`live_overlay_mean_diff: ${worstMean.toFixed(2)}`);
  console.log(`live_overlay_max_diff: ${worstMax}`);
} finally {
  await driver?.quit();
  if (driverProc?.pid) {
    try {
      process.kill(-driverProc.pid, "SIGTERM");
    } catch {}
  }
  server?.close();
  x.stop();
  rmSync(out, { recursive: true, force: true });
}
