// The app's client end to end against morel-rest set up like the two kinds of hosted project:
// one whose tokens are signed with the legacy JWT secret (API key: the legacy anon JWT), and
// one that signs with an ES256 key the owner imported (API key: a publishable key, no
// secret to extract). The app token comes from `morel-rest mint-key` as the README says.
import { createPrivateKey, createPublicKey, randomBytes, sign, verify, type JsonWebKey } from "node:crypto";
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startBackend, type BackendHandle, type ProjectKeys } from "../../e2e/support/backend";
import { isBackendError, resetBackendClient } from "../../ui/backend/client";
import { getSiteHealth, listSiteEvents, sendTestEvents } from "../../ui/backend/eventsRepository";
import { createSite, deleteSite, listSites, renameSite } from "../../ui/backend/sitesRepository";
import { signKey } from "./support";

const run = promisify(execFile);
const ROOT = fileURLToPath(new URL("../..", import.meta.url));
const REST_BIN = process.env.MOREL_REST_BIN ?? join(ROOT, "build/backend/rest/morel-rest");

let dir: string;
beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "morel-hosted-"));
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));
afterEach(() => resetBackendClient());

/** Runs morel-rest with only the given settings in its environment. */
async function morelRest(args: string[], env: Record<string, string>): Promise<string> {
  const { stdout } = await run(REST_BIN, args, { env: { PATH: process.env.PATH ?? "", ...env } });
  return stdout.trim();
}

const b64 = (v: string | Buffer) => Buffer.from(v).toString("base64url");

/** An ES256 token signed here, as a project's own auth server (or any other signer) would. */
function es256Token(claims: Record<string, unknown>, privateJwk: JsonWebKey, kid: string): string {
  const head = `${b64(JSON.stringify({ alg: "ES256", typ: "JWT", kid }))}.${b64(JSON.stringify(claims))}`;
  const sig = sign("sha256", Buffer.from(head), { key: createPrivateKey({ key: privateJwk, format: "jwk" }), dsaEncoding: "ieee-p1363" });
  return `${head}.${b64(sig)}`;
}

/** What the app does on a working backend, through its own repositories. */
async function appRoundTrip(backend: BackendHandle, publicKey: string): Promise<void> {
  const site = await createSite("Shop", "shop.example");
  expect((await renameSite(site.id, "  Store ")).name).toBe("Store");
  expect((await listSites()).map((s) => s.name)).toEqual(["Store"]);
  await sendTestEvents(site.id, "shop.example");
  // The published tracker's request: the public key in both headers.
  const ingest = await fetch(`${backend.url}/rest/v1/events`, {
    method: "POST",
    headers: { apikey: publicKey, Authorization: `Bearer ${publicKey}`, "Content-Type": "application/json", Prefer: "return=minimal" },
    body: JSON.stringify([{ site_id: site.id, source: "real", type: "click", x: 0.5, y: 0.5, scroll_depth: 10, page_url: "https://shop.example/" }]),
  });
  expect(ingest.status).toBe(201);
  const health = await getSiteHealth(site.id);
  expect(health).toMatchObject({ totalEvents: 1, testEventCount: 3, clickCount: 1, hasRealEvents: true });
  expect(await listSiteEvents(site.id)).toHaveLength(1);
  await deleteSite(site.id);
  expect(await listSites()).toEqual([]);
}

/** The app with `token` as its app token: refused with PostgREST's token error, nothing sent beyond it. */
async function refused(url: string, publicKey: string, token: string): Promise<string> {
  resetBackendClient({ supabaseUrl: url, supabaseKey: publicKey, appToken: token });
  const failure = await listSites().catch((e: unknown) => e);
  expect(isBackendError(failure)).toBe(true);
  return (failure as { code: string }).code;
}

