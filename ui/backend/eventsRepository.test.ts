import { describe, expect, it } from "vitest";
import {
  formatDateTime,
  getSiteHealth,
  listPageUrls,
  listSiteEvents,
  sendTestEvents,
  testPageUrl,
} from "./eventsRepository";
import { BackendError, type TrackedEvent } from "./types";
import { BACKEND_URL, READ_HEADERS, WRITE_HEADERS, commonHeaders, stubBackend, type Answer } from "../testing/wireStub";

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
  const base = `${EVENTS}?${EVENT_SELECT}&site_id=eq.${ID}&source=eq.real&order=timestamp.asc&limit=5000`;

  it.each([
    { page: undefined, url: base },
    { page: "", url: base },
    { page: null, url: base },
    // The page filter comes last and is form-encoded: blank as +, reserved characters escaped.
    {
      page: "https://example.com/a b?q=1&r=2#frag",
      url: `${base}&page_url=eq.https%3A%2F%2Fexample.com%2Fa+b%3Fq%3D1%26r%3D2%23frag`,
    },
  ])("page $page", async ({ page, url }) => {
    const { requests } = stubBackend([{ body: [CLICK] }]);
    await expect(listSiteEvents(ID, page)).resolves.toEqual([CLICK]);
    expect(requests).toEqual([{ method: "GET", url, headers: commonHeaders(READ_HEADERS), body: undefined }]);
  });

  it("gives an empty list for an empty body", async () => {
    stubBackend([{ body: "" }]);
    await expect(listSiteEvents(ID)).resolves.toEqual([]);
  });
});

describe("listPageUrls", () => {
  it("asks for the page column of real rows, with no order and no limit", async () => {
    const { requests } = stubBackend([{ body: [] }]);
    await expect(listPageUrls(ID)).resolves.toEqual([]);
    expect(requests).toEqual([
      {
        method: "GET",
        url: `${EVENTS}?select=page_url&site_id=eq.${ID}&source=eq.real`,
        headers: commonHeaders(READ_HEADERS),
        body: undefined,
      },
    ]);
  });

  it("returns each address once, ordered by code units (upper case first)", async () => {
    const rows = ["https://a.test/b", "https://a.test/B", "https://a.test/b", "https://a.test/ä", "https://a.test/a"];
    stubBackend([{ body: rows.map((page_url) => ({ page_url })) }]);
    await expect(listPageUrls(ID)).resolves.toEqual([
      "https://a.test/B",
      "https://a.test/a",
      "https://a.test/b",
      "https://a.test/ä",
    ]);
  });
});

describe("getSiteHealth", () => {
  const head = (filters: string) => ({
    method: "HEAD",
    url: `${EVENTS}?select=*&site_id=eq.${ID}&${filters}`,
    headers: commonHeaders({ ...READ_HEADERS, prefer: "count=exact" }),
    body: undefined,
  });
  const WIRE = [
    head("source=eq.real"),
    head("source=eq.test"),
    head("source=eq.real&type=eq.click"),
    head("source=eq.real&type=in.%28click%2Cmove%2Chover%29"),
    {
      method: "GET",
      url: `${EVENTS}?select=timestamp&site_id=eq.${ID}&source=eq.real&order=timestamp.desc&limit=1`,
      headers: commonHeaders(READ_HEADERS),
      body: undefined,
    },
  ];
  const counted = (range: string): Answer => ({ status: 200, headers: { "content-range": range } });

  it("sends its five requests in order and reads counts from Content-Range", async () => {
    const { requests } = stubBackend([
      { status: 206, headers: { "content-range": "0-999/1500" } },
      counted("*/3"),
      counted("0-1/2"),
      counted("0-3/4"),
      { body: [{ timestamp: "2026-12-02T08:30:00+00:00" }] },
    ]);
    await expect(getSiteHealth(ID)).resolves.toEqual({
      totalEvents: 1500,
      testEventCount: 3,
      clickCount: 2,
      lastEventAt: "2026-12-02T08:30:00+00:00",
      hasRealEvents: true,
      hasRealInteraction: true,
      hasMultipleRealClicks: true,
    });
    expect(requests).toEqual(WIRE);
  });

  it.each([
    {
      name: "a site without events",
      ranges: ["*/0", "*/0", "*/0", "*/0"],
      latest: [],
      health: { totalEvents: 0, testEventCount: 0, clickCount: 0, lastEventAt: null },
      flags: [false, false, false],
    },
    {
      name: "one real click",
      ranges: ["0-0/1", "*/0", "0-0/1", "0-0/1"],
      latest: [{ timestamp: "t1" }],
      health: { totalEvents: 1, testEventCount: 0, clickCount: 1, lastEventAt: "t1" },
      flags: [true, true, false],
    },
    {
      name: "real scrolls only",
      ranges: ["0-4/5", "*/0", "*/0", "*/0"],
      latest: [{ timestamp: "t2" }],
      health: { totalEvents: 5, testEventCount: 0, clickCount: 0, lastEventAt: "t2" },
      flags: [true, false, false],
    },
    {
      name: "test events only",
      ranges: ["*/0", "0-2/3", "*/0", "*/0"],
      latest: [],
      health: { totalEvents: 0, testEventCount: 3, clickCount: 0, lastEventAt: null },
      flags: [false, false, false],
    },
    {
      // Without a total after the "/" (or without the header) a count is taken as 0.
      name: "answers that carry no count",
      ranges: ["0-4/*", "", "*/*", "*/0"],
      latest: [],
      health: { totalEvents: 0, testEventCount: 0, clickCount: 0, lastEventAt: null },
      flags: [false, false, false],
    },
  ])("$name", async ({ ranges, latest, health, flags }) => {
    stubBackend([...ranges.map((r) => (r ? counted(r) : { status: 200 })), { body: latest }]);
    const [hasRealEvents, hasRealInteraction, hasMultipleRealClicks] = flags;
    await expect(getSiteHealth(ID)).resolves.toEqual({
      ...health,
      hasRealEvents,
      hasRealInteraction,
      hasMultipleRealClicks,
    });
  });

  it.each([1, 2, 3, 4, 5])("stops at a failure of request %i and sends nothing after it", async (failing) => {
    const { requests } = stubBackend((_request, index) =>
      index + 1 === failing ? { status: 401, body: { message: "denied", code: "42501" } } : counted("*/0"),
    );
    const failure = await getSiteHealth(ID).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(BackendError);
    expect(requests).toEqual(WIRE.slice(0, failing));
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
