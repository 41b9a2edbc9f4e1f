// Reads of the `events` table, the per-site health summary and the app's one write to
// `events`: three fixed test rows. Shows and aggregates ask for `real` rows only; `test`
// rows are only ever counted. Whatever grows with the number of events (the heatmap's counts,
// the page list, the health counts) is computed by database functions and comes back as one
// small answer, however many events a site has.

import type { HeatmapCounts } from "../heatmap/counts";
import { backendClient, resultData } from "./client";
import type { SiteHealth, TrackedEvent } from "./types";

const EVENT_COLUMNS = "id,site_id,type,source,x,y,scroll_depth,page_url,timestamp";

/** Upper bound of rows one read asks for. */
export const EVENT_LIST_LIMIT = 5000;

function events() {
  return backendClient().from("events");
}

/**
 * The site's newest real events, at most EVENT_LIST_LIMIT, given oldest first. (Asking for the
 * oldest instead would freeze the list on the site's first hours once it has that many.)
 */
export async function listSiteEvents(siteId: string): Promise<TrackedEvent[]> {
  const query = events()
    .select(EVENT_COLUMNS)
    .eq("site_id", siteId)
    .eq("source", "real")
    .order("timestamp", { ascending: false })
    .limit(EVENT_LIST_LIMIT);
  const newestFirst = (resultData(await query) as TrackedEvent[] | null) ?? [];
  return newestFirst.reverse();
}

/** The heatmap's time range: every event, or those of the last 30 days, 7 days or 24 hours. */
export type HeatmapPeriod = "all" | "30d" | "7d" | "24h";

/**
 * The heatmap's device class, from the viewport width each event was recorded with: phone
 * below 768 px, tablet 768–1023, desktop 1024 and up. Events without a width count only
 * under "all".
 */
export type HeatmapDevice = "all" | "desktop" | "tablet" | "phone";

// The app's functions only read, so they are called with GET: the client library then
// retries them as it retries every read. An argument left out (undefined) takes its default.
function rpc(name: string, args?: Record<string, string | undefined>) {
  return backendClient().rpc(name, args, { get: true });
}

/**
 * Per-cell counts of every matching real event of the site: one page (or every page when
 * `pageUrl` is empty), one time range, one device class.
 */
export async function heatmapCounts(
  siteId: string,
  pageUrl: string | null,
  period: HeatmapPeriod,
  device: HeatmapDevice,
): Promise<HeatmapCounts> {
  const answer = resultData(
    await rpc("heatmap_counts", { site_id: siteId, page_url: pageUrl || undefined, period, device }),
  ) as Partial<HeatmapCounts> | null;
  return {
    events: answer?.events ?? 0,
    max_scroll_depth: answer?.max_scroll_depth ?? 0,
    cells: answer?.cells ?? [],
    click_order: answer?.click_order ?? [],
  };
}

/** Every distinct page address of the site's real events, in code-unit order. */
export async function listPageUrls(siteId: string): Promise<string[]> {
  const answer = resultData(await rpc("heatmap_pages", { site_id: siteId })) as unknown[] | null;
  const urls = new Set<string>();
  for (const url of answer ?? []) if (typeof url === "string") urls.add(url);
  // Array.prototype.sort without a comparator orders by UTF-16 code units, not by locale.
  return [...urls].sort();
}

/** The counts of one site as the database answers them (`site_health`, `sites_status`). */
interface HealthCounts {
  total_events?: unknown;
  test_event_count?: unknown;
  click_count?: unknown;
  interaction_count?: unknown;
  last_event_at?: unknown;
}

/** A count the answer does not carry (or carries as something else) is 0. */
function countOf(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function healthOf(answer: HealthCounts | null | undefined): SiteHealth {
  const totalEvents = countOf(answer?.total_events);
  const clickCount = countOf(answer?.click_count);
  const lastEventAt = answer?.last_event_at;
  return {
    totalEvents,
    testEventCount: countOf(answer?.test_event_count),
    clickCount,
    lastEventAt: typeof lastEventAt === "string" ? lastEventAt : null,
    hasRealEvents: totalEvents > 0,
    hasRealInteraction: countOf(answer?.interaction_count) > 0,
    hasMultipleRealClicks: clickCount >= 2,
  };
}

/** Counts and flags of one site, from one database call. */
export async function getSiteHealth(siteId: string): Promise<SiteHealth> {
  return healthOf(resultData(await rpc("site_health", { site_id: siteId })) as HealthCounts | null);
}

/**
 * The health of every site the app can see, from one database call, keyed by site id; a site
 * without events is there with zero counts.
 */
export async function listSitesStatus(): Promise<Map<string, SiteHealth>> {
  const answer = resultData(await rpc("sites_status")) as (HealthCounts & { site_id?: unknown })[] | null;
  const health = new Map<string, SiteHealth>();
  for (const row of answer ?? []) if (typeof row.site_id === "string") health.set(row.site_id, healthOf(row));
  return health;
}

/** The page the test rows claim to come from: the site's home page over https. */
export function testPageUrl(domain: string): string {
  const bare = domain.replace(/^https?:\/\//, "").replace(/\/$/, "");
  return `https://${bare}/`;
}

/** Inserts the three fixed test rows in one request; nothing is read back. */
export async function sendTestEvents(siteId: string, domain: string): Promise<void> {
  const page_url = testPageUrl(domain);
  // Key order is the column order on the wire; every row carries every key.
  const rows = [
    { site_id: siteId, source: "test", type: "move", x: 0.42, y: 0.28, scroll_depth: null, page_url },
    { site_id: siteId, source: "test", type: "click", x: 0.58, y: 0.36, scroll_depth: null, page_url },
    { site_id: siteId, source: "test", type: "scroll", x: null, y: null, scroll_depth: 42, page_url },
  ];
  resultData(await events().insert(rows));
}

const dateTimeFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

/** A date-time in the user's locale (medium date, short time); "—" for no value. */
export function formatDateTime(value?: string | null): string {
  if (!value) return "—";
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? value : dateTimeFormat.format(date);
}
