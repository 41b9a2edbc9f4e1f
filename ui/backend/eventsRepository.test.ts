import { describe, expect, it } from "vitest";
import {
  formatDateTime,
  getSiteHealth,
  heatmapCounts,
  listPageUrls,
  listSiteEvents,
  listSitesStatus,
  sendTestEvents,
  testPageUrl,
} from "./eventsRepository";
import { BackendError, type TrackedEvent } from "./types";
import { BACKEND_URL, READ_HEADERS, WRITE_HEADERS, commonHeaders, stubBackend } from "../testing/wireStub";

const ID = "0b7c3a52-9f1e-4c7a-8d2b-5e6f7a8b9c0d";
const EVENTS = `${BACKEND_URL}/rest/v1/events`;
const EVENT_SELECT = "select=id%2Csite_id%2Ctype%2Csource%2Cx%2Cy%2Cscroll_depth%2Cpage_url%2Ctimestamp";

const CLICK: TrackedEvent = {
  id: 7,
  site_id: ID,
  type: "click",
  source: "real",
  x: 0.5,
  y: 0.25,
  scroll_depth: 30,
  page_url: "https://acme.test/",
  timestamp: "2026-12-01T10:00:00+00:00",
};

describe("listSiteEvents", () => {
  it("asks for the newest 5000 real events and gives them oldest first", async () => {
    const older = { ...CLICK, id: 6, timestamp: "2026-12-01T09:00:00+00:00" };
    const { requests } = stubBackend([{ body: [CLICK, older] }]);
    await expect(listSiteEvents(ID)).resolves.toEqual([older, CLICK]);
    expect(requests).toEqual([
      {
        method: "GET",
        url: `${EVENTS}?${EVENT_SELECT}&site_id=eq.${ID}&source=eq.real&order=timestamp.desc&limit=5000`,
        headers: commonHeaders(READ_HEADERS),
        body: undefined,
      },
    ]);
  });

  it("gives an empty list for an empty body", async () => {
    stubBackend([{ body: "" }]);
    await expect(listSiteEvents(ID)).resolves.toEqual([]);
  });
});

/**
 * A call of the database function `name` with its named arguments as the query (the app's
 * functions only read, so they go as GET, which the client retries like any read).
 */
const rpcCall = (name: string, query = "") => ({
  method: "GET",
  url: `${BACKEND_URL}/rest/v1/rpc/${name}${query ? `?${query}` : ""}`,
  headers: commonHeaders(READ_HEADERS),
  body: undefined,
});

describe("heatmapCounts", () => {
  const COUNTS = { events: 4, max_scroll_depth: 87.5, cells: [[31, 0, 0, 0, 1], [1026, 2, 1, 0, 0]], click_order: [1026] };

  it.each([
    { page: null, period: "all", device: "all", args: `site_id=${ID}&period=all&device=all` },
    { page: "", period: "24h", device: "phone", args: `site_id=${ID}&period=24h&device=phone` },
    {
      page: "https://acme.test/a b?q=1#x",
      period: "30d",
      device: "desktop",
      args: `site_id=${ID}&page_url=https%3A%2F%2Facme.test%2Fa+b%3Fq%3D1%23x&period=30d&device=desktop`,
    },
  ] as const)("page $page, $period, $device: one call with the named arguments", async ({ page, period, device, args }) => {
    const { requests } = stubBackend([{ body: COUNTS }]);
    await expect(heatmapCounts(ID, page, period, device)).resolves.toEqual(COUNTS);
    expect(requests).toEqual([rpcCall("heatmap_counts", args)]);
  });

  it("takes an empty answer as no events", async () => {
    stubBackend([{ body: "null" }]);
    await expect(heatmapCounts(ID, null, "all", "all")).resolves.toEqual({ events: 0, max_scroll_depth: 0, cells: [], click_order: [] });
  });

  it("fails with the backend's error for a refused argument", async () => {
    stubBackend([{ status: 400, body: { code: "22023", message: "period must be all, 30d, 7d or 24h", details: null, hint: null } }]);
    const failure = await heatmapCounts(ID, null, "all", "all").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(BackendError);
    expect(failure).toMatchObject({ code: "22023" });
  });
});

describe("listPageUrls", () => {
  it("asks the database for every page of the site's real events, in one call", async () => {
    const { requests } = stubBackend([{ body: [] }]);
    await expect(listPageUrls(ID)).resolves.toEqual([]);
    expect(requests).toEqual([rpcCall("heatmap_pages", `site_id=${ID}`)]);
  });

  it("returns each address once, ordered by code units (upper case first)", async () => {
    stubBackend([{ body: ["https://a.test/b", "https://a.test/B", "https://a.test/b", "https://a.test/ä", "https://a.test/a"] }]);
    await expect(listPageUrls(ID)).resolves.toEqual([
      "https://a.test/B",
      "https://a.test/a",
      "https://a.test/b",
      "https://a.test/ä",
    ]);
  });
});

