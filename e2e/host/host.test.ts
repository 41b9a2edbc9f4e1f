import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { aggregateHeatmap } from "../../ui/heatmap/aggregate";
import type { HeatmapEvent } from "../../ui/heatmap/events";
import { buildOverlayPayload, buildRenderCall } from "../../ui/heatmap/overlayPayload";
import { overlayScript } from "../../ui/heatmap/overlayScript";
import { attentionRamp, clickRamp } from "../../ui/heatmap/painter";
import { over } from "../heatmap/overlayWorld";
import { serveStatic, type StaticServer } from "../support/static-server";
import { runHostWithoutDisplay, startHostHarness, type HostHarness, type Session } from "./support/host";

const sleep = (ms: number) => new Promise((ok) => setTimeout(ok, ms));
const outputDir = resolve("test-output");
const PREVIEW = "morel-page-preview";
const MAGENTA: [number, number, number] = [255, 0, 170];

// A stranger's page for the child web view: tall, one flat colour, and it reports what it
// could reach to the loopback server that serves it.
const TALL_PAGE = `<!doctype html><html><head><title>tall</title>
<style>html,body{margin:0;background:#ff00aa}</style></head>
<body><div style="width:900px;height:3000px"></div>
<img style="position:absolute;top:0;width:1px;height:1px" src="morel://app/favicon.ico" onload="report('img','loaded')" onerror="report('img','refused')">
<script>
function report(k, v) { fetch('/report?' + new URLSearchParams({ k: k, v: v })); }
report('bridge', typeof window.__morelHost + '/' + typeof (window.webkit && window.webkit.messageHandlers));
fetch('morel://app/index.html').then(() => report('scheme', 'read'), () => report('scheme', 'refused'));
var w = null; try { w = window.open('/popup', '_blank'); } catch (e) {}
report('open', w === null ? 'refused' : 'opened');
</script></body></html>`;

// A page of another origin framed inside the interface: the message handler may be visible to
// it, but without the session token every call is refused.
const FRAMED_PAGE = `<!doctype html><script>
const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.morel;
const say = (v) => fetch('/report?' + new URLSearchParams({ k: 'framed', v: v }));
if (!h) say('no-handler');
else h.postMessage({ command: 'webview_list', args: {} }).then((r) => say(r && r.ok ? 'answered' : 'refused'), () => say('refused'));
</script>`;

// A page that carries a tracker of sorts: it reports to the backend's events table in every
// way a page can, and to two other addresses of the same server that must get through.
const EVENTS_PAGE = `<!doctype html><html><body><script>
const body = JSON.stringify([{ type: "click", x: 0.5, y: 0.5 }]);
const attempts = [
  () => fetch("/rest/v1/events", { method: "POST", headers: { "Content-Type": "application/json" }, body }),
  () => fetch("/rest/v1/events?select=id"),
  () => navigator.sendBeacon("/rest/v1/events", body),
  () => { const x = new XMLHttpRequest(); x.open("POST", "/rest/v1/events?columns=type"); x.send(body); },
  () => { new Image().src = "/rest/v1/events?via=img"; },
  () => fetch("/rest/v1/sites", { method: "POST", body }),
  () => navigator.sendBeacon("/beacon-control", body),
];
for (const attempt of attempts) { try { attempt(); } catch (e) {} }
</script></body></html>`;

// A white page wider than the heatmap's content box, whose own scripts look for the overlay.
const OVERLAY_PAGE = `<!doctype html><html><head><style>html,body{margin:0;background:#fff}</style></head>
<body><div id="tall" style="width:880px;height:2400px"></div><script>
const watch = setInterval(() => {
  const host = document.querySelector("morel-heatmap-overlay");
  if (!host) return;
  clearInterval(watch);
  setTimeout(() => fetch("/report?" + new URLSearchParams({ k: "overlay", v: [
    typeof window.__morelRenderHeatmap, String(host.shadowRoot), host.parentNode === document.documentElement,
    document.documentElement.innerText.includes("Secret"),
  ].join("/") })), 300);
}, 50);
</script></body></html>`;

let harness: HostHarness;
let server: StaticServer;
let session: Session;
const requests: string[] = [];

