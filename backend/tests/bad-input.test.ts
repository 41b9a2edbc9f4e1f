// Bad input of every kind gets a clear PostgREST-shaped error and leaves the database as it was.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startBackend, type BackendHandle } from "../../e2e/support/backend";
import { addEvents, addSite, client, signKey, snapshot, type RequestOptions } from "./support";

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
  await addEvents(backend, siteId, 3);
});

const enc = (s: string) => encodeURIComponent(s);
const realEvent = (extra: Record<string, unknown> = {}) => ({
  site_id: siteId,
  source: "real",
  type: "click",
  x: 0.1,
  y: 0.2,
  scroll_depth: null,
  page_url: "https://shop.example/",
  ...extra,
});

interface Case {
  method: string;
  path: () => string;
  opts?: () => RequestOptions;
  status: number;
  code: string | null;
  message?: string | RegExp;
}

const cases: Record<string, Case> = {
  "malformed JSON": { method: "POST", path: () => "/rest/v1/sites", opts: () => ({ rawBody: '{"name":' }), status: 400, code: "PGRST102", message: "Empty or invalid json" },
  "an empty body": { method: "POST", path: () => "/rest/v1/sites", opts: () => ({ rawBody: "" }), status: 400, code: "PGRST102" },
  "a batch whose rows have different keys": {
    method: "POST", path: () => "/rest/v1/events",
    opts: () => ({ key: backend.anonKey, body: [realEvent(), { site_id: siteId, source: "real" }] }),
    status: 400, code: "PGRST102", message: "All object keys must match",
  },
  "an unknown table": { method: "GET", path: () => "/rest/v1/sitez?select=*", status: 404, code: "PGRST205", message: "Could not find the table 'public.sitez' in the schema cache" },
  "an insert into an unknown table": { method: "POST", path: () => "/rest/v1/pg_authid", opts: () => ({ body: {} }), status: 404, code: "PGRST205" },
  "an unknown column in select": { method: "GET", path: () => "/rest/v1/sites?select=id,password", status: 400, code: "42703", message: "column sites.password does not exist" },
  "an unknown column in a filter": { method: "GET", path: () => "/rest/v1/sites?owner=eq.1", status: 400, code: "42703" },
  "an unknown column in order": { method: "GET", path: () => "/rest/v1/sites?order=owner.asc", status: 400, code: "42703" },
  "an unknown column in a body": { method: "POST", path: () => "/rest/v1/sites", opts: () => ({ body: { name: "A", domain: "a", owner: "x" } }), status: 400, code: "PGRST204", message: "Could not find the 'owner' column of 'sites' in the schema cache" },
  "an unknown column in columns=": { method: "POST", path: () => `/rest/v1/events?columns=${enc('"site_id","owner"')}`, opts: () => ({ body: [realEvent({ source: "test" })] }), status: 400, code: "PGRST204" },
  "an unsupported operator": { method: "GET", path: () => "/rest/v1/events?x=gt.0.5", status: 400, code: "PGRST127" },
  "an unknown operator": { method: "GET", path: () => "/rest/v1/events?x=noop.0", status: 400, code: "PGRST100" },
  "a logical filter": { method: "GET", path: () => `/rest/v1/sites?or=${enc("(name.eq.a,name.eq.b)")}`, status: 400, code: "PGRST127" },
  "an embedded resource": { method: "GET", path: () => `/rest/v1/sites?select=${enc("id,events(*)")}`, status: 400, code: "PGRST127" },
  "SQL in select": { method: "GET", path: () => `/rest/v1/sites?select=${enc("id;drop table public.sites")}`, status: 400, code: "PGRST100" },
  "SQL in a quoted select name": { method: "GET", path: () => `/rest/v1/sites?select=${enc('"id"; drop table public.sites; --"')}`, status: 400, code: "PGRST100" },
  "a quoted select name that is no column": { method: "GET", path: () => `/rest/v1/sites?select=${enc('"id from public.sites; drop table public.sites; --"')}`, status: 400, code: "42703" },
  "SQL in a filter column": { method: "GET", path: () => `/rest/v1/sites?${enc("id or true; drop table sites; --")}=eq.1`, status: 400, code: "42703" },
  "SQL in order": { method: "GET", path: () => `/rest/v1/sites?order=${enc("name;drop table public.sites")}`, status: 400, code: "PGRST100" },
  "a subquery in order": { method: "GET", path: () => `/rest/v1/sites?order=${enc("(select 1).desc")}`, status: 400, code: "PGRST127" },
  "SQL in an in list": { method: "GET", path: () => `/rest/v1/sites?id=in.${enc("(1) or true")}`, status: 400, code: "PGRST100" },
  "a delete with SQL in its id": { method: "DELETE", path: () => `/rest/v1/sites?id=eq.${enc("x' or '1'='1")}`, status: 400, code: "22P02" },
  "a non-UUID id": { method: "PATCH", path: () => "/rest/v1/sites?id=eq.abc", opts: () => ({ body: { name: "X" } }), status: 400, code: "22P02", message: 'invalid input syntax for type uuid: "abc"' },
  "an oversized body": { method: "POST", path: () => "/rest/v1/events", opts: () => ({ key: backend.anonKey, rawBody: `[${JSON.stringify(realEvent({ page_url: "x".repeat(1 << 20) }))}]` }), status: 413, code: "PGRST413" },
  "an update of every row": { method: "PATCH", path: () => "/rest/v1/sites", opts: () => ({ body: { name: "All" } }), status: 400, code: "21000", message: "UPDATE requires a WHERE clause" },
  "a delete of every row": { method: "DELETE", path: () => "/rest/v1/sites", status: 400, code: "21000", message: "DELETE requires a WHERE clause" },
  "a schema other than public": { method: "GET", path: () => "/rest/v1/sites?select=*", opts: () => ({ headers: { "Accept-Profile": "private" } }), status: 406, code: "PGRST106" },
  "an unsupported media type": { method: "GET", path: () => "/rest/v1/sites?select=*", opts: () => ({ headers: { Accept: "text/csv" } }), status: 406, code: "PGRST107" },
  "an upsert preference": { method: "POST", path: () => "/rest/v1/sites", opts: () => ({ body: { name: "A", domain: "a" }, headers: { Prefer: "resolution=merge-duplicates" } }), status: 400, code: "PGRST127" },
  "an unknown event type": { method: "POST", path: () => "/rest/v1/events", opts: () => ({ key: backend.anonKey, body: [realEvent({ type: "tap" })] }), status: 400, code: "23514" },
  "an infinite coordinate": { method: "POST", path: () => "/rest/v1/events", opts: () => ({ key: backend.anonKey, body: [realEvent({ x: "Infinity" })] }), status: 400, code: "23514" },
  "a text coordinate": { method: "POST", path: () => "/rest/v1/events", opts: () => ({ key: backend.anonKey, body: [realEvent({ y: "left" })] }), status: 400, code: "22P02" },
  "a page address over 2048 bytes": { method: "POST", path: () => "/rest/v1/events", opts: () => ({ key: backend.anonKey, body: [realEvent({ page_url: `https://shop.example/${"a".repeat(2048)}` })] }), status: 400, code: "23514" },
  "an event for a site that does not exist": { method: "POST", path: () => "/rest/v1/events", opts: () => ({ key: backend.anonKey, body: [realEvent({ site_id: "00000000-0000-4000-8000-000000000000" })] }), status: 409, code: "23503" },
  "a site without a domain": { method: "POST", path: () => "/rest/v1/sites", opts: () => ({ body: { name: "A", domain: null } }), status: 400, code: "23502" },
  "a good batch with one bad row": { method: "POST", path: () => "/rest/v1/events", opts: () => ({ key: backend.anonKey, body: [realEvent(), realEvent(), realEvent({ type: "tap" })] }), status: 400, code: "23514" },
  "a method outside the dialect": { method: "PUT", path: () => "/rest/v1/sites?id=eq.x", opts: () => ({ body: { name: "A" } }), status: 405, code: "PGRST127" },
};

