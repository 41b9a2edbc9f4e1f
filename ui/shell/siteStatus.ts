import type { SiteHealth } from "../backend/types";
import { isSnippetCopied } from "./localPreferences";

export type SiteStatus = "connected" | "waiting" | "idle";

export const SITE_STATUS_TOOLTIPS: Record<SiteStatus, string> = {
  connected: "Receiving events",
  waiting: "Waiting for events",
  idle: "Not connected",
};

/** Reads the copy record afresh, so a copy made in the Install view shows at the next redraw. */
export function siteStatusFor(siteId: string, health: SiteHealth | undefined): SiteStatus {
  if (health?.hasRealEvents) return "connected";
  if (isSnippetCopied(siteId)) return "waiting";
  return "idle";
}
