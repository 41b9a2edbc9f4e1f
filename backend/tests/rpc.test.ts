// Functions called as PostgREST calls them (POST /rest/v1/rpc/<name> with a JSON object of
// named arguments), against the real database. The fixture's functions are made after
// morel-rest has read the catalogue, so every call here also proves that a function created
// while the server runs is found (a call that matches nothing reads the catalogue again, at
// most once a second).
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startBackend, type BackendHandle } from "../../e2e/support/backend";
import { client, supabaseClient } from "./support";

let backend: BackendHandle;
let request: ReturnType<typeof client>;

const SITE = "6f1c1c3e-0000-4000-8000-000000000001";

// Each function: only the app's role may execute it, as the app's own functions are set up.
const FIXTURE = `
create table public.rpc_log (note text);
grant select, insert on public.rpc_log to morel_app;

create function public.rpc_echo(site_id uuid, label text default 'none', n integer default 7, payload jsonb default null)
returns json language sql stable
as $$ select json_build_object('site_id', site_id, 'label', label, 'n', n, 'payload', payload) $$;

create function public.rpc_add(a integer, b integer) returns integer language sql immutable
as $$ select a + b $$;

create function public.rpc_squares(n integer) returns table (i integer, square integer) language sql stable
as $$ select g, g * g from generate_series(1, n) g $$;

create function public.rpc_words() returns setof text language sql stable
as $$ values ('b'), ('a') $$;

create function public.rpc_period(period text default 'all') returns json language plpgsql stable as $$
begin
  if period not in ('all', '30d', '7d', '24h') then
    raise exception using errcode = '22023', message = 'period must be all, 30d, 7d or 24h',
      detail = format('got %s', period), hint = 'leave it out for all';
  end if;
  return json_build_object('period', period);
end $$;

create function public.rpc_write(note text) returns void language sql volatile
as $$ insert into public.rpc_log values (note) $$;

-- Declared STABLE, yet it writes through a VOLATILE one (which PostgreSQL allows): only the
-- read-only transaction stops it.
create function public.rpc_sneaky(note text) returns integer language plpgsql stable as $$
begin
  perform public.rpc_write(note);
  return 1;
end $$;

create function public.rpc_write_then_fail(note text) returns void language plpgsql volatile as $$
begin
  insert into public.rpc_log values (note);
  raise exception 'refused after writing %', note;
end $$;

create function public."rpc odd ""name"""("a""b" text) returns text language sql immutable
as $$ select 'got ' || $1 $$;

do $$
declare f regprocedure;
begin
  for f in select p.oid::regprocedure from pg_proc p where p.pronamespace = 'public'::regnamespace and p.proname like 'rpc%' loop
    execute format('revoke execute on function %s from public', f);
    execute format('grant execute on function %s to morel_app', f);
  end loop;
end $$;
`;

beforeAll(async () => {
  backend = await startBackend();
  request = client(backend);
  // Read the catalogue before the fixture exists.
  expect((await request("POST", "/rest/v1/rpc/rpc_add", { body: { a: 1, b: 2 } })).status).toBe(404);
  await backend.sql(FIXTURE);
  // The miss above just read the catalogue; the next re-read is allowed a second later.
  await new Promise((resolve) => setTimeout(resolve, 1100));
});

afterAll(async () => {
  await backend?.stop();
});

const call = (name: string, body?: unknown, opts: Parameters<typeof request>[2] = {}) =>
  request("POST", `/rest/v1/rpc/${name}`, { body, ...opts });

const notes = async () => (await backend.sql<{ note: string }>("select note from public.rpc_log order by note")).map((r) => r.note);

describe("arguments and results", () => {
  it.each([
    ["only the required argument: the others take their defaults", { site_id: SITE }, { site_id: SITE, label: "none", n: 7, payload: null }],
    ["every argument, a nested object as jsonb", { site_id: SITE, label: "x'); drop table public.sites; --", n: 3, payload: { a: [1, { b: null }] } },
      { site_id: SITE, label: "x'); drop table public.sites; --", n: 3, payload: { a: [1, { b: null }] } }],
    ["a JSON null is SQL NULL, not the default", { site_id: SITE, label: null, n: null }, { site_id: SITE, label: null, n: null, payload: null }],
    ["a number given as text and a string payload", { site_id: SITE, n: "12", payload: "plain" }, { site_id: SITE, label: "none", n: 12, payload: "plain" }],
  ])("%s", async (_name, body, expected) => {
    const res = await call("rpc_echo", body);
    expect(res.status).toBe(200);
    expect(res.headers.get("content-type")).toBe("application/json; charset=utf-8");
    expect(res.json).toEqual(expected);
  });

  it.each([
    ["a scalar is its JSON rendering", "rpc_add", { a: 2, b: 40 }, "42"],
    ["a table is an array of objects", "rpc_squares", { n: 3 }, '[{"i":1,"square":1},{"i":2,"square":4},{"i":3,"square":9}]'],
    ["an empty set is an empty array", "rpc_squares", { n: 0 }, "[]"],
    ["a set of scalars is an array of them", "rpc_words", {}, '["b","a"]'],
    ["no body is no arguments", "rpc_words", undefined, '["b","a"]'],
    ["names are matched exactly and quoted", 'rpc%20odd%20%22name%22', { 'a"b': "it" }, '"got it"'],
  ])("%s", async (_name, fn, body, text) => {
    const res = await call(fn, body);
    expect(res.status).toBe(200);
    expect(res.text).toBe(text);
  });

  it("a void function answers 204 without a body", async () => {
    const res = await call("rpc_write", { note: "kept" });
    expect(res.status).toBe(204);
    expect(res.text).toBe("");
    expect(await notes()).toContain("kept");
  });
});