const GET_SITES = { method: "GET", path: () => "/rest/v1/sites?select=*" } as const;
const expired = () => signKey({ role: "morel_app", exp: 1_000_000_000 }, backend.jwtSecret);
const unsigned = () =>
  `${Buffer.from('{"alg":"none","typ":"JWT"}').toString("base64url")}.${Buffer.from('{"role":"morel_app"}').toString("base64url")}.`;

// The gateway lets only the project's own API keys through in `apikey`, whatever the bearer.
const apikeys: Record<string, Case> = {
  "a missing key": { ...GET_SITES, opts: () => ({ key: null }), status: 401, code: null, message: "No API key found in request" },
  "the app token as apikey (a role token, no API key)": { ...GET_SITES, opts: () => ({ apikey: backend.appKey }), status: 401, code: null, message: "Invalid API key" },
  "the app token as ?apikey=": { method: "GET", path: () => `/rest/v1/sites?select=*&apikey=${backend.appKey}`, opts: () => ({ key: null, headers: { Authorization: `Bearer ${backend.appKey}` } }), status: 401, code: null, message: "Invalid API key" },
  "a correctly signed anon token that is not the project's anon key": { method: "POST", path: () => "/rest/v1/events", opts: () => ({ apikey: signKey({ role: "anon", iat: 1 }, backend.jwtSecret), key: backend.anonKey, body: [realEvent()] }), status: 401, code: null, message: "Invalid API key" },
  "a key signed with another secret": { ...GET_SITES, opts: () => ({ apikey: signKey({ role: "anon" }, "another-project-secret-0123456789abcdef") }), status: 401, code: null, message: "Invalid API key" },
  "an expired token": { ...GET_SITES, opts: () => ({ apikey: expired() }), status: 401, code: null, message: "Invalid API key" },
  "an unsigned token": { ...GET_SITES, opts: () => ({ apikey: unsigned() }), status: 401, code: null, message: "Invalid API key" },
  "a live data-key": { method: "POST", path: () => "/rest/v1/events", opts: () => ({ key: null, headers: { apikey: "mo_live_123" }, body: [realEvent()] }), status: 401, code: null, message: "Invalid API key" },
  "a secret key the project does not have": { ...GET_SITES, opts: () => ({ key: null, headers: { apikey: "sb_secret_0123456789abcdef" } }), status: 401, code: null, message: "Invalid API key" },
  "the publishable key with one character changed": { ...GET_SITES, opts: () => ({ key: null, headers: { apikey: `${backend.publishableKey.slice(0, -1)}~` } }), status: 401, code: null, message: "Invalid API key" },
};

