// Every request the app and the tracker make (wire contract §3), answered as Supabase's REST
// endpoint answers it: statuses, bodies, Content-Range, media types, preferences.
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startBackend, type BackendHandle } from "../../e2e/support/backend";
import { addEvents, addSite, client, type Answer } from "./support";

let backend: BackendHandle;
let request: ReturnType<typeof client>;
let publicDir: string;

const SITE_COLUMNS = "select=id%2Cname%2Cdomain%2Ccreated_at";
const EVENT_COLUMNS = "select=id%2Csite_id%2Ctype%2Csource%2Cx%2Cy%2Cscroll_depth%2Cpage_url%2Ctimestamp";
const OBJECT = "application/vnd.pgrst.object+json";
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const TIMESTAMP = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00$/;

beforeAll(async () => {
  publicDir = mkdtempSync(join(tmpdir(), "morel-public-"));
  mkdirSync(join(publicDir, "demo"));
  writeFileSync(join(publicDir, "morel.js"), "/* tracker */");
  writeFileSync(join(publicDir, "demo", "index.html"), "<!doctype html><title>demo</title>");
  writeFileSync(join(tmpdir(), "morel-outside.txt"), "outside");
  symlinkSync(join(tmpdir(), "morel-outside.txt"), join(publicDir, "escape.txt"));
  backend = await startBackend({ maxRows: 5000, publicDir });
  request = client(backend);
});

afterAll(async () => {
  await backend?.stop();
  rmSync(publicDir, { recursive: true, force: true });
  rmSync(join(tmpdir(), "morel-outside.txt"), { force: true });
});

beforeEach(async () => {
  await backend.sql("delete from public.sites");
});

function expectJson(a: Answer, contentType = "application/json; charset=utf-8") {
  expect(a.headers.get("content-type")).toBe(contentType);
}

describe("sites", () => {
  it("listSites: empty, then newest first with exactly the selected keys", async () => {
    const empty = await request("GET", `/rest/v1/sites?${SITE_COLUMNS}&order=created_at.desc`);
    expect(empty.status).toBe(200);
    expect(empty.json).toEqual([]);
    expect(empty.headers.get("content-range")).toBe("*/*");
    expectJson(empty);

    await backend.sql(
      "insert into public.sites (name, domain, created_at) values ('Old', 'old.example', now() - interval '1 day'), ('New', 'new.example', now())",
    );
    const list = await request("GET", `/rest/v1/sites?${SITE_COLUMNS}&order=created_at.desc`);
    expect(list.status).toBe(200);
    expect(list.headers.get("content-range")).toBe("0-1/*");
    const rows = list.json as Record<string, string>[];
    expect(rows.map((r) => r.name)).toEqual(["New", "Old"]);
    expect(Object.keys(rows[0])).toEqual(["id", "name", "domain", "created_at"]);
    expect(rows[0].id).toMatch(UUID);
    expect(rows[0].created_at).toMatch(TIMESTAMP);
  });

  it("createSite: 201 with one object, filled-in id and created_at", async () => {
    const a = await request("POST", `/rest/v1/sites?${SITE_COLUMNS}`, {
      headers: { Prefer: "return=representation", Accept: OBJECT, "Content-Profile": "public" },
      body: { name: "Shop", domain: "shop.example" },
    });
    expect(a.status).toBe(201);
    expectJson(a, `${OBJECT}; charset=utf-8`);
    expect(a.headers.get("content-range")).toBe("*/*");
    expect(a.headers.get("preference-applied")).toBe("return=representation");
    const site = a.json as Record<string, string>;
    expect(Array.isArray(site)).toBe(false);
    expect(site).toMatchObject({ name: "Shop", domain: "shop.example" });
    expect(site.id).toMatch(UUID);
    expect(site.created_at).toMatch(TIMESTAMP);
  });

  it("renameSite: 200 with the stored row; a vanished id is 406 PGRST116 and changes nothing", async () => {
    const id = await addSite(backend, "Shop", "shop.example");
    const headers = { Prefer: "return=representation", Accept: OBJECT };
    const ok = await request("PATCH", `/rest/v1/sites?id=eq.${id}&${SITE_COLUMNS}`, { headers, body: { name: "Store" } });
    expect(ok.status).toBe(200);
    expect(ok.headers.get("content-range")).toBe("0-0/*");
    expect(ok.json).toMatchObject({ id, name: "Store", domain: "shop.example" });

    const gone = "00000000-0000-4000-8000-000000000000";
    const missing = await request("PATCH", `/rest/v1/sites?id=eq.${gone}&${SITE_COLUMNS}`, { headers, body: { name: "X" } });
    expect(missing.status).toBe(406);
    expect(missing.json).toEqual({
      code: "PGRST116",
      details: "The result contains 0 rows",
      hint: null,
      message: "Cannot coerce the result to a single JSON object",
    });
    expect(await backend.sql("select name from public.sites")).toEqual([{ name: "Store" }]);
  });

  it("a single-object update that matches two rows is rolled back", async () => {
    await addSite(backend, "A", "same.example");
    await addSite(backend, "B", "same.example");
    const a = await request("PATCH", "/rest/v1/sites?domain=eq.same.example&select=id", {
      headers: { Prefer: "return=representation", Accept: OBJECT },
      body: { name: "Both" },
    });
    expect(a.status).toBe(406);
    expect((a.json as { details: string }).details).toBe("The result contains 2 rows");
    const names = await backend.sql<{ name: string }>("select name from public.sites order by name");
    expect(names.map((r) => r.name)).toEqual(["A", "B"]);
  });

  it("deleteSite: 204 with no body, removes the site's events, and 204 again when nothing matches", async () => {
    const id = await addSite(backend);
    const other = await addSite(backend, "Other", "other.example");
    await addEvents(backend, id, 3);
    await addEvents(backend, other, 2);
    const a = await request("DELETE", `/rest/v1/sites?id=eq.${id}`, { headers: { "Content-Profile": "public" } });
    expect(a.status).toBe(204);
    expect(a.text).toBe("");
    expect(a.headers.get("content-range")).toBe("*/*");
    expect(a.headers.get("preference-applied")).toBeNull();
    expect(await backend.sql("select count(*)::int as n from public.events")).toEqual([{ n: 2 }]);
    const again = await request("DELETE", `/rest/v1/sites?id=eq.${id}`);
    expect(again.status).toBe(204);
  });
});

