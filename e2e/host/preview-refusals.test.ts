// What a previewed page may not ask of the desktop: the whole screen, a print dialog, a file
// chooser over the owner's files. Each request is made with a real click (xdotool on the X
// server, so the page gets the user gesture these requests need) and judged on the X server:
// a root-window watcher sees every top-level window mapped and every request sent to a window
// manager (a fullscreen request is a _NET_WM_STATE message to the root window), which is what
// WebKit's defaults do (gtk_window_fullscreen, the GTK print dialog, the GTK file chooser),
// whether or not a window manager runs to act on it.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { serveStatic, type StaticServer } from "../support/static-server";
import { startHostHarness, waitFor, type HostHarness, type Rect, type Session } from "./support/host";

const sleep = (ms: number) => new Promise((ok) => setTimeout(ok, ms));
const outputDir = resolve("test-output");
const PREVIEW = { x: 100, y: 120, width: 600, height: 400 };

// Three squares of 200 × 200 across the preview's top; each reports what came of its request.
const PAGE = `<!doctype html><html><head><title>refusals</title>
<style>html,body{margin:0;background:#fff} .box{position:absolute;top:0;width:200px;height:200px;margin:0;border:0;font:20px sans-serif}</style></head>
<body>
<button id="fullscreen" class="box" style="left:0;background:#fc0">fullscreen</button>
<button id="print" class="box" style="left:200px;background:#0cf">print</button>
<input id="file" type="file" class="box" style="left:400px;background:#c0f">
<script>
function report(k, v) { fetch('/report?' + new URLSearchParams({ k: k, v: v })); }
document.addEventListener('fullscreenchange', () => report('fullscreenchange', String(!!document.fullscreenElement)));
document.getElementById('fullscreen').addEventListener('click', () => {
  Promise.resolve().then(() => document.documentElement.requestFullscreen())
    .then(() => report('fullscreen', 'entered'), () => report('fullscreen', 'refused'));
});
document.getElementById('print').addEventListener('click', () => { window.print(); report('print', 'returned'); });
const file = document.getElementById('file');
file.addEventListener('click', () => report('file', 'clicked'));
file.addEventListener('cancel', () => report('file', 'cancelled'));
file.addEventListener('change', () => report('file', 'chosen'));
report('ready', 'yes');
</script></body></html>`;

let harness: HostHarness;
let server: StaticServer;
let session: Session;
let watcher: ChildProcess;
let rootEvents = "";
const requests: string[] = [];

const reports = (k: string) =>
  requests.filter((r) => r.startsWith(`/report?k=${k}&`)).map((r) => new URLSearchParams(r.split("?")[1]).get("v")!);

const x11 = (tool: string, ...args: string[]) => {
  const r = spawnSync(tool, args, { env: harness.env, encoding: "utf8", timeout: 10_000 });
  if (r.status !== 0) throw new Error(`${tool} ${args.join(" ")}: ${r.stderr}`);
  return r.stdout;
};

/** The viewable children of the root window (top-level windows when no window manager runs), as "id WxH+X+Y". */
function shownTopLevels(): string[] {
  const ids = [...x11("xwininfo", "-root", "-children").matchAll(/^\s+(0x[0-9a-f]+) /gm)].map((m) => m[1]);
  return ids.flatMap((id) => {
    const info = x11("xwininfo", "-id", id);
    if (!/Map State: IsViewable/.test(info)) return [];
    const n = (label: string) => info.match(new RegExp(`${label}:\\s+(-?\\d+)`))![1];
    return [`${id} ${n("Width")}x${n("Height")}+${n("Absolute upper-left X")}+${n("Absolute upper-left Y")}`];
  });
}

/**
 * What the root-window watcher saw: the windows mapped that a window manager would manage, and
 * the messages sent to the root window, that is to a window manager (by their type).
 */
function rootActivity() {
  const events = rootEvents.split(/\n(?=\S)/);
  return {
    mapped: events.filter((e) => /^MapNotify/.test(e) && /override NO/.test(e)).map((e) => e.match(/window (0x[0-9a-f]+), override/)?.[1]),
    requests: events.filter((e) => /^ClientMessage/.test(e)).map((e) => e.match(/message_type \S+ \((\w+)\)/)?.[1] ?? e),
  };
}

/** A real click at a point of the preview's page, as the X server delivers a user's. */
function clickInPreview(window: Rect, x: number, y: number) {
  x11("xdotool", "mousemove", String(window.x + PREVIEW.x + x), String(window.y + PREVIEW.y + y), "click", "1");
}

