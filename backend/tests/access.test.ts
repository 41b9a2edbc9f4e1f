// Who may do what, against the real database: the anon key (built into every published
// tracker copy) may only add real events; the app key does the rest of what the app needs.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startBackend, type BackendHandle } from "../../e2e/support/backend";
import { addEvents, addSite, client, signKey, snapshot } from "./support";

let backend: BackendHandle;
let request: ReturnType<typeof client>;
let siteId: string;

beforeAll(async () => {
  backend = await startBackend();
  request = client(backend);
});

afterAll(async () => {
  await backend?.stop();
});

beforeEach(async () => {
  await backend.sql("delete from public.sites");
  siteId = await addSite(backend, "Shop", "shop.example");
  await addEvents(backend, siteId, 2);
});

type Role = "anon" | "morel_app";
interface Operation {
  name: string;
  method: string;
  path: () => string;
  body?: () => unknown;
  headers?: Record<string, string>;
}

const event = (source: string, extra: Record<string, unknown> = {}) => () => [
  { site_id: siteId, source, type: "click", x: 0.1, y: 0.2, scroll_depth: null, page_url: "https://shop.example/", ...extra },
];

const operations: Record<string, Operation> = {
  readSites: { name: "read sites", method: "GET", path: () => "/rest/v1/sites?select=*" },
  insertSite: { name: "insert a site", method: "POST", path: () => "/rest/v1/sites", body: () => ({ name: "New", domain: "new.example" }) },
  renameSite: { name: "rename a site", method: "PATCH", path: () => `/rest/v1/sites?id=eq.${siteId}`, body: () => ({ name: "Renamed" }) },
  changeDomain: { name: "change a site's domain", method: "PATCH", path: () => `/rest/v1/sites?id=eq.${siteId}`, body: () => ({ domain: "evil.example" }) },
  deleteSite: { name: "delete a site", method: "DELETE", path: () => `/rest/v1/sites?id=eq.${siteId}` },
  readEvents: { name: "read events", method: "GET", path: () => "/rest/v1/events?select=*" },
  countEvents: { name: "count events", method: "HEAD", path: () => "/rest/v1/events?select=*", headers: { Prefer: "count=exact" } },
  insertReal: { name: "insert a real event", method: "POST", path: () => "/rest/v1/events", body: event("real") },
  insertTest: { name: "insert a test event", method: "POST", path: () => "/rest/v1/events", body: event("test") },
  insertDated: { name: "insert an event with its own timestamp", method: "POST", path: () => "/rest/v1/events", body: event("real", { timestamp: "2020-01-01T00:00:00Z" }) },
  insertWithId: { name: "insert an event with its own id", method: "POST", path: () => "/rest/v1/events", body: event("test", { id: 999 }) },
  updateEvent: { name: "update an event", method: "PATCH", path: () => `/rest/v1/events?site_id=eq.${siteId}`, body: () => ({ type: "move" }) },
  deleteEvents: { name: "delete events", method: "DELETE", path: () => `/rest/v1/events?site_id=eq.${siteId}` },
};

// [operation, role, status, changes the database, error code when refused]
const matrix: [keyof typeof operations, Role, number, boolean, string?][] = [
  ["readSites", "anon", 401, false],
  ["readSites", "morel_app", 200, false],
  ["insertSite", "anon", 401, false],
  ["insertSite", "morel_app", 201, true],
  ["renameSite", "anon", 401, false],
  ["renameSite", "morel_app", 204, true],
  ["changeDomain", "anon", 401, false],
  ["changeDomain", "morel_app", 403, false],
  ["deleteSite", "anon", 401, false],
  ["deleteSite", "morel_app", 204, true],
  ["readEvents", "anon", 401, false],
  ["readEvents", "morel_app", 200, false],
  ["countEvents", "anon", 401, false],
  ["countEvents", "morel_app", 200, false],
  ["insertReal", "anon", 201, true],
  ["insertReal", "morel_app", 403, false],
  ["insertTest", "anon", 401, false],
  ["insertTest", "morel_app", 201, true],
  ["insertDated", "anon", 401, false],
  ["insertDated", "morel_app", 403, false],
  // The identity column refuses any id before rights are even looked at.
  ["insertWithId", "anon", 400, false, "428C9"],
  ["insertWithId", "morel_app", 400, false, "428C9"],
  ["updateEvent", "anon", 401, false],
  ["updateEvent", "morel_app", 403, false],
  ["deleteEvents", "anon", 401, false],
  ["deleteEvents", "morel_app", 403, false],
];

describe("access rights", () => {
  it.each(matrix)("%s as %s: %i", async (op, role, status, changes, code = "42501") => {
    const o = operations[op];
    const before = await snapshot(backend);
    const key = role === "anon" ? backend.anonKey : backend.appKey;
    const a = await request(o.method, o.path(), { key, body: o.body?.(), headers: o.headers });
    expect(a.status, a.text).toBe(status);
    if (status >= 400 && o.method !== "HEAD") {
      expect((a.json as { code: string }).code).toBe(code);
    }
    const after = await snapshot(backend);
    if (changes) expect(after).not.toBe(before);
    else expect(after).toBe(before);
  });

  it("a refused row in a batch refuses the whole batch", async () => {
    const before = await snapshot(backend);
    const rows = [...event("real")(), ...event("test")(), ...event("real")()];
    const a = await request("POST", "/rest/v1/events", { key: backend.anonKey, body: rows });
    expect(a.status).toBe(401);
    expect((a.json as { message: string }).message).toBe('new row violates row-level security policy for table "events"');
    expect(await snapshot(backend)).toBe(before);
  });

  it.each([
    ["a role the server may not switch to", { role: "postgres" }],
    ["a role that does not exist", { role: "nobody" }],
    ["Supabase's authenticated role", { role: "authenticated" }],
  ])("a correctly signed key with %s gets nothing", async (_name, claims) => {
    const key = signKey(claims, backend.jwtSecret);
    const before = await snapshot(backend);
    for (const o of [operations.readSites, operations.deleteSite, operations.insertTest]) {
      const a = await request(o.method, o.path(), { key, body: o.body?.() });
      expect(a.status, `${o.name}: ${a.text}`).toBeGreaterThanOrEqual(401);
      expect(a.status).toBeLessThan(500);
    }
    expect(await snapshot(backend)).toBe(before);
  });

  it("a signed token without a role claim is anonymous", async () => {
    const key = signKey({ iss: "morel" }, backend.jwtSecret);
    expect((await request("GET", "/rest/v1/sites?select=*", { key })).status).toBe(401);
    expect((await request("POST", "/rest/v1/events", { key, body: event("real")() })).status).toBe(201);
  });

  it("the bearer token, not the apikey, decides the role", async () => {
    const a = await request("GET", "/rest/v1/sites?select=name", {
      key: null,
      headers: { apikey: backend.anonKey, Authorization: `Bearer ${backend.appKey}` },
    });
    expect(a.status).toBe(200);
    const b = await request("GET", "/rest/v1/sites?select=name", {
      key: null,
      headers: { apikey: backend.appKey, Authorization: `Bearer ${backend.anonKey}` },
    });
    expect(b.status).toBe(401);
    // Without a bearer token the apikey's role applies; the key may also come as ?apikey=.
    const c = await request("GET", `/rest/v1/sites?select=name&apikey=${backend.appKey}`, { key: null });
    expect(c.status).toBe(200);
  });
});