describe("a project with the legacy JWT secret", () => {
  const secret = randomBytes(30).toString("base64");
  // Legacy anon keys are HS256 JWTs signed with the project secret.
  const anonKey = signKey({ iss: "supabase", ref: "fixture", role: "anon", iat: 1_700_000_000, exp: 2_000_000_000 }, secret);
  let backend: BackendHandle;
  let appToken: string;

  beforeAll(async () => {
    const secretFile = join(dir, "legacy-secret");
    writeFileSync(secretFile, `${secret}\n`, { mode: 0o600 });
    appToken = await morelRest(["mint-key", "--role", "morel_app"], { MOREL_JWT_SECRET_FILE: secretFile });
    const project: ProjectKeys = { MOREL_JWT_SECRET: secret, MOREL_ANON_KEY: anonKey };
    backend = await startBackend({ projectKeys: project });
  });
  afterAll(async () => {
    await backend?.stop();
  });

  it("the app works with the anon key as its API key and the minted token as its bearer", async () => {
    resetBackendClient({ supabaseUrl: backend.url, supabaseKey: anonKey, appToken });
    await appRoundTrip(backend, anonKey);
  });

  it("refuses tokens of another secret, and the app token in the API key's place", async () => {
    expect(await refused(backend.url, anonKey, signKey({ role: "morel_app" }, `${secret}-other`))).toBe("PGRST301");
    resetBackendClient({ supabaseUrl: backend.url, supabaseKey: appToken, appToken });
    const failure = await listSites().catch((e: unknown) => e);
    expect(failure).toMatchObject({ message: "Invalid API key", code: "" });
  });
});

describe("a project that signs with an imported ES256 key", () => {
  const publishableKey = `sb_publishable_${randomBytes(18).toString("base64url")}`;
  let backend: BackendHandle;
  let privateJwk: JsonWebKey & { kid: string };
  let publicJwk: JsonWebKey & { kid: string };
  let appToken: string;

  beforeAll(async () => {
    const keyFile = join(dir, "signing-key.json");
    publicJwk = JSON.parse(await morelRest(["new-signing-key", "--out", keyFile], {}));
    expect(statSync(keyFile).mode & 0o777).toBe(0o600);
    privateJwk = JSON.parse(readFileSync(keyFile, "utf8"));
    expect(publicJwk).not.toHaveProperty("d");
    expect(publicJwk.kid).toBe(privateJwk.kid);
    appToken = await morelRest(["mint-key", "--role", "morel_app"], { MOREL_SIGNING_JWK_FILE: keyFile });
    // The project knows only the public half; there is no secret.
    backend = await startBackend({
      projectKeys: { MOREL_JWKS: JSON.stringify({ keys: [publicJwk] }), MOREL_PUBLISHABLE_KEY: publishableKey },
    });
  });
  afterAll(async () => {
    await backend?.stop();
  });

  it("mint-key writes a standard ES256 token: its kid in the header, a signature any verifier accepts", () => {
    const [head, body, sig] = appToken.split(".");
    expect(JSON.parse(Buffer.from(head, "base64url").toString())).toMatchObject({ alg: "ES256", kid: publicJwk.kid });
    expect(JSON.parse(Buffer.from(body, "base64url").toString())).toMatchObject({ role: "morel_app" });
    const key = createPublicKey({ key: publicJwk, format: "jwk" });
    expect(verify("sha256", Buffer.from(`${head}.${body}`), { key, dsaEncoding: "ieee-p1363" }, Buffer.from(sig, "base64url"))).toBe(true);
  });

  it("the app works with the publishable key as its API key and the ES256 token as its bearer", async () => {
    resetBackendClient({ supabaseUrl: backend.url, supabaseKey: publishableKey, appToken });
    await appRoundTrip(backend, publishableKey);
  });

  it("accepts an ES256 token signed elsewhere with the same key", async () => {
    const token = es256Token({ role: "morel_app", exp: 2_000_000_000 }, privateJwk, privateJwk.kid);
    resetBackendClient({ supabaseUrl: backend.url, supabaseKey: publishableKey, appToken: token });
    const site = await createSite("Blog", "blog.example");
    expect((await listSites()).map((s) => s.id)).toContain(site.id);
  });

  it("refuses an unknown kid, another key under the project's kid, and HS256 tokens", async () => {
    const other = JSON.parse(await morelRest(["new-signing-key", "--out", join(dir, "other.json")], {}));
    const otherPrivate = JSON.parse(readFileSync(join(dir, "other.json"), "utf8"));
    const claims = { role: "morel_app", exp: 2_000_000_000 };
    expect(await refused(backend.url, publishableKey, es256Token(claims, otherPrivate, other.kid))).toBe("PGRST301");
    expect(await refused(backend.url, publishableKey, es256Token(claims, otherPrivate, privateJwk.kid))).toBe("PGRST301");
    expect(await refused(backend.url, publishableKey, signKey(claims, "a-secret-this-project-does-not-have-0123456789"))).toBe("PGRST301");
  });
});