describe("getSiteHealth and listSitesStatus", () => {
  const counts = (total: number, test: number, clicks: number, interactions: number, last: string | null) => ({
    total_events: total,
    test_event_count: test,
    click_count: clicks,
    interaction_count: interactions,
    last_event_at: last,
  });

  // Each case: the database's counts → the fields and flags of the health.
  const CASES = [
    {
      name: "a site without events",
      answer: counts(0, 0, 0, 0, null),
      health: { totalEvents: 0, testEventCount: 0, clickCount: 0, lastEventAt: null },
      flags: [false, false, false],
    },
    {
      name: "one real click",
      answer: counts(1, 0, 1, 1, "2026-12-02T08:30:00+00:00"),
      health: { totalEvents: 1, testEventCount: 0, clickCount: 1, lastEventAt: "2026-12-02T08:30:00+00:00" },
      flags: [true, true, false],
    },
    {
      name: "real scrolls only",
      answer: counts(5, 0, 0, 0, "t2"),
      health: { totalEvents: 5, testEventCount: 0, clickCount: 0, lastEventAt: "t2" },
      flags: [true, false, false],
    },
    {
      name: "test events only",
      answer: counts(0, 3, 0, 0, null),
      health: { totalEvents: 0, testEventCount: 3, clickCount: 0, lastEventAt: null },
      flags: [false, false, false],
    },
    {
      name: "many events",
      answer: counts(1500, 3, 2, 4, "t3"),
      health: { totalEvents: 1500, testEventCount: 3, clickCount: 2, lastEventAt: "t3" },
      flags: [true, true, true],
    },
    {
      // A count the answer does not carry is 0.
      name: "an answer that carries no counts",
      answer: {},
      health: { totalEvents: 0, testEventCount: 0, clickCount: 0, lastEventAt: null },
      flags: [false, false, false],
    },
  ];
  const expected = ({ health, flags: [hasRealEvents, hasRealInteraction, hasMultipleRealClicks] }: (typeof CASES)[number]) => ({
    ...health,
    hasRealEvents,
    hasRealInteraction,
    hasMultipleRealClicks,
  });

  it.each(CASES)("getSiteHealth: $name, from one call", async (entry) => {
    const { requests } = stubBackend([{ body: entry.answer }]);
    await expect(getSiteHealth(ID)).resolves.toEqual(expected(entry));
    expect(requests).toEqual([rpcCall("site_health", `site_id=${ID}`)]);
  });

  it("listSitesStatus: every site's health from one call, keyed by site id", async () => {
    const rows = CASES.map((entry, index) => ({ site_id: `site-${index}`, ...entry.answer }));
    const { requests } = stubBackend([{ body: rows }]);
    const all = await listSitesStatus();
    expect([...all]).toEqual(CASES.map((entry, index) => [`site-${index}`, expected(entry)]));
    expect(requests).toEqual([rpcCall("sites_status")]);
  });

  it("fails as a whole when the call fails", async () => {
    stubBackend([{ status: 401, body: { message: "denied", code: "42501" } }, { status: 401, body: { message: "denied", code: "42501" } }]);
    await expect(getSiteHealth(ID)).rejects.toBeInstanceOf(BackendError);
    await expect(listSitesStatus()).rejects.toBeInstanceOf(BackendError);
  });
});

describe("sendTestEvents", () => {
  it("inserts the three test rows in one POST with the column list and no Prefer", async () => {
    const { requests } = stubBackend([{ status: 201 }]);
    await expect(sendTestEvents(ID, "acme.test")).resolves.toBeUndefined();
    const page = "https://acme.test/";
    const rows = [
      `{"site_id":"${ID}","source":"test","type":"move","x":0.42,"y":0.28,"scroll_depth":null,"page_url":"${page}"}`,
      `{"site_id":"${ID}","source":"test","type":"click","x":0.58,"y":0.36,"scroll_depth":null,"page_url":"${page}"}`,
      `{"site_id":"${ID}","source":"test","type":"scroll","x":null,"y":null,"scroll_depth":42,"page_url":"${page}"}`,
    ];
    expect(requests).toEqual([
      {
        method: "POST",
        url:
          `${EVENTS}?columns=%22site_id%22%2C%22source%22%2C%22type%22%2C%22x%22%2C%22y%22` +
          "%2C%22scroll_depth%22%2C%22page_url%22",
        headers: commonHeaders(WRITE_HEADERS),
        body: `[${rows.join(",")}]`,
      },
    ]);
  });

  it.each([
    ["acme.test", "https://acme.test/"],
    ["https://acme.test/", "https://acme.test/"],
    ["http://acme.test", "https://acme.test/"],
    ["acme.test/shop/", "https://acme.test/shop/"],
    // Only the lower-case scheme is stripped, and only one trailing slash.
    ["HTTPS://acme.test", "https://HTTPS://acme.test/"],
    ["acme.test//", "https://acme.test//"],
  ])("builds the test page of %j as %j", (domain, page) => {
    expect(testPageUrl(domain)).toBe(page);
  });
});

describe("formatDateTime", () => {
  it.each([undefined, null, ""])("shows %j as an em dash", (value) => {
    expect(formatDateTime(value)).toBe("—");
  });

  it("renders a date-time in the locale's medium date and short time", () => {
    const value = "2026-03-04T05:06:00Z";
    const expected = new Date(value).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
    expect(formatDateTime(value)).toBe(expected);
  });
});
