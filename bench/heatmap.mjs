// Heatmap engine benchmarks: aggregation in Node, surface repaint in headless Chromium
// (the plain one-gradient-per-cell drawing beside the fast one, with a picture comparison),
// and the size of one overlay payload. Prints `name: value` lines; spreads go to stderr.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { build } from "vite";
import { chromium } from "playwright-core";

const here = fileURLToPath(new URL(".", import.meta.url));
const out = mkdtempSync(join(tmpdir(), "morel-bench-heatmap-"));

function stats(samples) {
  const s = [...samples].sort((a, b) => a - b);
  return { min: s[0], median: s[Math.floor(s.length / 2)], max: s[s.length - 1] };
}
const fmt = (n, d = 1) => n.toFixed(d);
function report(name, samples, digits = 1) {
  const { min, median, max } = stats(samples);
  console.log(`${name}: ${fmt(median, digits)}`);
  console.error(`# ${name} min/median/max ${fmt(min, digits)}/${fmt(median, digits)}/${fmt(max, digits)} (n=${samples.length})`);
}

/** 5000 events shaped like a real site: mostly moves, clustered clicks, scroll reach, some rows without coordinates. */
function realisticEvents(engine, n = 5000) {
  // The scenes' own deterministic generator, so every run measures the same events.
  const r = engine.rng(7);
  const urls = ["https://shop.example/", "https://shop.example/pricing", "https://shop.example/about", "https://shop.example/blog/a?x=1"];
  const spots = Array.from({ length: 12 }, () => [r(), r() * 0.6]);
  const events = [];
  for (let i = 0; i < n; i++) {
    const p = r();
    const page_url = urls[Math.floor(r() * urls.length)];
    const [sx, sy] = spots[Math.floor(r() * spots.length)];
    const near = () => [Math.min(1, Math.max(0, sx + (r() - 0.5) * 0.15)), Math.min(1, Math.max(0, sy + (r() - 0.5) * 0.1))];
    if (p < 0.55) {
      const [x, y] = near();
      events.push({ type: "move", x, y, scroll_depth: null, page_url });
    } else if (p < 0.72) {
      const [x, y] = near();
      events.push({ type: "hover", x, y, scroll_depth: null, page_url });
    } else if (p < 0.84) {
      const [x, y] = r() < 0.9 ? near() : [null, null];
      events.push({ type: "click", x, y, scroll_depth: null, page_url });
    } else {
      events.push({ type: "scroll", x: null, y: null, scroll_depth: Math.min(100, r() * r() * 140), page_url });
    }
  }
  return events;
}

async function bundle() {
  const common = { configFile: false, logLevel: "silent", root: resolve(here, "..") };
  await build({
    ...common,
    build: {
      outDir: out,
      emptyOutDir: false,
      minify: false,
      lib: { entry: join(here, "heatmap.entry.ts"), formats: ["es", "iife"], name: "MorelHeatmap", fileName: "heatmap" },
    },
  });
}

async function benchAggregate(engine) {
  const events = realisticEvents(engine);
  for (let i = 0; i < 300; i++) engine.aggregateHeatmap(events, 1200, 3200);
  const samples = [];
  for (let i = 0; i < 1500; i++) {
    const t = process.hrtime.bigint();
    engine.aggregateHeatmap(events, 1200, 3200);
    samples.push(Number(process.hrtime.bigint() - t) / 1000);
  }
  report("aggregate_us", samples, 1);
  const result = engine.aggregateHeatmap(events, 1200, 3200);
  const payload = engine.buildOverlayPayload(
    result.attentionSnapshot,
    result.clickSnapshot,
    result.pageInsights.clickHotspots,
    result.snapshot.summary.scrollDepthPercent,
    "both",
  );
  console.log(`overlay_payload_bytes: ${Buffer.byteLength(JSON.stringify(payload))}`);
}

