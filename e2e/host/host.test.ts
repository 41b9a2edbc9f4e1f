import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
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

  it("refuses bridge calls from a framed page of another origin", async () => {
    await session.execute(`
      const f = document.createElement("iframe");
      f.id = "e2e-frame"; f.src = arguments[0];
      document.body.appendChild(f);`, `${server.url}/framed.html`);
    expect(["no-handler", "refused"]).toContain(await reported("framed"));
    await session.execute(`document.getElementById("e2e-frame").remove()`);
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

describe("start-up failures", () => {
  it("ends with status 101 when the display cannot be opened", () => {
    const r = runHostWithoutDisplay();
    expect(r.status).toBe(101);
    expect(r.stderr).toMatch(/display/);
  });
});
