// The Heatmap view's whole road in the real host window: visitors use the demo page in
// Chromium with the published tracker, their events reach the local backend, and the owner
// opens the heatmap over the live page in the host. Every colour is read from X captures,
// which show the child web view's pixels as the owner sees them.
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page as ChromiumPage } from "playwright-core";
import { launchChromium } from "../support/chromium";
import { closedPort, createSite, startDemoBackend, startReportServer, type DemoBackend, type ReportServer } from "../support/demo";
import { buildHostWithUi } from "./support/embedded-host.mjs";
import { readImage, startHostHarness, type HostHarness, type Image, type Rect, type Session } from "./support/host";

const sleep = (ms: number) => new Promise((ok) => setTimeout(ok, ms));
const OUT = resolve("test-output");
type Rgb = [number, number, number];

interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** Where things are inside the previewed page, in page pixels, as the page itself reports. */
interface PageLayout {
  href: string;
  hero: Box;
  cta: Box;
  cards: Box[];
  docW: number;
  docH: number;
  scrollX: number;
  scrollY: number;
}

// Points inside elements, as fractions of the element's box: visitors click there, and there
// the owner must see the click colour whatever the preview's width.
const HERO_SPOT = { fx: 0.15, fy: 0.5 };
const CARD_SPOT = { fx: 0.85, fy: 0.2 };
const spotIn = (b: Box, s: { fx: number; fy: number }) => ({ x: b.x + s.fx * b.w, y: b.y + s.fy * b.h });
// Inside the call to action's padding, clear of its label's glyphs.
const ctaEdge = (l: PageLayout) => ({ x: l.cta.x + 6, y: l.cta.y + l.cta.h / 2 });
// Bare page far from every event: the header's bottom padding above the hero, and the gap
// between the hero and the cards, both away from the clicked spots and the scroll column.
const farPoints = (l: PageLayout) => [
  { x: l.docW * 0.6, y: l.hero.y - 10 },
  { x: l.docW * 0.35, y: l.hero.y + l.hero.h + 14 },
];

// A click disc blends rgb(255, 120–170, 80–120) over the page: red stays high, blue drops.
const isWarm = ([r, , b]: Rgb) => r >= 200 && r - b >= 30;
// The page's own light grey (#f4f4f6) under at most the faint cold veil: no colour of its own.
const isBareBackground = ([r, g, b]: Rgb) =>
  [r, g, b].every((c) => c >= 226 && c <= 248) && b >= r - 2 && Math.abs(r - g) <= 6;

let demo: DemoBackend;
let reports: ReportServer;
let harness: HostHarness;
let session: Session;
let demoSite = "";
let homeUrl = "";
let pricingUrl = "";
let blockedDomain = "";
/** The cells (fractions of the page) where visitors clicked three times, per page. */
const clickedCells: { home?: Cell; pricing?: Cell } = {};

interface Cell {
  column: number;
  row: number;
}
// The tracker records positions as fractions of the page's size, and the overlay draws each
// cell's disc at its centre in the page as it is laid out now: that is where the colour must
// be, whatever the width (centred content does not scale with the page, so after a resize a
// disc need not sit on the same spot of an element).
const COLS = 36;
const ROWS = 56;
const cellOf = (x: number, y: number): Cell => ({ column: Math.floor(x * COLS), row: Math.floor(y * ROWS) });
const cellCentre = (l: PageLayout, c: Cell) => ({ x: ((c.column + 0.5) / COLS) * l.docW, y: ((c.row + 0.5) / ROWS) * l.docH });

const eventCount = async (siteId: string) =>
  (await demo.backend.sql<{ n: number }>("select count(*)::int as n from events where site_id = $1", [siteId]))[0].n;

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
    await sleep(150);
  }
}

/** One visitor's visit of the demo page in a window of `viewport`; leaving sends what is queued. */
async function visit(viewport: { width: number; height: number }, act: (page: ChromiumPage) => Promise<void>) {
  const chromium = await launchChromium();
  try {
    const context = await chromium.browser.newContext({ viewport });
    const page = await context.newPage();
    await page.goto(homeUrl);
    await page.getByText(`Tracking site ${demoSite}`).waitFor();
    await act(page);
    await context.close();
  } finally {
    await chromium.close();
  }
}