beforeAll(async () => {
  server = await serveStatic(".", {
    routes: [
      (req, res) => {
        requests.push(req.url ?? "");
        if (req.url === "/refusals.html") res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(PAGE);
        else res.writeHead(204).end();
        return true;
      },
    ],
  });
  harness = await startHostHarness();
  session = await harness.launch();
  // Every map of a root child and every message sent to the root (where fullscreen requests go).
  watcher = spawn("xev", ["-root", "-event", "substructure"], { env: harness.env, stdio: ["ignore", "pipe", "ignore"] });
  watcher.stdout!.on("data", (d) => (rootEvents += d));
  const created = await session.invoke("webview_create", {
    windowLabel: "main", label: "morel-page-preview", url: `${server.url}/refusals.html`, focus: false, ...PREVIEW,
  });
  expect(created).toEqual({ ok: true, value: null });
  await waitFor("the preview page", () => (reports("ready").length ? true : undefined));
  await sleep(500); // painted, so the clicks land on the buttons
});

afterAll(async () => {
  watcher?.kill("SIGTERM");
  await harness?.stop();
  await server?.close();
});

describe("a previewed page's requests to the desktop", () => {
  it("has a watcher that sees a new top-level window and a request to the window manager", async () => {
    // A throwaway X client maps a window and asks for it to be minimised (a message to the root
    // window, as a fullscreen request is): the watcher must report both.
    const before = rootActivity();
    const probe = spawn("xmessage", ["-geometry", "+900+600", "probe"], { env: harness.env, stdio: "ignore" });
    try {
      const id = await waitFor("the probe window", () => {
        const found = spawnSync("xdotool", ["search", "--onlyvisible", "--name", "^xmessage$"], { env: harness.env, encoding: "utf8", timeout: 5000 });
        return found.stdout.trim().split("\n")[0] || undefined;
      });
      x11("xdotool", "windowminimize", id);
      await waitFor("the watcher's report", () => {
        const now = rootActivity();
        return now.mapped.length > before.mapped.length && now.requests.includes("WM_CHANGE_STATE") ? true : undefined;
      }, 5000);
    } finally {
      probe.kill("SIGTERM");
    }
    await waitFor("the probe to go", () => (shownTopLevels().length === 1 ? true : undefined), 5000);
  });

  it.each([
    // The page's own request fails, as for a page that may not take the screen.
    { request: "fullscreen", at: [100, 100], key: "fullscreen", outcome: ["refused"] },
    { request: "print", at: [300, 100], key: "print", outcome: ["returned"] },
    // The chooser is cancelled at once, as if the owner had dismissed it.
    { request: "file chooser", at: [500, 100], key: "file", outcome: ["clicked", "cancelled"] },
  ])("refuses the $request: no new window, no fullscreen, the interface untouched", async ({ at, key, outcome }) => {
    requests.length = 0;
    const window = await session.windowRect();
    const shown = shownTopLevels();
    expect(shown).toHaveLength(1); // the host's own window alone
    const before = rootActivity();

    clickInPreview(window, at[0], at[1]);
    // Checked last: a dialog the host let through may hold the page's answer back.
    await waitFor(`the page's ${key} report`, () => (reports(key).length >= outcome.length ? true : undefined), 5000).catch(() => {});
    await sleep(1500); // a dialog or a state change would have shown by now

    expect(shownTopLevels()).toEqual(shown); // same window, same size and place
    expect(rootActivity()).toEqual(before);
    expect(x11("xprop", "-id", shown[0].split(" ")[0], "_NET_WM_STATE")).not.toMatch(/FULLSCREEN/);
    expect(reports("fullscreenchange")).toEqual([]);
    expect(await session.windowRect()).toEqual(window);
    expect(await session.invoke("webview_list")).toMatchObject({ ok: true });
    expect(reports(key)).toEqual(outcome);
  });

  it("leaves the preview showing its page where it was put", async () => {
    mkdirSync(outputDir, { recursive: true });
    const file = join(outputDir, "host-preview-refusals.png");
    harness.capture(file);
    const window = await session.windowRect();
    // The fullscreen button's colour at the preview's own corner.
    expect(harness.pixel(file, window.x + PREVIEW.x + 20, window.y + PREVIEW.y + 180)).toEqual([255, 204, 0]);
  });
});