describe("events", () => {
  it("listSiteEvents: real rows only, oldest first, every column in order, one page when asked", async () => {
    const id = await addSite(backend);
    const page = "https://shop.example/a b?q=1&r=2#frag";
    await addEvents(backend, id, 3, { page });
    await addEvents(backend, id, 2, { page: "https://shop.example/other" });
    await addEvents(backend, id, 4, { source: "test" });
    const base = `/rest/v1/events?${EVENT_COLUMNS}&site_id=eq.${id}&source=eq.real&order=timestamp.asc&limit=5000`;

    const all = await request("GET", base, { headers: { "Accept-Profile": "public" } });
    expect(all.status).toBe(200);
    const rows = all.json as Record<string, unknown>[];
    expect(rows).toHaveLength(5);
    expect(Object.keys(rows[0])).toEqual(["id", "site_id", "type", "source", "x", "y", "scroll_depth", "page_url", "timestamp"]);
    expect(rows.every((r) => r.source === "real")).toBe(true);
    const times = rows.map((r) => String(r.timestamp));
    expect([...times].sort()).toEqual(times);
    expect(rows[0]).toMatchObject({ x: 0.5, y: 0.5, scroll_depth: null });
    expect(typeof rows[0].id).toBe("number");

    const onePage = await request("GET", `${base}&page_url=eq.${new URLSearchParams({ v: page }).toString().slice(2)}`);
    expect((onePage.json as unknown[]).length).toBe(3);
    expect(onePage.headers.get("content-range")).toBe("0-2/*");

    const none = await request("GET", `${base.replace(id, "00000000-0000-4000-8000-000000000000")}`);
    expect(none.status).toBe(200);
    expect(none.json).toEqual([]);
    expect(none.headers.get("content-range")).toBe("*/*");
  });

  it("listSiteEvents stops at 5000 rows, the earliest ones", async () => {
    const id = await addSite(backend);
    await addEvents(backend, id, 5200);
    const a = await request("GET", `/rest/v1/events?select=id%2Ctimestamp&site_id=eq.${id}&source=eq.real&order=timestamp.asc&limit=5000`);
    const rows = a.json as { timestamp: string }[];
    expect(rows).toHaveLength(5000);
    expect(a.headers.get("content-range")).toBe("0-4999/*");
    expect(rows[0].timestamp).toBe("2026-01-01T00:00:01+00:00");
    // Without a limit the row cap still applies.
    const capped = await request("GET", `/rest/v1/events?select=id&site_id=eq.${id}`);
    expect((capped.json as unknown[]).length).toBe(5000);
  });

  it("listPageUrls: one page_url key per real row", async () => {
    const id = await addSite(backend);
    await addEvents(backend, id, 2, { page: "https://shop.example/b" });
    await addEvents(backend, id, 1, { page: "https://shop.example/A" });
    await addEvents(backend, id, 1, { source: "test", page: "https://shop.example/test" });
    const a = await request("GET", `/rest/v1/events?select=page_url&site_id=eq.${id}&source=eq.real`);
    const urls = (a.json as { page_url: string }[]).map((r) => r.page_url).sort();
    expect(urls).toEqual(["https://shop.example/A", "https://shop.example/b", "https://shop.example/b"]);
    expect(Object.keys((a.json as object[])[0])).toEqual(["page_url"]);
  });

  it.each([
    // [case, real rows, query tail, status, Content-Range]
    ["no rows", 0, "&source=eq.real", 200, "*/0"],
    ["all real rows", 57, "&source=eq.real", 200, "0-56/57"],
    ["clicks only", 57, "&source=eq.real&type=eq.click", 200, "0-56/57"],
    ["in list", 57, "&source=eq.real&type=in.%28click%2Cmove%2Chover%29", 200, "0-56/57"],
    ["none of that type", 57, "&source=eq.real&type=eq.scroll", 200, "*/0"],
    ["more than the row cap", 5057, "&source=eq.real", 206, "0-4999/5057"],
  ])("health count, %s", async (_name, n, tail, status, range) => {
    const id = await addSite(backend);
    await addEvents(backend, id, n);
    const a = await request("HEAD", `/rest/v1/events?select=*&site_id=eq.${id}${tail}`, {
      headers: { Prefer: "count=exact", "Accept-Profile": "public" },
    });
    expect(a.status).toBe(status);
    expect(a.headers.get("content-range")).toBe(range);
    expect(a.headers.get("preference-applied")).toBe("count=exact");
    expect(a.text).toBe("");
  });

  it("a counted read smaller than the total is 206 0-24/57", async () => {
    const id = await addSite(backend);
    await addEvents(backend, id, 57);
    const a = await request("GET", `/rest/v1/events?select=id&site_id=eq.${id}&limit=25`, { headers: { Prefer: "count=exact" } });
    expect(a.status).toBe(206);
    expect(a.headers.get("content-range")).toBe("0-24/57");
    expect((a.json as unknown[]).length).toBe(25);
  });

  it("newest real timestamp: one row, or an empty list", async () => {
    const id = await addSite(backend);
    const path = `/rest/v1/events?select=timestamp&site_id=eq.${id}&source=eq.real&order=timestamp.desc&limit=1`;
    expect((await request("GET", path)).json).toEqual([]);
    await addEvents(backend, id, 3);
    const a = await request("GET", path);
    expect(a.json).toEqual([{ timestamp: "2026-01-01T00:00:03+00:00" }]);
    expect(a.headers.get("content-range")).toBe("0-0/*");
  });

  it("sendTestEvents: columns= insert, 201 with no body; listed keys missing from a row become null", async () => {
    const id = await addSite(backend);
    const page = "https://shop.example/";
    const rows = [
      { site_id: id, source: "test", type: "move", x: 0.42, y: 0.28, scroll_depth: null, page_url: page },
      { site_id: id, source: "test", type: "click", x: 0.58, y: 0.36, page_url: page },
      { site_id: id, source: "test", type: "scroll", x: null, y: null, scroll_depth: 42, page_url: page, extra: 1 },
    ];
    const a = await request("POST", "/rest/v1/events?columns=%22site_id%22%2C%22source%22%2C%22type%22%2C%22x%22%2C%22y%22%2C%22scroll_depth%22%2C%22page_url%22", {
      body: rows,
      headers: { "Content-Profile": "public" },
    });
    expect(a.status).toBe(201);
    expect(a.text).toBe("");
    expect(a.headers.get("content-range")).toBe("*/*");
    expect(a.headers.get("preference-applied")).toBeNull();
    const stored = await backend.sql(
      "select type, x, y, scroll_depth, source from public.events where site_id = $1 order by id",
      [id],
    );
    expect(stored).toEqual([
      { type: "move", x: 0.42, y: 0.28, scroll_depth: null, source: "test" },
      { type: "click", x: 0.58, y: 0.36, scroll_depth: null, source: "test" },
      { type: "scroll", x: null, y: null, scroll_depth: 42, source: "test" },
    ]);
  });

  it("the tracker's ingest: a batch of 20 with the anon key, 201, return=minimal applied", async () => {
    const id = await addSite(backend);
    const batch = Array.from({ length: 20 }, (_, i) => ({
      site_id: id,
      source: "real",
      type: i % 2 ? "move" : "click",
      x: i / 20,
      y: 0.1,
      scroll_depth: 12.5,
      page_url: "https://shop.example/?utm=1",
    }));
    const a = await request("POST", "/rest/v1/events", {
      key: backend.anonKey,
      body: batch,
      headers: { Prefer: "return=minimal", Origin: "https://shop.example" },
    });
    expect(a.status).toBe(201);
    expect(a.text).toBe("");
    expect(a.headers.get("preference-applied")).toBe("return=minimal");
    expect(a.headers.get("access-control-allow-origin")).toBe("*");
    const rows = await backend.sql<{ n: number; t: boolean }>(
      "select count(*)::int as n, bool_and(\"timestamp\" > now() - interval '1 minute') as t from public.events where site_id = $1",
      [id],
    );
    expect(rows).toEqual([{ n: 20, t: true }]);
  });

  it("an empty batch inserts nothing and answers 201", async () => {
    const a = await request("POST", "/rest/v1/events", { key: backend.anonKey, body: [], headers: { Prefer: "return=minimal" } });
    expect(a.status).toBe(201);
  });

  it("the object media type on a read: one row, else 406", async () => {
    const id = await addSite(backend, "One", "one.example");
    const one = await request("GET", `/rest/v1/sites?select=name&id=eq.${id}`, { headers: { Accept: OBJECT } });
    expect(one.status).toBe(200);
    expect(one.json).toEqual({ name: "One" });
    await addSite(backend, "Two", "two.example");
    const two = await request("GET", "/rest/v1/sites?select=name", { headers: { Accept: OBJECT } });
    expect(two.status).toBe(406);
    expect((two.json as { code: string }).code).toBe("PGRST116");
  });
});