/** Visitors on the demo page: clicks on the hero, moves over a card, a page switch, clicks on another card, scrolling. */
async function visitorTraffic() {
  await visit({ width: 1200, height: 1000 }, async (page) => {
    const hero = (await page.locator(".hero").boundingBox())!;
    const heroSpot = spotIn({ x: hero.x, y: hero.y, w: hero.width, h: hero.height }, HERO_SPOT);
    for (let i = 0; i < 3; i++) {
      await page.mouse.click(heroSpot.x, heroSpot.y);
      await sleep(120);
    }
    const middle = (await page.locator(".card").nth(1).boundingBox())!;
    for (let i = 0; i <= 10; i++) {
      await page.mouse.move(middle.x + (middle.width * i) / 10, middle.y + middle.height / 2);
      await sleep(90);
    }
    await page.getByRole("link", { name: "Pricing" }).click();
    await page.getByRole("heading", { name: "Simple pricing" }).waitFor();
    const card = (await page.locator(".card").nth(2).boundingBox())!;
    const cardSpot = spotIn({ x: card.x, y: card.y, w: card.width, h: card.height }, CARD_SPOT);
    for (let i = 0; i < 3; i++) {
      await page.mouse.click(cardSpot.x, cardSpot.y);
      await sleep(120);
    }
    await page.mouse.wheel(0, 2500);
    await sleep(400);
    await page.mouse.wheel(0, -2500);
    await sleep(400);
  });
}

async function pageLayout(): Promise<PageLayout> {
  // The preview's page cannot answer the bridge; it posts what it sees to the report server.
  // It first scrolls the hero's top near the top of the view, so that the header's last rows, the
  // hero and the top of the cards below it are in view at any window size.
  const script = `(function () {
    var hero = document.querySelector('.hero').getBoundingClientRect();
    scrollTo(0, Math.max(0, hero.top + scrollY - 40));
    function box(el) { var r = el.getBoundingClientRect(); return { x: r.left + scrollX, y: r.top + scrollY, w: r.width, h: r.height }; }
    var d = document.documentElement, b = document.body;
    var cards = []; var list = document.querySelectorAll('.card'); for (var i = 0; i < list.length; i++) cards.push(box(list[i]));
    fetch(${JSON.stringify(reports.url)}, { method: 'POST', body: JSON.stringify({
      href: location.href, hero: box(document.querySelector('.hero')), cta: box(document.querySelector('.cta')), cards: cards,
      docW: Math.max(d.scrollWidth, b.scrollWidth, d.clientWidth), docH: Math.max(d.scrollHeight, b.scrollHeight, d.clientHeight),
      scrollX: scrollX, scrollY: scrollY }) });
  })();`;
  return until("the preview's page to report its layout", async () => {
    const next = reports.next<PageLayout>(3000);
    const sent = await session.invoke("preview_eval", { script });
    if (!sent.ok) throw new Error(`preview_eval: ${sent.error}`);
    return await next;
  });
}

/** The `.page-preview` box in the interface, and whether the host shows the live child view over it. */
function previewBox() {
  return session.execute<(Rect & { live: boolean }) | null>(`
    const el = document.querySelector('.heatmap-view .page-preview');
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height, live: el.classList.contains('page-preview-live-native') };`);
}

/** Captures the screen into test-output/host-heatmap-<name>.png and maps page points to it. */
async function look(name: string) {
  const win = await session.windowRect();
  const box = (await previewBox())!;
  const layout = await pageLayout();
  const file = join(OUT, `host-heatmap-${name}.png`);
  harness.capture(file);
  const image: Image = readImage(file);
  const at = (p: { x: number; y: number }): Rgb => {
    const x = p.x - layout.scrollX;
    const y = p.y - layout.scrollY;
    if (x < 0 || y < 0 || x >= box.width || y >= box.height) {
      throw new Error(`page point ${Math.round(p.x)},${Math.round(p.y)} is outside the preview's visible area`);
    }
    return image.at(win.x + box.x + x, win.y + box.y + y);
  };
  return { layout, box, at, file };
}

