import { useEffect, useState } from "react";
import { getSiteHealth } from "../backend/eventsRepository";
import type { Site, SiteHealth } from "../backend/types";
import { usePolling } from "./usePolling";

export const SITE_STATUS_POLL_MS = 8000;

const EMPTY: ReadonlyMap<string, SiteHealth> = new Map();

async function healthOfAll(sites: Site[]): Promise<ReadonlyMap<string, SiteHealth>> {
  const answers = await Promise.all(sites.map((site) => getSiteHealth(site.id)));
  return new Map(sites.map((site, index) => [site.id, answers[index]]));
}

/**
 * The sidebar dots' source: every site's health, every 8000 ms. The list object is the
 * poll's key, so any change to it (load, create, rename, delete) restarts the poll at once.
 * A pass with any failure is dropped whole, leaving the previous map and dots in place.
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
