// The Install view's whole road in the real host window: a new site for the local demo page,
// the snippet copied with a real click onto the X clipboard, then visitors in Chromium whose
// events reach the backend through the published tracker, until the pill reads "Live". The
// pill and the note are judged in X captures, which show the child web view's pixels as the
// owner sees them.
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium } from "../support/chromium";
import { createSite, startDemoBackend, type DemoBackend } from "../support/demo";
import { buildHostWithUi } from "./support/embedded-host.mjs";
import { readImage, startHostHarness, type HostHarness, type Rect, type Session } from "./support/host";

const sleep = (ms: number) => new Promise((ok) => setTimeout(ok, ms));
const OUT = resolve("test-output");
const POLL_MS = 5000;
type Rgb = [number, number, number];

let demo: DemoBackend;
let harness: HostHarness;
let session: Session;
let siteId = "";
let homeUrl = "";

async function until<T>(what: string, probe: () => Promise<T | undefined> | T | undefined, ms = 15_000): Promise<T> {
  const end = Date.now() + ms;
  let lastError: unknown;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined) return value;
    } catch (e) {
      lastError = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${lastError ? `: ${String(lastError)}` : ""}`);
    await sleep(100);
  }
}

interface Shown {
  pill: string;
  pillRect: Rect;
  pillInToolbar: boolean;
  note: string;
  noteRect: Rect | null;
  viewport: Rect & { live: boolean };
  steps: { label: string; done: boolean; active: boolean }[];
  error: string | null;
}

function shown() {
  return session.execute<Shown | null>(`
    const box = (el) => { const r = el.getBoundingClientRect(); return { x: r.left, y: r.top, width: r.width, height: r.height }; };
    const pill = document.querySelector('.install-browser-chrome-meta');
    const viewport = document.querySelector('.install-browser-viewport');
    if (!pill || !viewport) return null;
    const note = document.querySelector('.install-annotation');
    const error = document.querySelector('.install-workbench-error');
    return {
      pill: pill.querySelector('.install-signal-label').textContent,
      pillRect: box(pill),
      pillInToolbar: !!pill.closest('.install-browser-head'),
      note: note ? note.textContent : '',
      noteRect: note ? box(note) : null,
      viewport: { ...box(viewport), live: viewport.classList.contains('page-preview-live-native') },
      steps: [...document.querySelectorAll('.install-journey-step')].map((li) => ({
        label: li.textContent, done: li.classList.contains('is-done'), active: li.classList.contains('is-active') })),
      error: error ? error.textContent : null,
    };`);
}

const pillReads = (label: string, ms = 15_000) =>
  until(`the pill to read ${label}`, async () => {
    const s = await shown();
    return s?.pill === label ? s : undefined;
  }, ms);

const overlaps = (a: Rect, b: Rect) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

/** Captures the screen into test-output/install-<name>.png and reads window points from it. */
async function capture(name: string) {
  const win = await session.windowRect();
  const file = join(OUT, `install-${name}.png`);
  harness.capture(file);
  const image = readImage(file);
  return { file, at: (x: number, y: number): Rgb => image.at(win.x + x, win.y + y) };
}

/** The pill, the live page and the note as the X server shows them, over the live child view. */
async function expectVisibleOverLivePage(name: string, s: Shown, dot: (rgb: Rgb) => boolean) {
  expect(s.viewport.live).toBe(true);
  expect(s.pillInToolbar).toBe(true);
  // Both lie outside the rectangle handed to the child web view, which is drawn above the interface.
  expect(overlaps(s.pillRect, s.viewport)).toBe(false);
  expect(s.noteRect && overlaps(s.noteRect, s.viewport)).toBe(false);
  const dotRgb = await session.execute<{ x: number; y: number }>(
    "const r = document.querySelector('.install-signal').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };",
  );
  // The document changes before its paint reaches the X server: a loaded machine can show the
  // previous state for a moment, so the screen gets a few seconds to catch up.
  let shot = await capture(name);
  for (let tries = 0; tries < 20 && !dot(shot.at(dotRgb.x, dotRgb.y)); tries++) {
    await sleep(250);
    shot = await capture(name);
  }
  expect(shot.at(dotRgb.x, dotRgb.y), "the pill's dot").toSatisfy(dot);
  // The pill's dark glass, left of its label.
  const glass = shot.at(s.pillRect.x + 3, s.pillRect.y + s.pillRect.height / 2);
  expect(Math.max(...glass), `pill glass ${glass}`).toBeLessThan(70);
  // The demo page itself fills the viewport: its light background, not the interface's dark one.
  const page = shot.at(s.viewport.x + s.viewport.width * 0.6, s.viewport.y + 8);
  expect(Math.min(...page), `page pixel ${page}`).toBeGreaterThan(200);
}

const isGreen = ([r, g, b]: Rgb) => g > 100 && g - r > 30 && g - b > 20;
const isYellow = ([r, g, b]: Rgb) => r > 100 && g > 90 && r - b > 60;
const isGrey = ([r, g, b]: Rgb) => Math.max(r, g, b) - Math.min(r, g, b) < 30;

function xdo(...args: string[]) {
  const r = spawnSync("xdotool", args, { env: harness.env, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`xdotool ${args.join(" ")}: ${r.stderr}`);
}

/** Clicks the element's centre with the X pointer, as the owner would. */
async function realClick(selector: string) {
  const win = await session.windowRect();
  const at = await session.execute<{ x: number; y: number } | null>(
    "const e = document.querySelector(arguments[0]); if (!e) return null; const r = e.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };",
    selector,
  );
  if (!at) throw new Error(`no ${selector}`);
  xdo("mousemove", String(Math.round(win.x + at.x)), String(Math.round(win.y + at.y)), "click", "1");
}

function readClipboard(): string {
  const r = spawnSync("xclip", ["-o", "-selection", "clipboard"], { env: harness.env, encoding: "utf8", timeout: 5000 });
  if (r.status !== 0) throw new Error(`xclip: ${r.stderr || r.error}`);
  return r.stdout;
}

const realEvents = async () =>
  (
    await demo.backend.sql<{ type: string; n: number }>(
      "select type, count(*)::int as n from events where site_id = $1 and source = 'real' group by 1",
      [siteId],
    )
  ).reduce<Record<string, number>>((all, row) => ({ ...all, [row.type]: row.n }), {});

/** A visitor on the demo page: pointer moves and `clicks` clicks on the hero; leaving sends the queue. */
async function visit(clicks: number) {
  const chromium = await launchChromium();
  try {
    const context = await chromium.browser.newContext({ viewport: { width: 1200, height: 900 } });
    const page = await context.newPage();
    await page.goto(homeUrl);
    await page.getByText(`Tracking site ${siteId}`).waitFor();
    const hero = (await page.locator(".hero").boundingBox())!;
    for (let i = 0; i <= 6; i++) {
      await page.mouse.move(hero.x + (hero.width * i) / 6, hero.y + hero.height / 2);
      await sleep(90);
    }
    for (let i = 0; i < clicks; i++) {
      await page.mouse.click(hero.x + hero.width * (0.2 + i * 0.1), hero.y + hero.height / 2);
      await sleep(150);
    }
    await context.close();
  } finally {
    await chromium.close();
  }
}

beforeAll(async () => {
  mkdirSync(OUT, { recursive: true });
  demo = await startDemoBackend();
  siteId = await createSite(demo.backend, "Demo shop", "pending");
  homeUrl = demo.demoUrl(siteId);
  await demo.backend.sql("update sites set domain = $2 where id = $1", [siteId, homeUrl.replace(/^http:\/\//, "")]);
  const binary = await buildHostWithUi({ supabaseUrl: demo.backend.url, supabaseKey: demo.backend.anonKey, appToken: demo.backend.appKey });
  harness = await startHostHarness({ binary });
}, 300_000);

afterAll(async () => {
  await harness?.stop();
  await demo?.stop();
});

describe("the Install view in the host, from the copied snippet to a visitor's clicks", () => {
  it("opens on the new site with its live page and the pill reading Not connected", async () => {
    session = await harness.launch();
    await until("the workbench for the new site", () =>
      session
        .execute<string | null>("const h = document.querySelector('.install-workbench-title h1'); return h && h.textContent")
        .then((t) => (t === "Demo shop" ? true : undefined)),
    );
    const s = await until("the live page in the viewport", async () => {
      const now = await shown();
      return now?.viewport.live ? now : undefined;
    }, 20_000);
    expect(s.pill).toBe("Not connected");
    expect(s.steps.map((step) => [step.label, step.done, step.active])).toEqual([
      ["Copy snippet", false, true],
      ["Script live", false, false],
      ["Visit site", false, false],
      ["Receiving clicks", false, false],
    ]);
    expect(s.note).toBe("Paste the script tag immediately before </body> in each HTML file.");
    expect(await session.execute("return document.querySelector('.browser-address-url').textContent")).toBe(
      homeUrl.replace(/^http:\/\//, ""),
    );
    const views = await session.invoke("webview_list");
    expect(JSON.stringify(views.value).match(/morel-page-preview/g)).toHaveLength(1);
    await expectVisibleOverLivePage("not-connected", s, isGrey);
  });

  it("a click on Copy snippet puts the snippet on the X clipboard and the pill waits for a signal", async () => {
    await realClick(".install-dock-snippet > .install-dock-copy");
    const s = await pillReads("Waiting for signal", 5000);
    expect(await session.execute("return document.querySelector('.install-dock-snippet > .install-dock-copy').textContent")).toBe("Copied");
    const listing = await session.execute<string>(
      "return [...document.querySelectorAll('.install-dock-snippet > .install-dock-code .install-code-content')].map((l) => l.textContent).join('\\n')",
    );
    const copied = readClipboard();
    expect(copied).toBe(listing);
    expect(copied).toContain(`data-key="mo_live_${siteId.replace(/-/g, "")}"`);
    expect(copied).toMatch(/^<script[\s\S]*><\/script>$/);
    expect(s.steps[0]).toMatchObject({ label: "Copy snippet", done: true, active: false });
    expect(s.steps[1]).toMatchObject({ label: "Script live", done: false, active: true });
    expect(s.note).toBe("Paste the snippet, publish, then reload your site in a browser tab.");
    // The flag is kept for the site in the web view's storage.
    expect(
      await session.execute<boolean>(
        "return JSON.parse(localStorage.getItem('morel:onboarding:v1'))[arguments[0]].snippetCopied === true",
        siteId,
      ),
    ).toBe(true);
    await expectVisibleOverLivePage("waiting", s, isYellow);
    // The confirmation ends on its own.
    await until("the button to read Copy snippet again", () =>
      session
        .execute<string>("return document.querySelector('.install-dock-snippet > .install-dock-copy').textContent")
        .then((t) => (t === "Copy snippet" ? true : undefined)),
      5000,
    );
  });

  it("a visitor's first click turns it Connected, a second one Live, each within two polls", async () => {
    await visit(1);
    await until("the visitor's click in the database", async () => ((await realEvents()).click === 1 ? true : undefined));
    const connected = await pillReads("Connected", 2 * POLL_MS + 2000);
    expect(connected.note).toBe("Interaction detected. Click a few more times to finish calibration.");
    expect(connected.steps.map((step) => [step.done, step.active])).toEqual([
      [true, false],
      [true, false],
      [true, false],
      [false, true],
    ]);
    await expectVisibleOverLivePage("connected", connected, isGreen);

    await visit(2);
    await until("the second visitor's clicks in the database", async () => ((await realEvents()).click === 3 ? true : undefined));
    const live = await pillReads("Live", 2 * POLL_MS + 2000);
    expect(live.steps.every((step) => step.done && !step.active)).toBe(true);
    expect(live.note).toBe("Morel is receiving clicks. Open Heatmap to inspect your page.");
    expect(live.error).toBeNull();
    await expectVisibleOverLivePage("live", live, isGreen);
  }, 90_000);

  it("switching quickly between Install and Heatmap never leaves two previews or the other view's one", async () => {
    let most = 0;
    for (let i = 0; i < 4; i++) {
      await session.clickText(".sidebar-nav-item", "Heatmap");
      await sleep(150 + i * 100);
      await session.clickText(".sidebar-nav-item", "Install");
      await sleep(100 + i * 150);
      const views = await session.invoke("webview_list");
      most = Math.max(most, JSON.stringify(views.value).match(/morel-page-preview/g)?.length ?? 0);
    }
    expect(most).toBeLessThanOrEqual(1);
    const s = await until("the Install view's live page again", async () => {
      const now = await shown();
      return now?.viewport.live && now.pill === "Live" ? now : undefined;
    }, 20_000);
    await sleep(1000);
    const views = await session.invoke("webview_list");
    expect(JSON.stringify(views.value).match(/morel-page-preview/g)).toHaveLength(1);
    await expectVisibleOverLivePage("after-switching", s, isGreen);
    // No page is left over the dock, where the Heatmap view's preview lay.
    const shot = await capture("after-switching");
    const dock = await session.execute<Rect>(
      "const r = document.querySelector('.install-dock').getBoundingClientRect(); return { x: r.left, y: r.top, width: r.width, height: r.height };",
    );
    for (const fy of [0.5, 0.85]) {
      const rgb = shot.at(dock.x + dock.width / 2, dock.y + dock.height * fy);
      expect(Math.max(...rgb), `dock pixel ${rgb}`).toBeLessThan(60);
    }
  }, 60_000);
});