/** Looks until `ok` holds (the overlay paints after the page has loaded), then returns that look. */
async function lookUntil(name: string, ok: (l: Awaited<ReturnType<typeof look>>) => boolean, ms = 20_000) {
  let last: Awaited<ReturnType<typeof look>> | undefined;
  await until(`${name}: the expected picture`, async () => {
    last = await look(name);
    return ok(last) ? true : undefined;
  }, ms).catch((e) => {
    if (!last) throw e;
    const l = last;
    const hero = spotIn(l.layout.hero, HERO_SPOT);
    const card = spotIn(l.layout.cards[2], CARD_SPOT);
    throw new Error(
      `${(e as Error).message}; page ${l.layout.href} ${l.layout.docW}×${l.layout.docH}, preview box ${JSON.stringify(l.box)}, ` +
        `hero spot ${l.at(hero)}, card spot ${l.at(card)}, clicked cells ${[clickedCells.home, clickedCells.pricing].map((c) => (c ? l.at(cellCentre(l.layout, c)) : "?")).join(" / ")}, far ${farPoints(l.layout).map((p) => l.at(p)).join(" / ")}`,
    );
  });
  return last!;
}

async function selectPage(label: string) {
  const value = await session.execute<string | null>(
    `const select = [...document.querySelectorAll('.lens-dock select')].find((s) => [...s.options].some((o) => o.textContent === 'All'));
     const option = select && [...select.options].find((o) => o.textContent === arguments[0]);
     return option ? option.value : null;`,
    label,
  );
  if (value === null) throw new Error(`no page entry ${label}`);
  await session.click(`.lens-dock select option[value="${value}"]`);
}

/** Chooses `value` in the dock's list captioned `caption` ("Range", "Device"). */
async function chooseInDock(caption: string, value: string) {
  const position = await session.execute<number>(
    "return [...document.querySelectorAll('.lens-dock label')].findIndex((l) => l.querySelector('span').textContent === arguments[0]) + 1",
    caption,
  );
  if (position < 1) throw new Error(`no dock list ${caption}`);
  await session.click(`.lens-dock label:nth-of-type(${position}) select option[value="${value}"]`);
}

const dockStatus = () => session.execute<string>("const s = document.querySelector('.lens-dock-status'); return s ? s.textContent : ''");