describe("refusals", () => {
  it.each([
    ["an unknown function", "rpc_nope", { a: 1 }, "Could not find the function public.rpc_nope(a) in the schema cache",
      "Searched for the function public.rpc_nope with parameter a or with a single unnamed json/jsonb parameter, but no matches were found in the schema cache.", null],
    ["an unknown argument", "rpc_add", { a: 1, b: 2, c: 3 }, "Could not find the function public.rpc_add(a, b, c) in the schema cache",
      "Searched for the function public.rpc_add with parameters a, b, c or with a single unnamed json/jsonb parameter, but no matches were found in the schema cache.",
      "Perhaps you meant to call the function public.rpc_add(a, b)"],
    ["a missing argument without a default", "rpc_add", {}, "Could not find the function public.rpc_add without parameters in the schema cache",
      "Searched for the function public.rpc_add without parameters or with a single unnamed json/jsonb parameter, but no matches were found in the schema cache.",
      "Perhaps you meant to call the function public.rpc_add(a, b)"],
    ["SQL in the function's name", "rpc_add(1,2);drop%20table%20public.sites;--", { a: 1, b: 2 },
      "Could not find the function public.rpc_add(1,2);drop table public.sites;--(a, b) in the schema cache", expect.any(String), null],
    ["SQL in an argument's name", "rpc_add", { a: 1, 'b" := 2); drop table public.sites; --': 2 },
      'Could not find the function public.rpc_add(a, b" := 2); drop table public.sites; --) in the schema cache', expect.any(String), expect.any(String)],
  ])("%s: 404 PGRST202", async (_name, fn, body, message, details, hint) => {
    const res = await call(fn, body);
    expect(res.status).toBe(404);
    expect(res.json).toEqual({ code: "PGRST202", message, details, hint });
    expect(await backend.sql("select 1 from public.sites limit 1")).toBeDefined();
  });

  it.each([
    ["a raised error keeps its code, message, details and hint", "rpc_period", { period: "1y" }, 400,
      { code: "22023", message: "period must be all, 30d, 7d or 24h", details: "got 1y", hint: "leave it out for all" }],
    ["a value its parameter's type refuses", "rpc_echo", { site_id: "not-a-uuid" }, 400,
      { code: "22P02", message: 'invalid input syntax for type uuid: "not-a-uuid"', details: null, hint: null }],
    ["a STABLE function that writes", "rpc_sneaky", { note: "sneaky" }, 405,
      { code: "25006", message: "cannot execute INSERT in a read-only transaction", details: null, hint: null }],
    ["a function that fails after writing", "rpc_write_then_fail", { note: "undone" }, 400,
      { code: "P0001", message: "refused after writing undone", details: null, hint: null }],
  ])("%s", async (_name, fn, body, status, error) => {
    const res = await call(fn, body);
    expect(res.status).toBe(status);
    expect(res.json).toEqual(error);
    expect(await notes()).not.toContain((body as { note?: string }).note ?? "-");
  });

  it.each([
    ["a JSON array", "[{\"a\":1}]", 400, "PGRST127"],
    ["a JSON scalar", "3", 400, "PGRST102"],
    ["malformed JSON", "{\"a\":", 400, "PGRST102"],
    ["a NUL character in a text argument", '{"site_id":"' + SITE + '","label":"a\\u0000b"}', 400, "22P05"],
  ])("a body that is %s", async (_name, rawBody, status, code) => {
    const res = await request("POST", "/rest/v1/rpc/rpc_echo", { rawBody });
    expect(res.status).toBe(status);
    expect((res.json as { code: string }).code).toBe(code);
  });

  it.each([
    ["PATCH on a function that only reads", "PATCH", "rpc_words", 405, "PGRST101"],
    ["HEAD on a function that only reads", "HEAD", "rpc_words", 405, null],
    ["GET on a function that may write", "GET", "rpc_write?note=by-get", 405, "PGRST101"],
    ["GET with an argument given twice", "GET", "rpc_add?a=1&a=2&b=3", 400, "PGRST100"],
    ["GET with an argument the function lacks", "GET", "rpc_add?a=1&b=2&c=3", 404, "PGRST202"],
  ])("%s: %i", async (_name, method, path, status, code) => {
    const res = await request(method, `/rest/v1/rpc/${path}`);
    expect(res.status).toBe(status);
    if (code) expect((res.json as { code: string }).code).toBe(code);
    expect(await notes()).not.toContain("by-get");
  });

  it("query parameters that would shape the result are refused, not ignored", async () => {
    const res = await request("POST", "/rest/v1/rpc/rpc_squares?i=eq.2", { body: { n: 3 } });
    expect(res.status).toBe(400);
    expect((res.json as { code: string }).code).toBe("PGRST127");
  });
});

