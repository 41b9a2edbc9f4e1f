import { useEffect, useState } from "react";
import type { Site, SiteHealth } from "../backend/types";
import { usePolling } from "./usePolling";

export const SITE_STATUS_POLL_MS = 8000;

const EMPTY: ReadonlyMap<string, SiteHealth> = new Map();

/** The health of exactly the listed sites, from one request for all of them. */
async function healthOfAll(sites: Site[]): Promise<ReadonlyMap<string, SiteHealth>> {
  // Loaded with the first poll, so the backend client is not part of the first screen.
  const { listSitesStatus } = await import("../backend/eventsRepository");
  const all = await listSitesStatus();
  const health = new Map<string, SiteHealth>();
  for (const site of sites) {
    const answer = all.get(site.id);
    if (answer) health.set(site.id, answer);
  }
  return health;
}

/**
 * The sidebar dots' source: every site's health, every 8000 ms, one request per pass however
 * many sites there are. The list object is the poll's key, so any change to it (load, create,
 * rename, delete) restarts the poll at once. A failed pass is dropped whole, leaving the
 * previous map and dots in place.
 */
export function useSiteStatusPoll(sites: Site[], configured: boolean): ReadonlyMap<string, SiteHealth> {
  const [siteHealth, setSiteHealth] = useState<ReadonlyMap<string, SiteHealth>>(EMPTY);
  const key = configured && sites.length > 0 ? sites : null;

  useEffect(() => {
    if (key === null) setSiteHealth(EMPTY);
  }, [key]);

  usePolling({
    key,
    intervalMs: SITE_STATUS_POLL_MS,
    request: healthOfAll,
    onResult: setSiteHealth,
  });

  return siteHealth;
}
