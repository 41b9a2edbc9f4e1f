// The app's repositories against the real local backend: morel-rest over a throwaway
// PostgreSQL cluster, reached with the app key (role morel_app) as the app reaches it.
// Real events are written the way the tracker writes them, with the public ingest key.

import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startBackend, type BackendHandle } from "../../e2e/support/backend";
import { isBackendError, resetBackendClient } from "../../ui/backend/client";
import {
  formatDateTime,
  getSiteHealth,
  listPageUrls,
  listSiteEvents,
  listSitesStatus,
  sendTestEvents,
} from "../../ui/backend/eventsRepository";
import { createSite, deleteSite, listSites, renameSite } from "../../ui/backend/sitesRepository";
import type { EventType, Site } from "../../ui/backend/types";

let backend: BackendHandle;

beforeAll(async () => {
  backend = await startBackend();
});

afterAll(async () => {
  resetBackendClient();
  await backend?.stop();
});

beforeEach(async () => {
  resetBackendClient({ supabaseUrl: backend.url, supabaseKey: backend.anonKey, appToken: backend.appKey });
  await backend.sql("delete from public.sites");
});

interface RealEvent {
  type: EventType;
  x?: number | null;
  y?: number | null;
  scroll_depth?: number | null;
  page_url?: string;
}

/** Posts real events as the tracker does: public key, every key in every row, no answer body. */
async function trackRealEvents(site: Site, events: RealEvent[]): Promise<void> {
  const rows = events.map((e) => ({
    site_id: site.id,
    source: "real",
    type: e.type,
    x: e.x ?? null,
    y: e.y ?? null,
    scroll_depth: e.scroll_depth ?? null,
    page_url: e.page_url ?? `https://${site.domain}/`,
  }));
  const answer = await fetch(`${backend.url}/rest/v1/events`, {
    method: "POST",
    headers: {
      "Content-Type": "application/json",
      apikey: backend.anonKey,
      Authorization: `Bearer ${backend.anonKey}`,
      Prefer: "return=minimal",
    },
    body: JSON.stringify(rows),
  });
  expect(answer.status, await answer.text()).toBe(201);
}