beforeAll(async () => {
  mkdirSync(OUT, { recursive: true });
  demo = await startDemoBackend();
  const port = await closedPort();
  blockedDomain = `127.0.0.1:${port}`;
  // Created first, so that the demo site is the newest and selected when the app opens.
  await createSite(demo.backend, "Closed port", blockedDomain);
  const placeholder = await createSite(demo.backend, "Demo", "pending");
  demoSite = placeholder;
  homeUrl = demo.demoUrl(demoSite);
  pricingUrl = demo.demoUrl(demoSite, "pricing");
  await demo.backend.sql("update sites set domain = $2 where id = $1", [demoSite, homeUrl.replace(/^http:\/\//, "")]);
  const binary = await buildHostWithUi({ supabaseUrl: demo.backend.url, supabaseKey: demo.backend.anonKey, appToken: demo.backend.appKey });
  reports = await startReportServer();
  harness = await startHostHarness({ binary });
}, 300_000);

afterAll(async () => {
  await harness?.stop();
  await reports?.close();
  await demo?.stop();
});

describe("the Heatmap view in the host, over visitors' real traffic on the demo page", () => {
  it("the visitors' events reach the backend through the published tracker", async () => {
    await visitorTraffic();
    const rows = await until("the visitors' clicks in the database", async () => {
      const r = await demo.backend.sql<{ type: string; page_url: string; n: number }>(
        "select type, page_url, count(*)::int as n from events where site_id = $1 group by 1, 2 order by 2, 1",
        [demoSite],
      );
      const clicks = r.filter((x) => x.type === "click").reduce((s, x) => s + x.n, 0);
      return clicks >= 7 ? r : undefined;
    });
    const count = (type: string, url: string) => rows.find((r) => r.type === type && r.page_url === url)?.n ?? 0;
    expect(count("click", homeUrl)).toBe(3);
    // Three on the card and the link's own click, which lands after the address changed.
    expect(count("click", pricingUrl)).toBe(4);
    expect(count("move", homeUrl)).toBeGreaterThanOrEqual(3);
    expect(count("scroll", pricingUrl)).toBeGreaterThanOrEqual(1);

    const clicks = await demo.backend.sql<{ x: number; y: number; page_url: string }>(
      "select x, y, page_url from events where site_id = $1 and type = 'click'",
      [demoSite],
    );
    for (const [name, url] of [["home", homeUrl], ["pricing", pricingUrl]] as const) {
      const cells = clicks.filter((c) => c.page_url === url).map((c) => cellOf(c.x, c.y));
      const same = cells.filter((c) => cells.filter((d) => d.column === c.column && d.row === c.row).length === 3);
      expect(same.length, `${name}: three clicks in one cell`).toBe(3);
      clickedCells[name] = same[0];
    }
  }, 60_000);

  it("opens the live page over the viewport with the clicks drawn where visitors clicked", async () => {
    session = await harness.launch();
    await until("the demo site in the sidebar", () =>
      session.execute<string[]>("return [...document.querySelectorAll('.sidebar-site-item .sidebar-site-name')].map((e) => e.textContent)")
        .then((names) => (names.includes("Demo") && names.includes("Closed port") ? true : undefined)),
    );
    await session.clickText(".sidebar-site-item", "Demo");
    await session.clickText(".sidebar-nav-item", "Heatmap");
    await until("the live preview", async () => ((await previewBox())?.live ? true : undefined));
    expect(await session.execute("return document.querySelector('.browser-address-url').textContent")).toBe(
      homeUrl.replace(/^http:\/\//, ""),
    );

    // Judged at the clicked cell's centre, where the disc is drawn: the spot itself lies up to
    // half a cell away, where a visitor's resting pointer (a hover) can cool the colour.
    const seen = await lookUntil("live", (l) => isWarm(l.at(cellCentre(l.layout, clickedCells.home!))));
    expect(seen.layout.href).toBe(homeUrl);
    // The child web view shows the page itself inside the preview's box: the call to action's purple.
    const cta = seen.at(ctaEdge(seen.layout));
    expect(cta.map((c, i) => Math.abs(c - [168, 85, 247][i]) <= 16), `CTA pixel ${cta}`).toEqual([true, true, true]);
    for (const cell of [clickedCells.home!, clickedCells.pricing!]) expect(seen.at(cellCentre(seen.layout, cell))).toSatisfy(isWarm);
    // "All" draws both pages' clicks; far from any event only the faint veil lies over the page.
    expect(seen.at(spotIn(seen.layout.cards[2], CARD_SPOT)), "card spot").toSatisfy(isWarm);
    for (const p of farPoints(seen.layout)) expect(seen.at(p), `far point ${p.x},${p.y}`).toSatisfy(isBareBackground);
    expect(await dockStatus()).not.toMatch(/Loading|No events|Failed/);
  });

  it("one page's entry shows only that page's clicks", async () => {
    const labels = await session.execute<string[]>(
      `const select = [...document.querySelectorAll('.lens-dock select')].find((s) => [...s.options].some((o) => o.textContent === 'All'));
       return [...select.options].map((o) => o.textContent);`,
    );
    expect([...labels].sort()).toEqual(["All", homeUrl.slice(7), pricingUrl.slice(7)].sort());

    await selectPage(pricingUrl.slice(7));
    await until("the pricing page in the preview", async () =>
      (await session.execute<string>("return document.querySelector('.browser-address-url').textContent")) === pricingUrl.slice(7)
        ? true
        : undefined,
    );
    const pricing = await lookUntil(
      "pricing",
      (l) => l.layout.href === pricingUrl && isWarm(l.at(cellCentre(l.layout, clickedCells.pricing!))),
    );
    expect(pricing.at(cellCentre(pricing.layout, clickedCells.home!)), "the home page's clicked cell").not.toSatisfy(isWarm);

    await selectPage(homeUrl.slice(7));
    const home = await lookUntil(
      "home",
      (l) => isWarm(l.at(cellCentre(l.layout, clickedCells.home!))) && !isWarm(l.at(cellCentre(l.layout, clickedCells.pricing!))),
    );
    expect(home.layout.href).toBe(homeUrl);
    await selectPage("All");
    await lookUntil("all-again", (l) => isWarm(l.at(cellCentre(l.layout, clickedCells.pricing!))));
  });

  it("the owner's own moves, clicks and scrolling in the preview record no event", async () => {
    const before = await eventCount(demoSite);
    const logBefore = demo.backend.restLog().length;
    const win = await session.windowRect();
    const box = (await previewBox())!;
    const xdo = (...args: string[]) => {
      const r = spawnSync("xdotool", args, { env: harness.env, encoding: "utf8" });
      if (r.status !== 0) throw new Error(`xdotool ${args.join(" ")}: ${r.stderr}`);
    };
    for (let i = 0; i < 8; i++) {
      xdo("mousemove", String(win.x + box.x + 60 + i * 40), String(win.y + box.y + 200 + i * 20));
      await sleep(120);
    }
    xdo("mousemove", String(win.x + box.x + 80), String(win.y + box.y + 300), "click", "1");
    await sleep(200);
    xdo("click", "--repeat", "5", "5");
    await sleep(300);
    xdo("click", "--repeat", "5", "4");
    // Longer than the tracker's 4 s flush tick, so that a batch it queued would have been sent.
    await sleep(6000);
    expect(await eventCount(demoSite)).toBe(before);
    expect(demo.backend.restLog().slice(logBefore)).not.toMatch(/POST \/rest\/v1\/events/);
  });

  it.each([
    ["narrowed to the minimum", { width: 1120, height: 720 }],
    ["widened", { width: 1560, height: 980 }],
    ["back to its first size", { width: 1440, height: 920 }],
  ])("with the window %s the live page and its overlay stay together", async (_, size) => {
    const before = (await previewBox())!;
    const rect = await session.setWindowRect(size);
    expect([rect.width, rect.height]).toEqual([size.width, size.height]);
    await until("the interface to follow the window", async () => {
      const b = await previewBox();
      return b && (b.width !== before.width || b.height !== before.height) ? true : undefined;
    });
    const name = `resize-${size.width}x${size.height}`;
    // The page relays itself and the overlay refits a moment after the preview is resized:
    // the picture is judged once the page has taken the new width.
    const seen = await lookUntil(
      name,
      (l) =>
        Math.abs(l.layout.docW - l.box.width) <= 20 &&
        isWarm(l.at(cellCentre(l.layout, clickedCells.home!))) &&
        isWarm(l.at(cellCentre(l.layout, clickedCells.pricing!))),
    );
    // The page is laid out at the preview's new width, and the live view covers the new box.
    expect(Math.abs(seen.layout.docW - seen.box.width)).toBeLessThanOrEqual(20);
    const cta = seen.at(ctaEdge(seen.layout));
    expect(cta.map((c, i) => Math.abs(c - [168, 85, 247][i]) <= 16), `CTA pixel ${cta}`).toEqual([true, true, true]);
    for (const p of farPoints(seen.layout)) expect(seen.at(p), `far point ${p.x},${p.y}`).toSatisfy(isBareBackground);
  });

  it("\"Last 24 hours\" leaves out events older than a day", async () => {
    // Three days ago three clicks landed on the first card of the home page.
    const layout = await pageLayout();
    const oldSpot = spotIn(layout.cards[0], CARD_SPOT);
    const oldCell = cellOf(oldSpot.x / layout.docW, oldSpot.y / layout.docH);
    expect(oldCell).not.toEqual(clickedCells.home);
    const x = (oldCell.column + 0.5) / COLS;
    const y = (oldCell.row + 0.5) / ROWS;
    await demo.backend.sql(
      `insert into events (site_id, source, type, x, y, page_url, viewport_width, "timestamp")
       select $1, 'real', 'click', $2, $3, $4, 1200, now() - interval '3 days' from generate_series(1, 3)`,
      [demoSite, x, y, homeUrl],
    );
    await session.clickText(".lens-dock button", "Refresh");
    await lookUntil("all-time-with-old", (l) => isWarm(l.at(cellCentre(l.layout, oldCell))));

    await chooseInDock("Range", "24h");
    const recent = await lookUntil(
      "last-24-hours",
      (l) => !isWarm(l.at(cellCentre(l.layout, oldCell))) && isWarm(l.at(cellCentre(l.layout, clickedCells.home!))),
    );
    expect(recent.at(cellCentre(recent.layout, clickedCells.pricing!)), "the new pricing clicks").toSatisfy(isWarm);
    await chooseInDock("Range", "all");
    await lookUntil("all-time-again", (l) => isWarm(l.at(cellCentre(l.layout, oldCell))));
  });

  it("\"Phone\" lays the page out at 390 px and shows only the phone visits' clicks", async () => {
    // A visitor on a phone: three clicks on the hero as the page lays itself out at 390 px.
    await visit({ width: 390, height: 844 }, async (page) => {
      const hero = (await page.locator(".hero").boundingBox())!;
      for (let i = 0; i < 3; i++) {
        await page.mouse.click(hero.x + hero.width * 0.5, hero.y + hero.height * 0.3);
        await sleep(120);
      }
    });
    const phoneClicks = await until("the phone visit's clicks in the database", async () => {
      const rows = await demo.backend.sql<{ x: number; y: number }>(
        "select x, y from events where site_id = $1 and type = 'click' and viewport_width < 768",
        [demoSite],
      );
      return rows.length >= 3 ? rows : undefined;
    });
    expect(phoneClicks).toHaveLength(3);
    const phoneCell = cellOf(phoneClicks[0].x, phoneClicks[0].y);
    expect(phoneCell).not.toEqual(clickedCells.home);

    const full = (await previewBox())!;
    await chooseInDock("Device", "phone");
    const phone = await lookUntil(
      "phone",
      (l) => l.box.width === 390 && Math.abs(l.layout.docW - 390) <= 20 && isWarm(l.at(cellCentre(l.layout, phoneCell))),
    );
    // Centred in the room the full-width preview had.
    expect(Math.abs(phone.box.x + phone.box.width / 2 - (full.x + full.width / 2))).toBeLessThanOrEqual(1);
    expect(phone.at(cellCentre(phone.layout, clickedCells.home!)), "the desktop visitors' clicked cell").not.toSatisfy(isWarm);

    await chooseInDock("Device", "all");
    const all = await lookUntil(
      "all-devices-again",
      // Judged once the page has taken the full width again.
      (l) => l.box.width === full.width && Math.abs(l.layout.docW - l.box.width) <= 20 && isWarm(l.at(cellCentre(l.layout, clickedCells.home!))),
    );
    expect(all.at(cellCentre(all.layout, clickedCells.pricing!)), "the desktop pricing clicks").toSatisfy(isWarm);
  });

  it("a site whose page refuses to load shows the blocked panel", async () => {
    await session.clickText(".sidebar-site-item", "Closed port");
    const title = await until("the blocked panel", () =>
      session
        .execute<string | null>("const t = document.querySelector('.page-preview-blocked-title'); return t && t.textContent")
        .then((t) => t ?? undefined),
      20_000,
    ).catch(async (e) => {
      harness.capture(join(OUT, "host-heatmap-blocked.png"));
      const shown = await session.execute<string>(
        "const p = document.querySelector('.heatmap-view'); return p ? p.className + ' | ' + p.querySelector('.page-preview').className + ' | ' + p.textContent : document.body.textContent",
      );
      throw new Error(`${(e as Error).message}; the view shows: ${shown}`);
    });
    expect(title).toBe("Preview unavailable");
    harness.capture(join(OUT, "host-heatmap-blocked.png"));
    const panel = await session.execute<{ copy: string; button: string; live: boolean; address: string }>(`
      return { copy: document.querySelector('.page-preview-blocked-copy').textContent,
               button: document.querySelector('.page-preview-blocked button').textContent,
               live: document.querySelector('.page-preview').classList.contains('page-preview-live-native'),
               address: document.querySelector('.browser-address-url').textContent };`);
    expect(panel.button).toBe("Upload snapshot");
    expect(panel.copy.length).toBeGreaterThan(0);
    expect(panel.live).toBe(false);
    expect(panel.address).toBe(blockedDomain);
    // No child web view is left over the panel.
    const views = await session.invoke("webview_list");
    expect(JSON.stringify(views.value)).not.toContain("morel-page-preview");
    harness.capture(join(OUT, "host-heatmap-blocked.png"));
  });
});