describe("GET, for functions that only read (so that clients may retry them)", () => {
  it.each([
    ["the query's parameters are the named arguments, text cast to each type", "rpc_echo?site_id=" + SITE + "&n=3&label=a%26b%3Dc",
      { site_id: SITE, label: "a&b=c", n: 3, payload: null }],
    ["a parameter left out takes its default", "rpc_echo?site_id=" + SITE, { site_id: SITE, label: "none", n: 7, payload: null }],
    ["a set-returning function", "rpc_squares?n=2", [{ i: 1, square: 1 }, { i: 2, square: 4 }]],
  ])("%s", async (_name, path, expected) => {
    const res = await request("GET", `/rest/v1/rpc/${path}`);
    expect(res.status).toBe(200);
    expect(res.json).toEqual(expected);
  });

  it("the key may come as ?apikey= as at the gateway", async () => {
    const res = await fetch(`${backend.url}/rest/v1/rpc/rpc_add?a=2&b=3&apikey=${encodeURIComponent(backend.publishableKey)}`, {
      headers: { Authorization: `Bearer ${backend.appKey}` },
    });
    expect(res.status).toBe(200);
    expect(await res.json()).toBe(5);
  });

  it("a value the type refuses is the database's 400", async () => {
    const res = await request("GET", "/rest/v1/rpc/rpc_add?a=one&b=2");
    expect(res.status).toBe(400);
    expect((res.json as { code: string }).code).toBe("22P02");
  });
});

describe("who may call", () => {
  it.each([
    ["the legacy anon key", () => backend.anonKey, 401],
    ["the publishable key", () => backend.publishableKey, 401],
    ["the app token", () => backend.appKey, 200],
  ])("%s", async (_name, key, status) => {
    const res = await call("rpc_add", { a: 1, b: 1 }, { key: key() });
    expect(res.status).toBe(status);
    if (status !== 200) {
      expect(res.json).toEqual({ code: "42501", message: "permission denied for function rpc_add", details: null, hint: null });
      expect(res.headers.get("www-authenticate")).toBe("Bearer");
    }
  });

  it("no API key is refused at the gateway before the function is looked up", async () => {
    const res = await call("rpc_nope", {}, { key: null });
    expect(res.status).toBe(401);
    expect(res.json).toEqual({ message: "No API key found in request", hint: "No `apikey` request header or url param was found." });
  });

  it("a browser's preflight is answered without a key", async () => {
    const res = await fetch(`${backend.url}/rest/v1/rpc/rpc_add`, {
      method: "OPTIONS",
      headers: { Origin: "http://localhost:5173", "Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "apikey,authorization,content-type,x-client-info,content-profile" },
    });
    expect(res.status).toBe(200);
    expect(res.headers.get("access-control-allow-origin")).toBe("*");
    expect(res.headers.get("access-control-allow-methods")).toContain("POST");
    expect(res.headers.get("access-control-allow-headers")).toBe("apikey,authorization,content-type,x-client-info,content-profile");
  });
});

describe("supabase-js .rpc()", () => {
  it("calls with named arguments and reads the result; the public key is refused", async () => {
    const app = supabaseClient(backend, backend.publishableKey, backend.appKey);
    const echoed = await app.rpc("rpc_echo", { site_id: SITE, label: "from the client" });
    expect(echoed.error).toBeNull();
    expect(echoed.status).toBe(200);
    expect(echoed.data).toEqual({ site_id: SITE, label: "from the client", n: 7, payload: null });

    const read = await app.rpc("rpc_echo", { site_id: SITE, label: "by GET" }, { get: true });
    expect(read.error).toBeNull();
    expect(read.data).toEqual({ site_id: SITE, label: "by GET", n: 7, payload: null });

    const rows = await app.rpc("rpc_squares", { n: 2 });
    expect(rows.data).toEqual([{ i: 1, square: 1 }, { i: 2, square: 4 }]);
    expect((await app.rpc("rpc_add", { a: 20, b: 22 })).data).toBe(42);

    const refused = await app.rpc("rpc_period", { period: "forever" });
    expect(refused.status).toBe(400);
    expect(refused.error).toMatchObject({ code: "22023", message: "period must be all, 30d, 7d or 24h" });

    const missing = await app.rpc("rpc_nope");
    expect(missing.status).toBe(404);
    expect(missing.error?.code).toBe("PGRST202");

    const tracker = supabaseClient(backend, backend.anonKey);
    const denied = await tracker.rpc("rpc_echo", { site_id: SITE });
    expect(denied.status).toBe(401);
    expect(denied.error?.code).toBe("42501");
    expect(denied.data).toBeNull();
  });
});
