// The tracker against the real local backend: PostgreSQL behind morel-rest, the ingest key
// in the page, the app key reading the rows back.
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startBackend, type BackendHandle } from "../support/backend";
import { page, startHarness, trackerTag, waitUntil, type TrackedRow, type TrackerHarness } from "./support";

const run = promisify(execFile);
const ROOT = new URL("../..", import.meta.url).pathname;

let backend: BackendHandle;
let h: TrackerHarness;
let publicDir: string;

beforeAll(async () => {
  publicDir = mkdtempSync(join(tmpdir(), "morel-published-"));
  backend = await startBackend({ publicDir });
  // The same command the local stack runs to publish its tracker copy and demo page.
  await run("node", ["scripts/build-tracker.mjs", "publish", "--url", backend.url, "--key", backend.anonKey, "--out", publicDir], {
    cwd: ROOT,
  });
  h = await startHarness();
});

afterAll(async () => {
  await h?.close();
  await backend?.stop();
  if (publicDir) rmSync(publicDir, { recursive: true, force: true });
});

async function createSite(name: string): Promise<string> {
  const [row] = await backend.sql<{ id: string }>(
    "insert into public.sites (name, domain) values ($1, 'example.test') returning id",
    [name],
  );
  return row.id;
}

/** Reads with `token` as the bearer beside the public key, as the app does. */
function readAs(token: string, siteId: string) {
  return fetch(
    `${backend.url}/rest/v1/events?select=site_id,source,type,x,y,scroll_depth,page_url,viewport_width&site_id=eq.${siteId}&order=id.asc`,
    { headers: { apikey: backend.anonKey, Authorization: `Bearer ${token}` } },
  );
}

async function rowsOf(siteId: string, atLeast: number): Promise<TrackedRow[]> {
  let rows: TrackedRow[] = [];
  await waitUntil(`${atLeast} rows of site ${siteId}`, async () => {
    const res = await readAs(backend.appKey, siteId);
    expect(res.status).toBe(200);
    rows = (await res.json()) as TrackedRow[];
    return rows.length >= atLeast;
  });
  return rows;
}

describe("the tracker and the local backend", () => {
  it("sends real batches from another origin with the ingest key; the app key reads them back", async () => {
    const siteId = await createSite("Cross-origin shop");
    h.serve(
      "/shop",
      page(
        '<div style="height:3000px">shop</div>' +
          trackerTag({
            "data-key": "mo_live_" + siteId.replace(/-/g, ""),
            "data-api-url": backend.url,
            "data-api-key": backend.anonKey,
          }),
      ),
    );
    const p = await h.open("/shop", { ingestUrl: backend.url });
    await p.page.mouse.click(250, 200);
    await p.page.clock.runFor(500);
    await p.scrollAndWait("window", 1100);
    await p.page.evaluate(() => history.pushState(null, "", "/shop/checkout"));
    await p.settled(1);
    await p.flushNow();
    await p.settled(2);

    const rows = await rowsOf(siteId, 6);
    const origin = new URL(p.page.url()).origin;
    expect(rows.map((row) => [row.type, row.x, row.y, row.scroll_depth, row.page_url])).toEqual([
      ["scroll", null, null, 0, `${origin}/shop`],
      ["scroll", null, null, 0, `${origin}/shop`],
      ["move", 0.25, 200 / 3000, 0, `${origin}/shop`],
      ["click", 0.25, 200 / 3000, 0, `${origin}/shop`],
      ["scroll", null, null, 50, `${origin}/shop`],
      ["scroll", null, null, 50, `${origin}/shop/checkout`],
    ]);
    for (const row of rows) expect(row).toMatchObject({ site_id: siteId, source: "real", viewport_width: 1000 });
    const [{ count }] = await backend.sql<{ count: string }>(
      "select count(*) from public.events where site_id = $1 and source = 'real'",
      [siteId],
    );
    expect(Number(count)).toBe(6);

    // The key that every visitor can read may add events but read none.
    const asVisitor = await readAs(backend.anonKey, siteId);
    expect(asVisitor.status === 200 ? await asVisitor.json() : []).toEqual([]);
    expect(p.errors).toEqual([]);
    await p.context.close();
  });

  it("a tag with the publishable key sends its batches as anon too", async () => {
    const siteId = await createSite("Publishable shop");
    h.serve(
      "/pub",
      page(
        '<div style="height:3000px">shop</div>' +
          trackerTag({
            "data-key": "mo_live_" + siteId.replace(/-/g, ""),
            "data-api-url": backend.url,
            "data-api-key": backend.publishableKey,
          }),
      ),
    );
    const p = await h.open("/pub", { ingestUrl: backend.url });
    await p.page.mouse.click(250, 200);
    await p.flushNow();
    await p.settled(1);
    const rows = await rowsOf(siteId, 1);
    expect(rows.filter((row) => row.type === "click")).toHaveLength(1);
    for (const row of rows) expect(row).toMatchObject({ site_id: siteId, source: "real" });
    expect(p.errors).toEqual([]);
    await p.context.close();
  });

  it("the published copy and the demo page on the backend record a visit", async () => {
    const siteId = await createSite("Demo");
    const published = await (await fetch(`${backend.url}/morel.js`)).text();
    expect(published).toContain(JSON.stringify(backend.anonKey));
    expect(published).toContain(JSON.stringify(backend.url));
    expect(published).not.toContain(backend.appKey);
    expect(published).not.toContain("__MOREL_API");

    const p = await h.open(`${backend.url}/demo/?site=${siteId.toUpperCase()}`, { ingestUrl: backend.url });
    await p.page.getByRole("button", { name: "Start free trial" }).click();
    await p.page.getByRole("link", { name: "Pricing" }).click();
    await p.settled(1);
    await p.flushNow();
    await p.settled(2);

    const rows = await rowsOf(siteId, 6);
    expect(rows.map((row) => [row.type, new URL(row.page_url).search])).toEqual([
      ["scroll", `?site=${siteId.toUpperCase()}`],
      ["scroll", `?site=${siteId.toUpperCase()}`],
      ["move", `?site=${siteId.toUpperCase()}`],
      ["click", `?site=${siteId.toUpperCase()}`],
      ["scroll", `?site=${siteId.toUpperCase()}&page=pricing`],
      // The link's own handler changed the address before the click reached the document.
      ["click", `?site=${siteId.toUpperCase()}&page=pricing`],
    ]);
    expect(await p.page.getByRole("status").textContent()).toContain(`Tracking site ${siteId}`);
    expect(p.errors).toEqual([]);
    await p.context.close();
  });

  it.each([
    ["without a site", ""],
    ["with a site that is not an id", "?site=%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E"],
  ])("the demo page %s explains what to add and loads no tracker", async (_, query) => {
    const p = await h.open(`${backend.url}/demo/${query}`, { ingestUrl: backend.url });
    expect(await p.page.getByRole("status").textContent()).toContain("Add the id of one of your sites");
    expect(await p.page.locator('script[src="/morel.js"]').count()).toBe(0);
    expect(await p.page.locator("img").count()).toBe(0);
    expect(p.errors).toEqual([]);
    await p.context.close();
  });
});
