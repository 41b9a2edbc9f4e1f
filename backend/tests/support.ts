// Raw HTTP against morel-rest, so the tests see exactly the statuses, headers and bodies.
import { createHmac } from "node:crypto";
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import ws from "ws";
import type { BackendHandle } from "../../e2e/support/backend";

export interface Answer {
  status: number;
  headers: Headers;
  text: string;
  json: unknown;
}

export interface RequestOptions {
  /**
   * The bearer token (the app token by default). `apikey` carries the public key beside it,
   * as the app sends it; a public API key goes in both headers, as supabase-js and the
   * tracker send it. null sends neither header.
   */
  key?: string | null;
  /** An `apikey` other than the one chosen above. */
  apikey?: string;
  headers?: Record<string, string>;
  body?: unknown;
  /** A body sent as it stands, not JSON-encoded. */
  rawBody?: string;
}

export function client(backend: BackendHandle) {
  return async function request(method: string, path: string, opts: RequestOptions = {}): Promise<Answer> {
    const headers: Record<string, string> = {};
    const key = opts.key === undefined ? backend.appKey : opts.key;
    if (key !== null) {
      const isApiKey = key === backend.anonKey || key === backend.publishableKey;
      headers.apikey = opts.apikey ?? (isApiKey ? key : backend.anonKey);
      headers.Authorization = `Bearer ${key}`;
    }
    let body: string | undefined;
    if (opts.rawBody !== undefined) body = opts.rawBody;
    else if (opts.body !== undefined) body = JSON.stringify(opts.body);
    if (body !== undefined || !["GET", "HEAD"].includes(method)) headers["Content-Type"] = "application/json";
    Object.assign(headers, opts.headers);
    const res = await fetch(`${backend.url}${path}`, { method, headers, body });
    const text = await res.text();
    let json: unknown = undefined;
    try {
      json = text ? JSON.parse(text) : undefined;
    } catch {
      json = undefined;
    }
    return { status: res.status, headers: res.headers, text, json };
  };
}

/** An HS256 JWT, for keys the backend must refuse (another secret, another role, expired). */
export function signKey(claims: Record<string, unknown>, secret: string, header: Record<string, unknown> = {}): string {
  const b64 = (v: string | Buffer) => Buffer.from(v).toString("base64url");
  const head = b64(JSON.stringify({ alg: "HS256", typ: "JWT", ...header }));
  const body = b64(JSON.stringify(claims));
  const sig = createHmac("sha256", secret).update(`${head}.${body}`).digest("base64url");
  return `${head}.${body}.${sig}`;
}

export async function addSite(backend: BackendHandle, name = "Shop", domain = "shop.example"): Promise<string> {
  const rows = await backend.sql<{ id: string }>(
    "insert into public.sites (name, domain) values ($1, $2) returning id::text",
    [name, domain],
  );
  return rows[0].id;
}

/** Inserts `n` events straight into the table, spaced one second apart from `start`. */
export async function addEvents(
  backend: BackendHandle,
  siteId: string,
  n: number,
  { source = "real", type = "click", page = "https://shop.example/" }: { source?: string; type?: string; page?: string } = {},
): Promise<void> {
  await backend.sql(
    `insert into public.events (site_id, source, type, x, y, page_url, "timestamp")
     select $1, $2, $3, 0.5, 0.5, $4, timestamptz '2026-01-01 00:00:00+00' + make_interval(secs => g)
     from generate_series(1, $5::int) g`,
    [siteId, source, type, page, n],
  );
}

/** The whole content of both tables, as one text: the "database unchanged" check. */
export async function snapshot(backend: BackendHandle): Promise<string> {
  const rows = await backend.sql<{ s: string }>(
    `select coalesce((select string_agg(id::text || ':' || name || ':' || domain, ',' order by id) from public.sites), '') ||
            ' | ' ||
            coalesce((select string_agg(concat_ws(':', id, site_id, type, source, x, y, scroll_depth, page_url, "timestamp"), ',' order by id)
                      from public.events), '') as s`,
  );
  return rows[0].s;
}

/**
 * supabase-js as the app makes it: the public key as the API key, the app token (if any)
 * only as the bearer through `accessToken`.
 */
export function supabaseClient(backend: BackendHandle, publicKey: string, appToken?: string): SupabaseClient {
  return createClient(backend.url, publicKey, {
    ...(appToken ? { accessToken: async () => appToken } : {}),
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    // Node 20 has no WebSocket of its own; the client insists on one even if unused.
    realtime: { transport: ws as unknown as typeof WebSocket },
    db: { retry: false },
  } as Parameters<typeof createClient>[2]);
}
