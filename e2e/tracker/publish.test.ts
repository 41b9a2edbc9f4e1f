// The tracker's build: the served copy without ingest defaults, and `publish`, which writes the
// copy with the ingest URL and key built in plus the demo page.
import { execFile } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { runInNewContext } from "node:vm";
import { afterEach, describe, expect, it } from "vitest";
import { buildServed, demoPath, readSource } from "../../tracker/build.mjs";

const run = promisify(execFile);
const ROOT = new URL("../..", import.meta.url).pathname;
const LIVE_KEY = "mo_live_3f2504e04f8911d39a0c0305e82c3301";

function jwt(claims: object): string {
  const part = (value: object) => Buffer.from(JSON.stringify(value)).toString("base64url");
  return `${part({ alg: "HS256", typ: "JWT" })}.${part(claims)}.c2lnbmF0dXJl`;
}

const ANON = jwt({ role: "anon", iss: "morel" });

/**
 * Runs a tracker copy in a bare script context holding only what it touches, with the given
 * tag attributes, fires its first scheduled flush and returns the requests it made.
 */
function runCopy(code: string, attributes: Record<string, string>) {
  const requests: Array<{ url: string; init: { headers: Record<string, string>; body: string } }> = [];
  const timeouts: Array<() => void> = [];
  const root = { scrollWidth: 1000, scrollHeight: 800, clientWidth: 1000, clientHeight: 800, scrollTop: 0 };
  const context = {
    document: {
      currentScript: { getAttribute: (name: string) => attributes[name] ?? null },
      documentElement: root,
      body: null,
      hidden: false,
      addEventListener() {},
    },
    window: { innerWidth: 1000, innerHeight: 800, pageYOffset: 0, addEventListener() {} },
    history: {},
    location: { href: "https://shop.example/" },
    setTimeout: (fn: () => void) => timeouts.push(fn),
    setInterval: () => 0,
    clearTimeout() {},
    fetch: (url: string, init: { headers: Record<string, string>; body: string }) => {
      requests.push({ url, init });
      return Promise.resolve();
    },
    console,
    Date,
    Math,
    JSON,
  };
  runInNewContext(code, context);
  for (const fn of timeouts.splice(0)) fn();
  return requests;
}

const dirs: string[] = [];
function tempDir(): string {
  const dir = mkdtempSync(join(tmpdir(), "morel-publish-"));
  dirs.push(dir);
  return dir;
}

afterEach(() => {
  for (const dir of dirs.splice(0)) rmSync(dir, { recursive: true, force: true });
});

async function publish(url: string, key: string, out: string) {
  return run("node", ["scripts/build-tracker.mjs", "publish", "--url", url, "--key", key, "--out", out], { cwd: ROOT })
    .then(() => ({ code: 0, stderr: "" }))
    .catch((error: { code: number; stderr: string }) => ({ code: error.code, stderr: error.stderr }));
}

describe("the served copy", () => {
  it("has no ingest defaults: without data-api-url and data-api-key it sends nothing", async () => {
    const code = await buildServed();
    expect(code).not.toContain("__MOREL_API");
    expect(runCopy(code, { "data-key": LIVE_KEY })).toEqual([]);
    const [request] = runCopy(code, { "data-key": LIVE_KEY, "data-api-url": "https://db.example/", "data-api-key": "k" });
    expect(request.url).toBe("https://db.example/rest/v1/events");
    expect(request.init.headers.apikey).toBe("k");
  });

  it("is minified", async () => {
    const code = await buildServed();
    expect(code.length).toBeLessThan(readSource().length / 2);
    expect(code).not.toMatch(/\n\s|\/\*/);
  });
});

describe("publish", () => {
  it("writes the copy with the ingest URL and key built in, and the demo page", async () => {
    const out = tempDir();
    expect(await publish("http://127.0.0.1:54321", ANON, out)).toEqual({ code: 0, stderr: "" });
    const code = readFileSync(join(out, "morel.js"), "utf8");
    expect(code).not.toContain("__MOREL_API");
    expect(readFileSync(join(out, "demo", "index.html"))).toEqual(readFileSync(demoPath));

    // Customers' tags carry only data-key.
    const [request] = runCopy(code, { "data-key": LIVE_KEY });
    expect(request.url).toBe("http://127.0.0.1:54321/rest/v1/events");
    expect(request.init.headers).toEqual({
      "Content-Type": "application/json",
      apikey: ANON,
      Authorization: `Bearer ${ANON}`,
      Prefer: "return=minimal",
    });
    expect(JSON.parse(request.init.body)[0]).toMatchObject({ site_id: "3f2504e0-4f89-11d3-9a0c-0305e82c3301" });
  });

  it("takes a publishable key as well, and sends it in both headers", async () => {
    const out = tempDir();
    const key = "sb_publishable_Zx8-q_3fA0bC";
    expect(await publish("http://127.0.0.1:54321", key, out)).toEqual({ code: 0, stderr: "" });
    const [request] = runCopy(readFileSync(join(out, "morel.js"), "utf8"), { "data-key": LIVE_KEY });
    expect(request.init.headers).toMatchObject({ apikey: key, Authorization: `Bearer ${key}` });
  });

  it("keeps any URL a string value: nothing in it becomes code", async () => {
    const out = tempDir();
    const url = 'https://cdn.example/x"+globalThis.pwned+"</script>';
    expect((await publish(url, ANON, out)).code).toBe(0);
    const [request] = runCopy(readFileSync(join(out, "morel.js"), "utf8"), { "data-key": LIVE_KEY });
    expect(request.url).toBe(`${url}/rest/v1/events`);
  });

  it.each([
    ["the app key (role morel_app)", "http://127.0.0.1:54321", jwt({ role: "morel_app" }), /role "morel_app"/],
    ["a service key", "http://127.0.0.1:54321", jwt({ role: "service_role" }), /role "service_role"/],
    ["a secret key", "http://127.0.0.1:54321", "sb_secret_0123456789abcdefABCDEF", /secret key/],
    ["a JWT without a role", "http://127.0.0.1:54321", jwt({ iss: "x" }), /public API key/],
    ["a key that is neither form", "http://127.0.0.1:54321", "mo_live_3f2504e04f8911d39a0c0305e82c3301", /public API key/],
    ["a key with odd characters", "http://127.0.0.1:54321", 'abc";alert(1);"', /--key/],
    ["a URL that is not http(s)", "javascript:alert(1)", ANON, /--url/],
    ["a relative URL", "/rest", ANON, /--url/],
    ["a URL with credentials", "https://user:pw@db.example", ANON, /--url/],
  ])("refuses %s and writes nothing", async (_, url, key, message) => {
    const out = tempDir();
    const result = await publish(url, key, out);
    expect(result.code).toBe(1);
    expect(result.stderr).toMatch(message);
    expect(result.stderr).not.toContain(key);
    expect(existsSync(join(out, "morel.js"))).toBe(false);
  });

  it("explains a missing flag", async () => {
    const result = await run("node", ["scripts/build-tracker.mjs", "publish", "--url", "http://x"], { cwd: ROOT }).catch(
      (error: { code: number; stderr: string }) => error,
    );
    expect(result).toMatchObject({ code: 2, stderr: expect.stringContaining("--key is required") });
  });
});
