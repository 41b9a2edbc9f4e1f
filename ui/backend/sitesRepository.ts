// Reads and writes of the `sites` table. Each operation sends one request and either
// yields its result or fails with a ConfigurationError or a BackendError.

import { backendClient, resultData } from "./client";
import type { Site } from "./types";

const SITE_COLUMNS = "id,name,domain,created_at";

/** Every site, newest first. */
export async function listSites(): Promise<Site[]> {
  const result = await backendClient()
    .from("sites")
    .select(SITE_COLUMNS)
    .order("created_at", { ascending: false });
  return (resultData(result) as Site[] | null) ?? [];
}

/** Inserts a site; the caller trims the texts. Yields the stored row. */
export async function createSite(name: string, domain: string): Promise<Site> {
  const result = await backendClient()
    .from("sites")
    .insert({ name, domain })
    .select(SITE_COLUMNS)
    .single();
  return resultData(result) as Site;
}

/**
 * Renames a site and yields the stored row. Exactly one row is asked for, so renaming a
 * site that no longer exists fails with the backend's error.
 */
export async function renameSite(id: string, name: string): Promise<Site> {
  const result = await backendClient()
    .from("sites")
    .update({ name: name.trim() })
    .eq("id", id)
    .select(SITE_COLUMNS)
    .single();
  return resultData(result) as Site;
}

/** Deletes the `sites` row only; the backend removes the site's events with it. */
export async function deleteSite(id: string): Promise<void> {
  const result = await backendClient().from("sites").delete().eq("id", id);
  resultData(result);
}
