// The real client against our server: @supabase/supabase-js drives morel-rest through the
// app's operations, proving that both agree on the wire.
import { type SupabaseClient } from "@supabase/supabase-js";
import { afterAll, beforeAll, expect, it } from "vitest";
import { startBackend, type BackendHandle } from "../../e2e/support/backend";
import { supabaseClient } from "./support";

let backend: BackendHandle;

function clientFor(publicKey: string, appToken?: string): SupabaseClient {
  return supabaseClient(backend, publicKey, appToken);
}

beforeAll(async () => {
  backend = await startBackend();
});

afterAll(async () => {
  await backend?.stop();
});

it.each([
  ["legacy anon key", () => backend.anonKey],
  ["publishable key", () => backend.publishableKey],
])("with the %s: creates, lists, renames and deletes a site, and counts its events", async (_name, publicKey) => {
  await backend.sql("delete from public.sites");
  const app = clientFor(publicKey(), backend.appKey);
  const tracker = clientFor(publicKey());
  const columns = "id, name, domain, created_at";

  const created = await app.from("sites").insert({ name: "Shop", domain: "shop.example" }).select(columns).single();
  expect(created.error).toBeNull();
  expect(created.status).toBe(201);
  const site = created.data as unknown as { id: string; name: string; created_at: string };
  expect(site.name).toBe("Shop");

  const second = await app.from("sites").insert({ name: "Blog", domain: "blog.example" }).select(columns).single();
  expect(second.error).toBeNull();

  const listed = await app.from("sites").select(columns).order("created_at", { ascending: false });
  expect(listed.error).toBeNull();
  expect((listed.data as { name: string }[]).map((s) => s.name)).toEqual(["Blog", "Shop"]);

  const renamed = await app.from("sites").update({ name: "Store" }).eq("id", site.id).select(columns).single();
  expect(renamed.error).toBeNull();
  expect(renamed.data).toMatchObject({ id: site.id, name: "Store" });

  const rows = ["click", "click", "move", "scroll"].map((type) => ({
    site_id: site.id,
    source: "real",
    type,
    x: type === "scroll" ? null : 0.3,
    y: type === "scroll" ? null : 0.6,
    scroll_depth: 50,
    page_url: "https://shop.example/",
  }));
  const ingest = await tracker.from("events").insert(rows);
  expect(ingest.error).toBeNull();
  expect(ingest.status).toBe(201);
  const test = await app.from("events").insert([{ site_id: site.id, source: "test", type: "click", x: 0.58, y: 0.36, page_url: "https://shop.example/" }]);
  expect(test.error).toBeNull();

  const count = (build: (q: ReturnType<ReturnType<SupabaseClient["from"]>["select"]>) => unknown) =>
    build(app.from("events").select("*", { count: "exact", head: true }).eq("site_id", site.id)) as Promise<{
      count: number | null;
      error: unknown;
    }>;
  expect((await count((q) => q.eq("source", "real"))).count).toBe(4);
  expect((await count((q) => q.eq("source", "test"))).count).toBe(1);
  expect((await count((q) => q.eq("source", "real").eq("type", "click"))).count).toBe(2);
  expect((await count((q) => q.eq("source", "real").in("type", ["click", "move", "hover"]))).count).toBe(3);

  const latest = await app.from("events").select("timestamp").eq("site_id", site.id).eq("source", "real").order("timestamp", { ascending: false }).limit(1);
  expect(latest.error).toBeNull();
  expect(latest.data).toHaveLength(1);

  // The tracker's key reads nothing.
  const peek = await tracker.from("events").select("*");
  expect(peek.error?.code).toBe("42501");

  const deleted = await app.from("sites").delete().eq("id", site.id);
  expect(deleted.error).toBeNull();
  expect(deleted.status).toBe(204);
  expect((await count((q) => q)).count).toBe(0);

  const gone = await app.from("sites").update({ name: "X" }).eq("id", site.id).select(columns).single();
  expect(gone.error?.code).toBe("PGRST116");
});

it("the app token given as the client's key is refused by the gateway", async () => {
  const wrong = clientFor(backend.appKey);
  const listed = await wrong.from("sites").select("id");
  expect(listed.status).toBe(401);
  expect(listed.error?.message).toBe("Invalid API key");
});