/** Real events with chosen timestamps, written directly (the tracker cannot set them). */
async function insertRealEventsAt(site: Site, events: (RealEvent & { timestamp: string })[]): Promise<void> {
  for (const e of events) {
    await backend.sql(
      `insert into public.events (site_id, source, type, x, y, scroll_depth, page_url, "timestamp")
       values ($1, 'real', $2, $3, $4, $5, $6, $7)`,
      [site.id, e.type, e.x ?? null, e.y ?? null, e.scroll_depth ?? null, e.page_url ?? `https://${site.domain}/`, e.timestamp],
    );
  }
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

describe("sites", () => {
  it("creates sites and lists them newest first", async () => {
    await expect(listSites()).resolves.toEqual([]);
    const first = await createSite("Acme", "acme.test");
    expect(first).toEqual({ id: expect.stringMatching(UUID), name: "Acme", domain: "acme.test", created_at: expect.any(String) });
    const second = await createSite("Beta", "beta.test");
    const third = await createSite("Gamma", "gamma.test");
    await expect(listSites()).resolves.toEqual([third, second, first]);
  });

  it("renames a site, and fails to rename one that is gone", async () => {
    const site = await createSite("Acme", "acme.test");
    const renamed = await renameSite(site.id, "  Acme Shop  ");
    expect(renamed).toEqual({ ...site, name: "Acme Shop" });
    await expect(listSites()).resolves.toEqual([renamed]);

    await deleteSite(site.id);
    const failure = await renameSite(site.id, "Ghost").catch((e: unknown) => e);
    expect(isBackendError(failure)).toBe(true);
    await expect(listSites()).resolves.toEqual([]);
  });

  it("deletes a site together with its events, leaving other sites alone", async () => {
    const doomed = await createSite("Acme", "acme.test");
    const kept = await createSite("Beta", "beta.test");
    await trackRealEvents(doomed, [{ type: "click", x: 0.1, y: 0.2 }]);
    await sendTestEvents(doomed.id, doomed.domain);
    await trackRealEvents(kept, [{ type: "click", x: 0.3, y: 0.4 }]);

    await deleteSite(doomed.id);
    await expect(listSites()).resolves.toEqual([kept]);
    const counts = await backend.sql<{ site_id: string; n: string }>(
      "select site_id::text, count(*)::text as n from public.events group by site_id",
    );
    expect(counts).toEqual([{ site_id: kept.id, n: "1" }]);
    // Deleting what is already gone is not an error.
    await expect(deleteSite(doomed.id)).resolves.toBeUndefined();
  });
});

describe("getSiteHealth", () => {
  const none = {
    totalEvents: 0,
    testEventCount: 0,
    clickCount: 0,
    lastEventAt: null,
    hasRealEvents: false,
    hasRealInteraction: false,
    hasMultipleRealClicks: false,
  };

  it.each<{ name: string; events: RealEvent[]; expected: Partial<typeof none> }>([
    { name: "no events", events: [], expected: {} },
    {
      name: "one real click",
      events: [{ type: "click", x: 0.5, y: 0.5, scroll_depth: 10 }],
      expected: { totalEvents: 1, clickCount: 1, hasRealEvents: true, hasRealInteraction: true },
    },
    {
      name: "real scrolls only",
      events: [{ type: "scroll", scroll_depth: 40 }, { type: "scroll", scroll_depth: 80 }],
      expected: { totalEvents: 2, hasRealEvents: true },
    },
    {
      name: "a real hover only",
      events: [{ type: "hover", x: 0.2, y: 0.3 }],
      expected: { totalEvents: 1, hasRealEvents: true, hasRealInteraction: true },
    },
    {
      name: "two real clicks and a move",
      events: [{ type: "click", x: 0.1, y: 0.1 }, { type: "move", x: 0.2, y: 0.2 }, { type: "click", x: 0.3, y: 0.3 }],
      expected: { totalEvents: 3, clickCount: 2, hasRealEvents: true, hasRealInteraction: true, hasMultipleRealClicks: true },
    },
  ])("$name", async ({ events, expected }) => {
    const site = await createSite("Acme", "acme.test");
    if (events.length > 0) await trackRealEvents(site, events);
    const health = await getSiteHealth(site.id);
    expect(health).toEqual({
      ...none,
      ...expected,
      lastEventAt: events.length > 0 ? expect.any(String) : null,
    });
    if (events.length === 0) expect(formatDateTime(health.lastEventAt)).toBe("—");
  });

  it("counts only its own site and gives the newest real event's time", async () => {
    const site = await createSite("Acme", "acme.test");
    const other = await createSite("Beta", "beta.test");
    await insertRealEventsAt(site, [
      { type: "click", x: 0.1, y: 0.1, timestamp: "2026-01-02T03:04:05.678Z" },
      { type: "scroll", scroll_depth: 50, timestamp: "2026-03-01T00:00:00Z" },
      { type: "move", x: 0.2, y: 0.2, timestamp: "2026-02-01T00:00:00Z" },
    ]);
    await trackRealEvents(other, [{ type: "click" }, { type: "click" }, { type: "click" }]);
    await sendTestEvents(other.id, other.domain);

    const health = await getSiteHealth(site.id);
    expect(health).toMatchObject({ totalEvents: 3, testEventCount: 0, clickCount: 1, hasMultipleRealClicks: false });
    expect(new Date(health.lastEventAt!).toISOString()).toBe("2026-03-01T00:00:00.000Z");
  });
});

describe("test events", () => {
  it("are counted but never listed", async () => {
    const site = await createSite("Acme", "acme.test");
    await sendTestEvents(site.id, "https://acme.test/");

    await expect(getSiteHealth(site.id)).resolves.toMatchObject({
      totalEvents: 0,
      testEventCount: 3,
      clickCount: 0,
      lastEventAt: null,
      hasRealEvents: false,
      hasRealInteraction: false,
    });
    await expect(listSiteEvents(site.id)).resolves.toEqual([]);
    await expect(listPageUrls(site.id)).resolves.toEqual([]);

    const stored = await backend.sql(
      `select source, type, x, y, scroll_depth, page_url from public.events where site_id = $1 order by id`,
      [site.id],
    );
    expect(stored).toEqual([
      { source: "test", type: "move", x: 0.42, y: 0.28, scroll_depth: null, page_url: "https://acme.test/" },
      { source: "test", type: "click", x: 0.58, y: 0.36, scroll_depth: null, page_url: "https://acme.test/" },
      { source: "test", type: "scroll", x: null, y: null, scroll_depth: 42, page_url: "https://acme.test/" },
    ]);
  });
});

describe("listing events", () => {
  const ODD_PAGE = "https://acme.test/a b?q=1&r=(2),3#frag";

  it("lists real events oldest first, of one page when asked, and the distinct pages sorted", async () => {
    const site = await createSite("Acme", "acme.test");
    await insertRealEventsAt(site, [
      { type: "click", x: 0.5, y: 0.25, scroll_depth: 12.5, page_url: "https://acme.test/b", timestamp: "2026-01-03T00:00:00Z" },
      { type: "scroll", scroll_depth: 60, page_url: ODD_PAGE, timestamp: "2026-01-01T00:00:00Z" },
      { type: "move", x: 0, y: 1, page_url: "https://acme.test/B", timestamp: "2026-01-02T00:00:00Z" },
      { type: "hover", x: 0.3, y: 0.4, page_url: ODD_PAGE, timestamp: "2026-01-04T00:00:00Z" },
    ]);
    await sendTestEvents(site.id, site.domain);

    const all = await listSiteEvents(site.id);
    expect(all.map((e) => [e.type, e.page_url])).toEqual([
      ["scroll", ODD_PAGE],
      ["move", "https://acme.test/B"],
      ["click", "https://acme.test/b"],
      ["hover", ODD_PAGE],
    ]);
    expect(all[2]).toEqual({
      id: expect.anything(),
      site_id: site.id,
      type: "click",
      source: "real",
      x: 0.5,
      y: 0.25,
      scroll_depth: 12.5,
      page_url: "https://acme.test/b",
      timestamp: expect.any(String),
    });
    expect(all[0]).toMatchObject({ x: null, y: null, scroll_depth: 60 });

    await expect(listPageUrls(site.id)).resolves.toEqual(["https://acme.test/B", ODD_PAGE, "https://acme.test/b"]);
  });

  it("lists the newest 5000 of a site with more, oldest first", async () => {
    const site = await createSite("Acme", "acme.test");
    await backend.sql(
      `insert into public.events (site_id, source, type, scroll_depth, page_url, "timestamp")
       select $1, 'real', 'scroll', n, 'https://acme.test/', timestamptz '2026-01-01' + n * interval '1 second'
       from generate_series(1, 5003) as n`,
      [site.id],
    );
    const listed = await listSiteEvents(site.id);
    expect(listed).toHaveLength(5000);
    expect([listed[0].scroll_depth, listed[4999].scroll_depth]).toEqual([4, 5003]);
  });
});

describe("listSitesStatus", () => {
  it("answers every site's health in one call, equal to each site's own, sites without events included", async () => {
    const acme = await createSite("Acme", "acme.test");
    const beta = await createSite("Beta", "beta.test");
    const empty = await createSite("Empty", "empty.test");
    await trackRealEvents(acme, [{ type: "click", x: 0.1, y: 0.1 }, { type: "click", x: 0.2, y: 0.2 }, { type: "scroll", scroll_depth: 5 }]);
    await trackRealEvents(beta, [{ type: "scroll", scroll_depth: 40 }]);
    await sendTestEvents(beta.id, beta.domain);

    const all = await listSitesStatus();
    expect([...all.keys()].sort()).toEqual([acme.id, beta.id, empty.id].sort());
    for (const site of [acme, beta, empty]) expect(all.get(site.id)).toEqual(await getSiteHealth(site.id));
    expect(all.get(acme.id)).toMatchObject({ totalEvents: 3, clickCount: 2, hasMultipleRealClicks: true });
    expect(all.get(beta.id)).toMatchObject({ totalEvents: 1, testEventCount: 3, hasRealInteraction: false });
    expect(all.get(empty.id)).toMatchObject({ totalEvents: 0, lastEventAt: null, hasRealEvents: false });
  });
});