// Runs in the page: scenes, the two painters and the timing loop.
function pageSetup() {
  const E = window.MorelHeatmap;
  const scene = (kind) => E.benchScene(kind);
  const naive = document.getElementById("naive");
  const fast = [document.getElementById("fast-tint"), document.getElementById("fast-discs")];
  for (const c of [naive, ...fast]) Object.assign(c.style, { width: "1200px", height: "3200px" });

  function drawNaive(s) {
    const dpr = window.devicePixelRatio || 1;
    const W = s.attentionSnapshot.contentWidth, H = s.attentionSnapshot.contentHeight;
    if (naive.width !== Math.floor(W * dpr)) naive.width = Math.floor(W * dpr);
    if (naive.height !== Math.floor(H * dpr)) naive.height = Math.floor(H * dpr);
    const ctx = naive.getContext("2d");
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, W, H);
    E.paintGrid(ctx, s.attentionSnapshot, E.attentionColor, E.COLD_TINT);
    E.paintGrid(ctx, s.clickSnapshot, E.clickColor, null);
    ctx.getImageData(0, 0, 1, 1); // the canvas rasterises lazily: make the work happen now
  }
  // What HeatmapOverlayLayer does on a redraw: size and paint both surfaces.
  function drawFast(s) {
    const scale = E.surfaceScale(window.devicePixelRatio || 1, E.TINT_SURFACE_SCALE);
    const size = E.surfacePixelSize(s.attentionSnapshot.contentWidth, s.attentionSnapshot.contentHeight, scale);
    const tint = fast[0];
    if (tint.width !== size.width) tint.width = size.width;
    if (tint.height !== size.height) tint.height = size.height;
    const tctx = tint.getContext("2d");
    E.paintTintSurface(tctx, s, scale);
    E.redrawDiscCanvas(fast[1], s);
    tctx.getImageData(0, 0, 1, 1); // the canvases rasterise lazily: make the work happen now
    fast[1].getContext("2d").getImageData(0, 0, 1, 1);
  }
  function time(fn, s, n) {
    const samples = [];
    for (let i = 0; i < n; i++) {
      const t = performance.now();
      fn(s);
      samples.push(performance.now() - t);
    }
    return samples;
  }
  window.__bench = {
    run(kind, which, n) {
      const s = scene(kind);
      return time(which === "naive" ? drawNaive : drawFast, s, n);
    },
    show(which, background) {
      document.body.style.background = background;
      naive.style.display = which === "naive" ? "block" : "none";
      for (const c of fast) c.style.display = which === "fast" ? "block" : "none";
    },
    async compare(a, b) {
      const load = async (b64) => {
        const bytes = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
        const bmp = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
        const c = new OffscreenCanvas(bmp.width, bmp.height);
        const ctx = c.getContext("2d");
        ctx.drawImage(bmp, 0, 0);
        return ctx.getImageData(0, 0, bmp.width, bmp.height).data;
      };
      const pa = await load(a);
      const pb = await load(b);
      let sum = 0, max = 0, n = 0;
      for (let i = 0; i < pa.length; i += 4) {
        for (let k = 0; k < 3; k++) {
          const d = Math.abs(pa[i + k] - pb[i + k]);
          sum += d;
          if (d > max) max = d;
          n++;
        }
      }
      return { mean: sum / n, max };
    },
  };
}

async function benchRepaint(script) {
  const browser = await chromium.launch({
    executablePath: process.env.MOREL_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
    headless: true,
  });
  try {
    for (const dpr of [2, 1]) {
      const page = await browser.newPage({ viewport: { width: 1200, height: 3200 }, deviceScaleFactor: dpr });
      await page.setContent(
        `<!doctype html><body style="margin:0"><canvas id="naive" style="position:absolute;left:0;top:0"></canvas>` +
          `<canvas id="fast-tint" style="position:absolute;left:0;top:0"></canvas>` +
          `<canvas id="fast-discs" style="position:absolute;left:0;top:0"></canvas></body>`,
      );
      await page.addScriptTag({ content: script });
      await page.evaluate(pageSetup);
      let worstMean = 0, worstMax = 0;
      for (const kind of ["realistic", "worst"]) {
        const naive = await page.evaluate(([k]) => window.__bench.run(k, "naive", 3), [kind]);
        const fast = await page.evaluate(([k]) => window.__bench.run(k, "fast", 15), [kind]);
        report(`repaint_naive_${kind}_dpr${dpr}_ms`, naive);
        report(`repaint_${kind}_dpr${dpr}_ms`, fast);
        const surface = await page.evaluate(() => {
          const c = document.getElementById("fast-discs");
          return `${c.width}x${c.height} ${c.getContext("2d").getContextAttributes().colorType ?? "unorm8"}`;
        });
        console.error(`# disc surface ${kind} dpr${dpr}: ${surface}`);
        // Both canvases now hold this scene; compare what the display shows, over light and dark pages.
        for (const bg of ["#ffffff", "#000000"]) {
          const shots = {};
          for (const which of ["naive", "fast"]) {
            await page.evaluate(([w, b]) => window.__bench.show(w, b), [which, bg]);
            shots[which] = (await page.screenshot({ clip: { x: 0, y: 0, width: 1200, height: 3200 }, animations: "disabled" })).toString("base64");
          }
          const diff = await page.evaluate(([a, b]) => window.__bench.compare(a, b), [shots.naive, shots.fast]);
          console.error(`# diff ${kind} dpr${dpr} on ${bg}: mean ${diff.mean.toFixed(3)} max ${diff.max}`);
          worstMean = Math.max(worstMean, diff.mean);
          worstMax = Math.max(worstMax, diff.max);
        }
      }
      const suffix = dpr === 2 ? "" : "_dpr1";
      console.log(`repaint_mean_diff${suffix}: ${worstMean.toFixed(2)}`);
      console.log(`repaint_max_diff${suffix}: ${worstMax}`);
      await page.close();
    }
  } finally {
    await browser.close();
  }
}

try {
  await bundle();
  const engine = await import(pathToFileURL(join(out, "heatmap.js")).href);
  await benchAggregate(engine);
  await benchRepaint(readFileSync(join(out, "heatmap.iife.js"), "utf8"));
} finally {
  rmSync(out, { recursive: true, force: true });
}