async function until<T>(what: string, probe: () => Promise<T | undefined> | T | undefined, ms = 15_000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const reported = (k: string) =>
  until(`the page to report ${k}`, () => {
    const hit = requests.find((r) => r.startsWith(`/report?k=${k}&`));
    return hit ? new URLSearchParams(hit.split("?")[1]).get("v")! : undefined;
  });

async function pageState(): Promise<Record<string, unknown>> {
  return until("the preview's page state", async () => {
    const r = await session.invoke("preview_get_page_state");
    return r.ok ? (r.value as Record<string, unknown>) : undefined;
  });
}

/** Waits until the X server shows `colour` (or, with `not`, anything else) at a point of the content area. */
async function expectPixel(x: number, y: number, colour: [number, number, number], not = false) {
  const rect = await session.windowRect();
  const file = join(harness.dataRoot, "capture.png");
  let seen: [number, number, number] = [0, 0, 0];
  await until(`pixel ${x},${y} ${not ? "not " : ""}${colour}`, () => {
    harness.capture(file);
    seen = harness.pixel(file, rect.x + x, rect.y + y);
    const same = seen.every((c, i) => Math.abs(c - colour[i]) <= 3);
    return same !== not ? true : undefined;
  }, 8000).catch((e) => {
    throw new Error(`${(e as Error).message}; saw ${seen}`);
  });
}

beforeAll(async () => {
  server = await serveStatic(harness?.dataRoot ?? ".", {
    routes: [
      (req, res) => {
        requests.push(req.url ?? "");
        if (req.url === "/framed.html") {
          res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(FRAMED_PAGE);
          return true;
        }
        const page = ({ "/events.html": EVENTS_PAGE, "/overlay.html": OVERLAY_PAGE } as Record<string, string>)[req.url ?? ""];
        if (page) {
          res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(page);
          return true;
        }
        if (req.url === "/tall.html") {
          res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(TALL_PAGE);
          return true;
        }
        res.writeHead(204).end();
        return true;
      },
    ],
  });
  harness = await startHostHarness();
  session = await harness.launch();
});

afterAll(async () => {
  await harness?.stop();
  await server?.close();
});

describe("the host window", () => {
  it("opens at 1440 × 920 and refuses to shrink below 1120 × 720", async () => {
    const rect = await session.windowRect();
    expect([rect.width, rect.height]).toEqual([1440, 920]);
    expect(await session.execute("return [innerWidth, innerHeight]")).toEqual([1440, 920]);

    const shrunk = await session.setWindowRect({ width: 800, height: 600 });
    expect([shrunk.width, shrunk.height]).toEqual([1120, 720]);
    await until("the page to see the minimum size", async () => {
      const inner = await session.execute<number[]>("return [innerWidth, innerHeight]");
      return inner[0] === 1120 && inner[1] === 720 ? true : undefined;
    });
    const grown = await session.setWindowRect({ width: 1300, height: 800 });
    expect([grown.width, grown.height]).toEqual([1300, 800]);
    await session.setWindowRect({ width: 1440, height: 920 });
  });

  it("serves the interface from its private scheme, with nothing fetched from the network", async () => {
    expect(await session.url()).toBe("morel://app/index.html");
    const page = await session.execute<{ origin: string; mounted: boolean; resources: string[]; css: string | null; missing: number }>(`
      const resources = [...document.querySelectorAll("script[src], link[href]")].map((e) => e.src || e.href);
      const css = resources.find((n) => n.endsWith(".css"));
      return fetch("morel://app/no/such/route").then(async (r) => ({
        origin: location.origin,
        mounted: document.getElementById("root").childElementCount > 0,
        resources,
        css: css ? (await fetch(css)).headers.get("content-type") : null,
        missing: (await r.text()).includes('id="root"') ? r.status : -1,
      }));`);
    expect(page.origin).toBe("morel://app");
    expect(page.mounted).toBe(true);
    expect(page.resources.length).toBeGreaterThan(0);
    for (const name of page.resources) expect(name.startsWith("morel://app/")).toBe(true);
    if (page.css) expect(page.css).toMatch(/^text\/css/);
    expect(page.missing).toBe(200); // an unknown path answers the start document
  });

  it("loads each view's script and styles from the private scheme when the view is first shown", async () => {
    const sheets = () =>
      session.execute<{ href: string; rules: number }[]>(
        "return [...document.styleSheets].filter((s) => s.href).map((s) => ({ href: s.href, rules: s.cssRules.length }))",
      );
    const headings = () => session.execute<string[]>("return [...document.querySelectorAll('h1')].map((h) => h.textContent)");
    const heading = (text: string) =>
      until(`the ${text} heading`, async () => ((await headings()).includes(text) ? true : undefined)).catch(async (e: Error) => {
        throw new Error(`${e.message}; saw ${JSON.stringify(await headings())}`);
      });
    await heading("Add a site to begin"); // the Install view, the one shown after the first screen
    let before = await sheets();
    for (const [nav, title] of [
      ["Sites", "Sites"],
      ["Settings", "Settings"],
    ]) {
      await session.clickText(".sidebar-nav-item", nav);
      await heading(title);
      const after = await until(`the ${nav} view's styles`, async () => {
        const now = await sheets();
        return now.length > before.length && now.every((sheet) => sheet.rules > 0) ? now : undefined;
      });
      for (const sheet of after) expect(sheet.href.startsWith("morel://app/assets/")).toBe(true);
      before = after;
    }
  });

  it("gives the interface a frozen bridge that answers and fails with the host's text", async () => {
    const shape = await session.execute(`
      const h = window.__morelHost;
      return { type: typeof h.invoke, frozen: Object.isFrozen(h), window: h.windowLabel, webview: h.webviewLabel };`);
    expect(shape).toEqual({ type: "function", frozen: true, window: "main", webview: "main" });

    expect(await session.invoke("webview_list")).toEqual({ ok: true, value: [{ label: "main", windowLabel: "main" }] });
    expect(await session.invoke("preview_eval", { script: "" })).toEqual({ ok: true, value: null });
    expect(await session.invoke("preview_sync_scroll", { scrollTop: 10.5 })).toEqual({ ok: true, value: null });

    const wrong = await session.invoke("preview_eval", { script: 5 });
    expect(wrong.ok).toBe(false);
    expect(wrong.isError).toBe(true);
    expect(wrong.error).toMatch(/`script`.*`preview_eval`/);
    expect(await session.invoke("Preview_eval", { script: "x" })).toMatchObject({ ok: false, error: "command Preview_eval not found" });
    expect(await session.invoke("preview_get_page_state")).toMatchObject({
      ok: false,
      error: "Preview metrics are unavailable from the host",
    });
    expect((await session.invoke("webview_close", { label: "main" })).ok).toBe(false);
  });

  it("shows a loopback page in a child web view that moves, resizes, refuses its label twice and closes", async () => {
    const url = `${server.url}/tall.html`;
    const created = await session.invoke("webview_create", {
      windowLabel: "main", label: PREVIEW, url, x: 100, y: 120, width: 600, height: 400, focus: false,
    });
    expect(created).toEqual({ ok: true, value: null });
    // Sent before the page has loaded: they must wait for it and run in this order.
    await session.invoke("preview_eval", { script: "function morelMark(n) { window.scrollTo(0, n); fetch('/mark?n=' + n); }" });
    await session.invoke("preview_eval", { script: "morelMark(777)" });

    expect((await session.invoke("webview_list")).value).toEqual([
      { label: "main", windowLabel: "main" },
      { label: PREVIEW, windowLabel: "main" },
    ]);
    const again = await session.invoke("webview_create", {
      windowLabel: "main", label: PREVIEW, url, x: 0, y: 0, width: 10, height: 10, focus: false,
    });
    expect(again.ok).toBe(false);
    expect(again.error).toMatch(/already exists/);

    await until("the overlay's mark", () => (requests.includes("/mark?n=777") ? true : undefined));
    const state = await pageState();
    expect(state).toEqual({
      scrollTop: 777, scrollLeft: 0, docWidth: 900, docHeight: 3000, viewportWidth: 600, viewportHeight: 400, ready: true,
    });
    expect(await session.execute("return document.hasFocus()")).toBe(true); // created without taking focus

    await expectPixel(400, 320, MAGENTA);
    await expectPixel(80, 100, MAGENTA, true);

    expect(await session.invoke("webview_set_position", { label: PREVIEW, x: 700, y: 300 })).toEqual({ ok: true, value: null });
    expect(await session.invoke("webview_set_size", { label: PREVIEW, width: 500, height: 300 })).toEqual({ ok: true, value: null });
    await expectPixel(950, 450, MAGENTA);
    await expectPixel(150, 150, MAGENTA, true);
    await until("the resized viewport", async () => {
      const s = await pageState();
      return s.viewportWidth === 500 && s.viewportHeight === 300 ? true : undefined;
    });
    await session.invoke("preview_sync_scroll", { scrollTop: 1200 });
    await until("the synced scroll", async () => ((await pageState()).scrollTop === 1200 ? true : undefined));

    mkdirSync(outputDir, { recursive: true });
    harness.capture(join(outputDir, "host-window-with-preview.png"));

    expect(await session.invoke("webview_close", { label: PREVIEW })).toEqual({ ok: true, value: null });
    expect((await session.invoke("webview_list")).value).toEqual([{ label: "main", windowLabel: "main" }]);
    await expectPixel(950, 450, MAGENTA, true);
    expect((await session.invoke("preview_get_page_state")).ok).toBe(false);
    // Nothing left to move: nothing happens and nothing fails.
    expect(await session.invoke("webview_set_position", { label: PREVIEW, x: 1, y: 1 })).toEqual({ ok: true, value: null });
  });

  it("keeps a stranger's page in the child away from the bridge, the private scheme and new windows", async () => {
    expect(await reported("bridge")).toBe("undefined/undefined");
    expect(await reported("scheme")).toBe("refused");
    expect(await reported("img")).toBe("refused");
    expect(await reported("open")).toBe("refused");
    await sleep(300);
    expect(requests).not.toContain("/popup");
  });

  // Each way a page can try to replace the interface; none may reach the loopback server or
  // move the window off the private scheme, and the interface keeps working after each.
  it.each([
    ["a script navigation", `location.assign(arguments[0] + "/nav-script")`],
    ["a form post", `const f = document.createElement("form"); f.method = "post"; f.action = arguments[0] + "/nav-form";
      document.body.appendChild(f); f.submit(); f.remove();`],
    ["a meta refresh", `const m = document.createElement("meta"); m.httpEquiv = "refresh"; m.content = "0;url=" + arguments[0] + "/nav-refresh";
      document.head.appendChild(m);`],
    ["a file, as a drop on the window loads it", `location.href = "file:///etc/hostname"`],
    ["a frame of another origin (its bridge calls would be refused too)", `const f = document.createElement("iframe");
      f.id = "e2e-frame"; f.src = arguments[0] + "/framed.html"; document.body.appendChild(f);`],
  ])("keeps the main window on the interface against %s", async (_, script) => {
    await session.execute(script, server.url);
    await sleep(1000);
    expect(await session.url()).toBe("morel://app/index.html");
    for (const path of ["/nav-script", "/nav-form", "/nav-refresh", "/framed.html"]) expect(requests).not.toContain(path);
    expect(await session.invoke("webview_list")).toMatchObject({ ok: true });
    await session.execute(`document.getElementById("e2e-frame")?.remove(); document.querySelector("meta[http-equiv=refresh]")?.remove();`);
  });

  it("serves the interface with a content security policy that holds in the host", async () => {
    const policy = await session.execute<string>(
      `return document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? ""`);
    const directives = Object.fromEntries(policy.split(/;\s*/).map((d) => [d.split(" ")[0], d.split(" ").slice(1).join(" ")]));
    expect(directives).toMatchObject({
      "default-src": "'self'",
      "script-src": "'self'",
      "img-src": "'self' data: blob:",
      "object-src": "'none'",
    });
    expect(directives["connect-src"]).toMatch(/^'self'( \S+)?$/);
    // A loopback address that is not the backend: refused before it is asked.
    const outcome = await session.execute<string>(
      `return fetch(arguments[0] + "/csp-probe").then(() => "fetched", () => "refused")`, server.url);
    expect(outcome).toBe("refused");
    expect(requests).not.toContain("/csp-probe");
  });

  it("sends links for a new browsing context and mailto: links out of the window", async () => {
    // The desktop's handler for both schemes is a script that notes what it was given and
    // whether the host's start-up variable reached it (it must not).
    const handed = join(harness.dataRoot, "handed.txt");
    const apps = join(harness.dataRoot, "data", "applications");
    mkdirSync(apps, { recursive: true });
    const script = join(harness.dataRoot, "handler.sh");
    writeFileSync(script, `#!/bin/sh\necho "$1 \${WEBKIT_DISABLE_DMABUF_RENDERER:-unset}" >> ${handed}\n`, { mode: 0o755 });
    writeFileSync(join(apps, "morel-e2e-handler.desktop"),
      `[Desktop Entry]\nType=Application\nName=e2e handler\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/mailto;\n`);
    writeFileSync(join(apps, "mimeapps.list"),
      "[Default Applications]\nx-scheme-handler/http=morel-e2e-handler.desktop\nx-scheme-handler/mailto=morel-e2e-handler.desktop\n");
    await session.execute(`
      for (const [id, href, target, left] of [["blank", arguments[0], "_blank", 0], ["mail", "mailto:support@example.com", "", 300]]) {
        const a = document.createElement("a");
        a.id = "e2e-" + id; a.href = href; a.textContent = id; if (target) a.target = target;
        a.style.cssText = "position:fixed;top:0;z-index:99999;padding:20px;background:#fff;left:" + left + "px";
        document.body.appendChild(a);
      }`, `${server.url}/newtab`);
    await session.click("#e2e-blank");
    await session.click("#e2e-mail");
    await sleep(1000);
    expect(await session.url()).toBe("morel://app/index.html");
    expect(await session.windowHandles()).toHaveLength(1);
    expect(requests).not.toContain("/newtab");
    const inherited = process.env.WEBKIT_DISABLE_DMABUF_RENDERER ?? "unset";
    const lines = await until("the desktop handler to run twice", () => {
      const text = existsSync(handed) ? readFileSync(handed, "utf8").trim().split("\n") : [];
      return text.length >= 2 ? text.sort() : undefined;
    });
    expect(lines).toEqual([`${server.url}/newtab ${inherited}`, `mailto:support@example.com ${inherited}`].sort());
    await session.execute(`document.getElementById("e2e-blank").remove(); document.getElementById("e2e-mail").remove();`);
  });

  it("keeps localStorage and IndexedDB across a restart", async () => {
    await session.execute(`
      localStorage.setItem("morel:e2e", "kept");
      return new Promise((ok, fail) => {
        const open = indexedDB.open("morel-e2e", 1);
        open.onupgradeneeded = () => open.result.createObjectStore("records", { keyPath: "id" });
        open.onerror = () => fail(open.error);
        open.onsuccess = () => {
          const tx = open.result.transaction("records", "readwrite");
          tx.objectStore("records").put({ id: 1, note: "kept" });
          tx.oncomplete = () => { open.result.close(); ok(true); };
          tx.onerror = () => fail(tx.error);
        };
      });`);
    mkdirSync(outputDir, { recursive: true });
    harness.capture(join(outputDir, "host-window.png"));
    await session.quit();

    session = await harness.launch();
    const stored = await session.execute(`
      return new Promise((ok, fail) => {
        const open = indexedDB.open("morel-e2e", 1);
        open.onerror = () => fail(open.error);
        open.onsuccess = () => {
          const get = open.result.transaction("records").objectStore("records").get(1);
          get.onsuccess = () => ok({ local: localStorage.getItem("morel:e2e"), record: get.result ?? null });
          get.onerror = () => fail(get.error);
        };
      });`);
    expect(stored).toEqual({ local: "kept", record: { id: 1, note: "kept" } });
  });
});

describe("the preview's overlay and content rules", () => {
  const create = (url: string, rect: { x: number; y: number; width: number; height: number }) =>
    session.invoke("webview_create", { windowLabel: "main", label: PREVIEW, url, focus: false, ...rect });
  const close = () => session.invoke("webview_close", { label: PREVIEW });

  it("never lets a previewed page reach the backend's events table, while other paths get through", async () => {
    expect(await create(`${server.url}/events.html`, { x: 100, y: 120, width: 400, height: 300 })).toEqual({ ok: true, value: null });
    await until("the control requests", () =>
      requests.includes("/rest/v1/sites") && requests.includes("/beacon-control") ? true : undefined,
    );
    await sleep(1000); // give the blocked ones every chance to arrive
    expect(requests.filter((r) => r.startsWith("/rest/v1/events"))).toEqual([]);
    await close();
  });

  it("draws the overlay in the real preview, over the page, out of the page's reach, and follows the page down", async () => {
    const ev = (type: string, x: number, y: number): HeatmapEvent => ({ type, x, y, scroll_depth: null, page_url: "https://example.com/" });
    // Content box 720 × 1120 (cells of 20 × 20): hovers in cell (3, 3), clicks in cell (12, 8).
    const events = [
      ...Array.from({ length: 12 }, () => ev("hover", 3.5 / 36, 3.5 / 56)),
      ...Array.from({ length: 4 }, () => ev("click", 12.5 / 36, 8.5 / 56)),
    ];
    const result = aggregateHeatmap(events, 720, 1120);
    const spots = [{ x: 0.8, y: 0.05, count: 4, rank: 1, label: "Secret corner" }];
    const payload = buildOverlayPayload(result.attentionSnapshot, result.clickSnapshot, spots, 40, "both");
    const at = { x: 100, y: 120 };
    expect(await create(`${server.url}/overlay.html`, { ...at, width: 900, height: 500 })).toEqual({ ok: true, value: null });
    await session.invoke("preview_eval", { script: overlayScript });
    await session.invoke("preview_eval", { script: buildRenderCall(payload) });

    const WHITE: [number, number, number] = [255, 255, 255];
    const attention = over(attentionRamp.rgba(result.attentionSnapshot.grid[3 * 36 + 3])!, WHITE);
    const clickCell = 8 * 36 + 12;
    // The click cell holds no attention, so layer both gives it the cold tint beneath the disc.
    const click = over(clickRamp.rgba(result.clickSnapshot.grid[clickCell])!, over({ r: 72, g: 88, b: 130, a: 0.04 }, WHITE));
    const rect = await session.windowRect();
    const file = join(harness.dataRoot, "overlay.png");
    const seen = () => {
      harness.capture(file);
      const px = (x: number, y: number) => harness.pixel(file, rect.x + at.x + x, rect.y + at.y + y);
      return { attention: px(70, 70), click: px(250, 170), page: px(800, 300) };
    };
    const close6 = (got: number[], want: number[]) => got.every((c, i) => Math.abs(c - want[i]) <= 6);
    let last = seen();
    await until("the overlay's discs", () => ((last = seen()), close6(last.attention, attention) && close6(last.click, click) ? true : undefined), 8000)
      .catch((e) => {
        throw new Error(`${(e as Error).message}; saw ${JSON.stringify(last)}, wanted attention ${attention} click ${click}`);
      });
    expect(last.page).toEqual(WHITE); // beyond the content box the page shows untouched
    mkdirSync(outputDir, { recursive: true });
    harness.capture(join(outputDir, "host-preview-overlay.png"));

    // The page's own world sees a host element with no open root, no globals and no texts.
    expect(await reported("overlay")).toBe("undefined/null/true/false");
    // Measured without the overlay: the page's own size, not the overlay's.
    expect(await pageState()).toMatchObject({ docWidth: 900, docHeight: 2400, viewportWidth: 900, viewportHeight: 500 });

    // A route change shortens the page: the reported size and the overlay come down with it.
    await session.invoke("preview_eval", { script: "document.getElementById('tall').style.height = '300px';" });
    await until("the shorter page", async () => ((await pageState()).docHeight === 500 ? true : undefined));
    expect(await pageState()).toMatchObject({ docWidth: 900, docHeight: 500 });
    expect(close6(seen().attention, attention)).toBe(true);
    harness.capture(join(outputDir, "host-preview-overlay-shrunk.png"));
    await close();
  });
});

describe("start-up failures", () => {
  it("ends with status 101 when the display cannot be opened", () => {
    const r = runHostWithoutDisplay();
    expect(r.status).toBe(101);
    expect(r.stderr).toMatch(/display/);
  });
});
