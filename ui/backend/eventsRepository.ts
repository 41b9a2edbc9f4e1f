// Reads of the `events` table, the per-site health summary and the app's one write to
// `events`: three fixed test rows. Shows and aggregates ask for `real` rows only; `test`
// rows are only ever counted.

import { backendClient, resultCount, resultData } from "./client";
import type { SiteHealth, TrackedEvent } from "./types";

const EVENT_COLUMNS = "id,site_id,type,source,x,y,scroll_depth,page_url,timestamp";

/** Upper bound of rows one read asks for. */
export const EVENT_LIST_LIMIT = 5000;

function events() {
  return backendClient().from("events");
}

/**
 * The site's oldest real events, at most EVENT_LIST_LIMIT, oldest first; only those of
 * `pageUrl` when one is given.
 */
export async function listSiteEvents(siteId: string, pageUrl?: string | null): Promise<TrackedEvent[]> {
  let query = events()
    .select(EVENT_COLUMNS)
    .eq("site_id", siteId)
    .eq("source", "real")
    .order("timestamp", { ascending: true })
    .limit(EVENT_LIST_LIMIT);
  if (pageUrl) query = query.eq("page_url", pageUrl);
  return (resultData(await query) as TrackedEvent[] | null) ?? [];
}

/** The distinct page addresses of the site's real events, in code-unit order. */
export async function listPageUrls(siteId: string): Promise<string[]> {
  const result = await events().select("page_url").eq("site_id", siteId).eq("source", "real");
  const rows = (resultData(result) as { page_url: unknown }[] | null) ?? [];
  const urls = new Set<string>();
  for (const row of rows) if (typeof row.page_url === "string") urls.add(row.page_url);
  // Array.prototype.sort without a comparator orders by UTF-16 code units, not by locale.
  return [...urls].sort();
}

function countRows() {
  return events().select("*", { count: "exact", head: true });
}

/**
 * Counts and flags of one site, from five requests sent one after another; the first
 * failure ends the call and the rest are not sent.
 */
export async function getSiteHealth(siteId: string): Promise<SiteHealth> {
  const totalEvents = resultCount(await countRows().eq("site_id", siteId).eq("source", "real"));
  const testEventCount = resultCount(await countRows().eq("site_id", siteId).eq("source", "test"));
  const clickCount = resultCount(
    await countRows().eq("site_id", siteId).eq("source", "real").eq("type", "click"),
  );
  const interactionCount = resultCount(
    await countRows().eq("site_id", siteId).eq("source", "real").in("type", ["click", "move", "hover"]),
  );
  const latest = await events()
    .select("timestamp")
    .eq("site_id", siteId)
    .eq("source", "real")
    .order("timestamp", { ascending: false })
    .limit(1);
  const latestRows = (resultData(latest) as { timestamp: string | null }[] | null) ?? [];

  return {
    totalEvents,
    testEventCount,
    clickCount,
    lastEventAt: latestRows[0]?.timestamp ?? null,
    hasRealEvents: totalEvents > 0,
    hasRealInteraction: interactionCount > 0,
    hasMultipleRealClicks: clickCount >= 2,
  };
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