// Behind a good apikey, PostgREST verifies the bearer token.
const bearers: Record<string, Case> = {
  "HS256 signed with another secret": { method: "DELETE", path: () => `/rest/v1/sites?id=eq.${siteId}`, opts: () => ({ key: signKey({ role: "morel_app" }, "x".repeat(40)) }), status: 401, code: "PGRST301" },
  "an expired token": { ...GET_SITES, opts: () => ({ key: expired() }), status: 401, code: "PGRST303", message: "JWT expired" },
  "an unsigned token": { ...GET_SITES, opts: () => ({ key: unsigned() }), status: 401, code: "PGRST301" },
  "a kid that matches no key": { ...GET_SITES, opts: () => ({ key: signKey({ role: "morel_app" }, backend.jwtSecret, { kid: "no-such-key" }) }), status: 401, code: "PGRST301", message: "No suitable key or wrong key type" },
  "an API key the project does not have": { ...GET_SITES, opts: () => ({ key: "sb_publishable_not-this-project" }), status: 401, code: "PGRST301", message: "Expected 3 parts in JWT; got 1" },
};

async function check(c: Case) {
  const before = await snapshot(backend);
  const a = await request(c.method, c.path(), c.opts?.());
  expect(a.status, a.text).toBe(c.status);
  expect(a.headers.get("content-type")).toBe("application/json; charset=utf-8");
  const body = a.json as Record<string, unknown>;
  if (c.code === null) {
    expect(body).not.toHaveProperty("code");
  } else {
    expect(Object.keys(body).sort()).toEqual(["code", "details", "hint", "message"]);
    expect(body.code).toBe(c.code);
    expect(a.headers.get("proxy-status")).toBe(`PostgREST; error=${c.code}`);
  }
  expect(typeof body.message).toBe("string");
  expect((body.message as string).length).toBeGreaterThan(0);
  if (typeof c.message === "string") expect(body.message).toBe(c.message);
  if (c.status === 401) expect(a.headers.get("www-authenticate")).toMatch(/^Bearer/);
  expect(await snapshot(backend)).toBe(before);
}

describe("bad requests", () => {
  it.each(Object.entries(cases))("%s", async (_name, c) => check(c));
});

describe("the gateway's apikey check", () => {
  it.each(Object.entries(apikeys))("%s", async (_name, c) => check(c));
});

describe("bearer tokens behind a good apikey", () => {
  it.each(Object.entries(bearers))("%s", async (_name, c) => check(c));
});

describe("what stays intact", () => {
  it("a filter value full of SQL is only ever a value", async () => {
    const a = await request("GET", `/rest/v1/sites?select=name&name=eq.${enc("x'; drop table public.sites; --")}`);
    expect(a.status).toBe(200);
    expect(a.json).toEqual([]);
    const b = await request("GET", `/rest/v1/sites?select=name&name=in.${enc('("a\\"b","); drop table public.sites; --")')}`);
    expect(b.status).toBe(200);
    expect(await backend.sql("select count(*)::int as n from public.sites")).toEqual([{ n: 1 }]);
  });

  it("an error on a HEAD request has the status and no body", async () => {
    const a = await request("HEAD", "/rest/v1/sitez?select=*", { headers: { Prefer: "count=exact" } });
    expect(a.status).toBe(404);
    expect(a.text).toBe("");
  });

  it("the request log holds no keys and no query values", async () => {
    await request("GET", `/rest/v1/sites?select=name&name=eq.private-value&apikey=${backend.anonKey}`, {
      key: null,
      headers: { Authorization: `Bearer ${backend.appKey}` },
    });
    // The line is written just after the answer goes out.
    await vi.waitFor(() => expect(backend.restLog()).toContain("GET /rest/v1/sites?select&name&apikey 200"));
    const log = backend.restLog();
    expect(log).not.toContain("private-value");
    expect(log).not.toContain(backend.appKey);
    expect(log).not.toContain(backend.appKey.split(".")[2]);
    expect(log).not.toContain(backend.anonKey.split(".")[2]);
  });
});
