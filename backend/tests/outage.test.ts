// The database going away under morel-rest: pooled connections that died while idle are
// replaced without the caller noticing; when no connection can be made the answer is
// PostgREST's 503, which the app's client retries.
import { afterAll, beforeAll, expect, it } from "vitest";
import { startBackend, type BackendHandle } from "../../e2e/support/backend";
import { client } from "./support";

let backend: BackendHandle;
let request: ReturnType<typeof client>;

beforeAll(async () => {
  backend = await startBackend();
  request = client(backend);
});

afterAll(async () => {
  await backend?.stop();
});

const killServerConnections = () =>
  backend.sql("select pg_terminate_backend(pid) from pg_stat_activity where usename = 'authenticator'");

it("reconnects a pooled connection that was cut while idle, for reads and writes alike", async () => {
  // Warm the pool with a few connections at once.
  await Promise.all([1, 2, 3].map(() => request("GET", "/rest/v1/sites?select=id")));
  await killServerConnections();
  const created = await request("POST", "/rest/v1/sites", { body: { name: "After", domain: "after.example" } });
  expect(created.status, created.text).toBe(201);
  await killServerConnections();
  const listed = await Promise.all([1, 2, 3].map(() => request("GET", "/rest/v1/sites?select=name")));
  for (const a of listed) expect(a.json).toEqual([{ name: "After" }]);
});

it("answers 503 PGRST001 while the database refuses connections, and recovers", async () => {
  await backend.sql("alter role authenticator nologin");
  try {
    await killServerConnections();
    const down = await request("GET", "/rest/v1/sites?select=name");
    expect(down.status).toBe(503);
    expect((down.json as { code: string }).code).toBe("PGRST001");
    // The database's own refusal text may name the role, never a password or key.
    expect(down.text).not.toContain(backend.appKey);
  } finally {
    await backend.sql("alter role authenticator login");
  }
  const up = await request("GET", "/rest/v1/sites?select=name");
  expect(up.status).toBe(200);
});

it("answers 503 in PostgREST's shape when the database stalls, for reads, writes and queued requests alike", async () => {
  // A lock nobody releases stands for a stalled database: every statement on the table waits.
  const holder = await backend.superuserClient();
  try {
    await holder.query("begin; lock table public.sites in access exclusive mode");
    const answers = await Promise.all([
      ...Array.from({ length: 6 }, () => request("GET", "/rest/v1/sites?select=name")),
      request("POST", "/rest/v1/sites", { body: { name: "Stalled", domain: "stalled.example" } }),
    ]);
    for (const a of answers) {
      expect(a.status, a.text).toBe(503);
      expect(Object.keys(a.json as object).sort()).toEqual(["code", "details", "hint", "message"]);
    }
  } finally {
    await holder.query("rollback");
    await holder.end();
  }
  expect((await request("GET", "/rest/v1/sites?select=name")).status).toBe(200);
}, 60_000);
