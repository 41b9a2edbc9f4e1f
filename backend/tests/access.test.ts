// Who may do what, against the real database: the public keys (the legacy anon key or the
// publishable key, built into every published tracker copy, sent in both headers) may only
// add real events; the app token, sent as the bearer beside the public key, does the rest.
import { readFileSync } from "node:fs";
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
type Caller = Role | "publishable";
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

// A publishable key acts as anon: every anon row again with it.
type Row = [keyof typeof operations, Caller, number, boolean, string?];
const rows: Row[] = matrix.flatMap(([op, role, ...rest]): Row[] =>
  role === "anon" ? [[op, role, ...rest], [op, "publishable", ...rest]] : [[op, role, ...rest]],
);

describe("access rights", () => {
  it.each(rows)("%s as %s: %i", async (op, caller, status, changes, code = "42501") => {
    const o = operations[op];
    const before = await snapshot(backend);
    const key = { anon: backend.anonKey, publishable: backend.publishableKey, morel_app: backend.appKey }[caller];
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
    ["the login role itself", { role: "authenticator" }],
    ["a role name with SQL in it", { role: "anon'; reset role; --" }],
  ])("a correctly signed key with %s is refused as an invalid token", async (_name, claims) => {
    const key = signKey(claims, backend.jwtSecret);
    const before = await snapshot(backend);
    for (const o of [operations.readSites, operations.deleteSite, operations.insertTest]) {
      const a = await request(o.method, o.path(), { key, body: o.body?.() });
      expect(a.status, `${o.name}: ${a.text}`).toBe(401);
      expect((a.json as { code: string }).code).toBe("PGRST301");
    }
    expect(await snapshot(backend)).toBe(before);
  });

  it("a signed token without a role claim is anonymous", async () => {
    const key = signKey({ iss: "morel" }, backend.jwtSecret);
    expect((await request("GET", "/rest/v1/sites?select=*", { key })).status).toBe(401);
    expect((await request("POST", "/rest/v1/events", { key, body: event("real")() })).status).toBe(201);
  });

  it("the bearer token, not the apikey, decides the role", async () => {
    const readSites = (headers: Record<string, string>, query = "") =>
      request("GET", `/rest/v1/sites?select=name${query}`, { key: null, headers });
    const app = `Bearer ${backend.appKey}`;
    expect((await readSites({ apikey: backend.anonKey, Authorization: app })).status).toBe(200);
    expect((await readSites({ apikey: backend.publishableKey, Authorization: app })).status).toBe(200);
    expect((await readSites({ Authorization: app }, `&apikey=${backend.publishableKey}`)).status).toBe(200);
    // A public key alone, or as its own bearer, is anon.
    for (const headers of [
      { apikey: backend.anonKey } as Record<string, string>,
      { apikey: backend.publishableKey },
      { apikey: backend.publishableKey, Authorization: `Bearer ${backend.publishableKey}` },
      { apikey: backend.anonKey, Authorization: `Bearer ${backend.publishableKey}` },
    ]) {
      const a = await readSites(headers);
      expect(a.status, JSON.stringify(headers)).toBe(401);
      expect((a.json as { code: string }).code).toBe("42501");
    }
  });
});

describe("the server process", () => {
  it("runs as an unprivileged user whose password file holds only its own login", () => {
    const status = readFileSync(`/proc/${backend.pid}/status`, "utf8");
    if (process.getuid?.() === 0) {
      expect(Number(/^Uid:\s+(\d+)/m.exec(status)![1])).not.toBe(0);
      expect(/^Groups:(.*)$/m.exec(status)![1].trim().split(/\s+/)).not.toContain("0");
    }
    const env = readFileSync(`/proc/${backend.pid}/environ`, "utf8").split("\0");
    const passfile = env.find((e) => e.startsWith("PGPASSFILE="))!.slice("PGPASSFILE=".length);
    const logins = readFileSync(passfile, "utf8").trim().split("\n").map((l) => l.split(":")[3]);
    expect(logins).toEqual(["authenticator"]);
  });
});
