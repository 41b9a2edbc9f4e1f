// The live overlay in WebKitGTK, the engine of the desktop preview: the real host runs under its
// own Xvfb, driven by WebKitWebDriver, and its main web view opens a loopback page holding the
// plain drawing rule (paintGrid) and the overlay script exactly as the Heatmap view sends it.
// 1200 × 3200 content box, device pixel ratio 1. Prints `name: value` lines (medians);
// min/median/max go to stderr.
//
// Times include the canvas flush: after the call, one pixel of every surface drawn is read
// back, which makes the engine finish the queued drawing. The render call is evaluated from
// its text, as `preview_eval` does, so its JSON parse counts too.
// The picture comparison captures the X screen (plain rule alone, then the overlay alone)
// over a white and a black page and compares every pixel of the content box. (WebDriver's
// own screenshot hangs while the host runs without the DMA-BUF renderer.)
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

/** RGB bytes of the screen's top-left 1200 × 3200 pixels, where the window's web view lies. */
function captureContent(display) {
  const shot = spawnSync("import", ["-display", display, "-window", "root", "-crop", `${W}x${H}+0+0`, "-depth", "8", "rgb:-"], {
    maxBuffer: W * H * 3 + 1024,
  });
  if (shot.status !== 0) throw new Error(`import failed: ${shot.stderr}`);
  return shot.stdout;
}

/** The screen once it has stopped changing: the web view may still be painting the last change. */
async function settledCapture(display) {
  let last = captureContent(display);
  for (let i = 0; i < 20; i++) {
    await sleep(150);
    const next = captureContent(display);
    if (next.equals(last)) return next;
    last = next;
  }
  throw new Error("the screen kept changing");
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

// Runs in the page (main world). The scenes are bench/heatmap.mjs's: same seeds, same rules.
function pageSetup() {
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
  // The bench runs the overlay in the page's own world, where it can catch the closed root
  // (the host's isolated world is what keeps a real page from doing the same).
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
    install(script) {
      (0, eval)(script);
      return typeof window.__morelRenderHeatmap;
    },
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
  go(url) {
    return this.call("POST", `${this.session}/url`, { url });
  }
  rect(r) {
    return this.call("POST", `${this.session}/window/rect`, r);
  }
  quit() {
    return this.call("DELETE", this.session).catch(() => {});
  }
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
<canvas id="plain" style="position:absolute;left:0;top:0;width:1200px;height:3200px"></canvas>
<script>${painter.replace(/<\/script/gi, "<\\/script")}</script></body></html>`;
  server = createServer((req, res) => res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(page));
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
  // The web view fills the window: make it show the whole content box.
  await driver.rect({ x: 0, y: 0, width: 1200, height: 3200 });
  await driver.go(`http://127.0.0.1:${server.address().port}/`);
  await driver.run(`(${pageSetup.toString()})()`);
  const dpr = await driver.run("return devicePixelRatio");
  if (dpr !== 1) throw new Error(`device pixel ratio ${dpr}, expected 1`);
  if ((await driver.run("return __bench.install(arguments[0])", overlayScript)) !== "function") throw new Error("the overlay did not install");

  await driver.run("__bench.live('realistic', 3)"); // warm-up: first context, first gradients
  await driver.run("__bench.plain('realistic', 1)");
  const plain = await driver.run("return __bench.plain('realistic', 7)");
  const live = await driver.run("return __bench.live('realistic', 25)");
  await driver.run("__bench.live('worst', 2)");
  const worst = await driver.run("return __bench.live('worst', 10)");
  const worstPlain = await driver.run("return __bench.plain('worst', 3)");
  report("live_overlay_plain_ms", plain);
  report("live_overlay_ms", live);
  report("live_overlay_worst_ms", worst);
  console.error(`# plain rule, worst scene: min/median/max ${["min", "median", "max"].map((k) => stats(worstPlain)[k].toFixed(1)).join("/")} ms`);

  let worstMean = 0;
  let worstMax = 0;
  for (const kind of ["realistic", "worst"]) {
    await driver.run(`__bench.plain(arguments[0], 1); __bench.live(arguments[0], 1)`, kind);
    console.error(`# surfaces ${kind}: ${(await driver.run("return __bench.surfaces()")).join(", ")}`);
    for (const bg of ["#ffffff", "#000000"]) {
      const shots = {};
      for (const which of ["plain", "live"]) {
        const view = await driver.run("return __bench.show(arguments[0], arguments[1])", which, bg);
        if (view[0] < W || view[1] < H) throw new Error(`the web view shows only ${view.join(" × ")}`);
        shots[which] = await settledCapture(x.display);
      }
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