describe("browsers", () => {
  it("answers a preflight from any origin without a key, echoing the asked headers", async () => {
    const a = await request("OPTIONS", "/rest/v1/events", {
      key: null,
      headers: {
        Origin: "https://customer.example",
        "Access-Control-Request-Method": "POST",
        "Access-Control-Request-Headers": "apikey,authorization,content-type,prefer",
      },
    });
    expect(a.status).toBe(200);
    expect(a.text).toBe("");
    expect(a.headers.get("access-control-allow-origin")).toBe("*");
    expect(a.headers.get("access-control-allow-methods")).toContain("POST");
    expect(a.headers.get("access-control-allow-headers")).toBe("apikey,authorization,content-type,prefer");
    expect(a.headers.get("access-control-allow-credentials")).toBeNull();
  });

  it("exposes Content-Range on answers, errors included", async () => {
    for (const a of [
      await request("HEAD", "/rest/v1/sites?select=*", { headers: { Prefer: "count=exact" } }),
      await request("GET", "/rest/v1/nope"),
    ]) {
      expect(a.headers.get("access-control-allow-origin")).toBe("*");
      expect(a.headers.get("access-control-expose-headers")).toContain("Content-Range");
    }
  });

  it.each([
    ["/morel.js", 200, "text/javascript; charset=utf-8", "/* tracker */"],
    ["/demo/", 200, "text/html; charset=utf-8", "<!doctype html><title>demo</title>"],
    ["/demo/index.html", 200, "text/html; charset=utf-8", "<!doctype html><title>demo</title>"],
    ["/../morel-outside.txt", 404, null, null],
    ["/%2e%2e/morel-outside.txt", 404, null, null],
    ["/escape.txt", 404, null, null],
    ["/missing.js", 404, null, null],
  ])("serves the public folder: %s", async (path, status, type, body) => {
    const a = await request("GET", path, { key: null });
    expect(a.status).toBe(status);
    if (type) expect(a.headers.get("content-type")).toBe(type);
    if (body !== null) expect(a.text).toBe(body);
    expect(a.headers.get("access-control-allow-origin")).toBe("*");
  });

  it("redirects a folder to its slash form and lists no folders", async () => {
    const res = await fetch(`${backend.url}/demo`, { redirect: "manual" });
    expect(res.status).toBe(301);
    expect(res.headers.get("location")).toBe("/demo/");
    const a = await request("GET", "/", { key: null });
    expect(a.status).toBe(404);
  });
});
