// How far a site's installation has got, as the Install view shows it: the connection pill,
// the four-step journey and the coaching note. Pure rules over the site's health and whether
// its snippet was copied; a health not yet known counts as all flags false.
import type { SiteHealth } from "../backend/types";

export type ConnectionState = "idle" | "waiting" | "connected" | "live";

export const CONNECTION_LABELS: Record<ConnectionState, string> = {
  live: "Live",
  connected: "Connected",
  waiting: "Waiting for signal",
  idle: "Not connected",
};

export interface JourneyStep {
  id: string;
  label: string;
  done: boolean;
  active: boolean;
}

export interface JourneyFlags {
  snippetCopied: boolean;
  hasRealEvents: boolean;
  hasRealInteraction: boolean;
  hasMultipleRealClicks: boolean;
}

export function connectionStateFor(health: SiteHealth | null, snippetCopied: boolean): ConnectionState {
  if (health?.hasMultipleRealClicks) return "live";
  if (health?.hasRealEvents) return "connected";
  if (snippetCopied) return "waiting";
  return "idle";
}

export function journeyFlags(health: SiteHealth | null, snippetCopied: boolean): JourneyFlags {
  return {
    snippetCopied,
    hasRealEvents: health?.hasRealEvents ?? false,
    hasRealInteraction: health?.hasRealInteraction ?? false,
    hasMultipleRealClicks: health?.hasMultipleRealClicks ?? false,
  };
}

// Each step is done on its own flag and active once the flag before it holds: the flags are
// independent, so a later step may be done while an earlier one is still active.
const STEPS: { id: string; label: string; done: keyof JourneyFlags; after: keyof JourneyFlags | null }[] = [
  { id: "copy", label: "Copy snippet", done: "snippetCopied", after: null },
  { id: "deploy", label: "Script live", done: "hasRealEvents", after: "snippetCopied" },
  { id: "visit", label: "Visit site", done: "hasRealInteraction", after: "hasRealEvents" },
  { id: "live", label: "Receiving clicks", done: "hasMultipleRealClicks", after: "hasRealInteraction" },
];

export function buildJourneySteps(flags: JourneyFlags): JourneyStep[] {
  return STEPS.map((step) => ({
    id: step.id,
    label: step.label,
    done: flags[step.done],
    active: (step.after === null || flags[step.after]) && !flags[step.done],
  }));
}

export function installAnnotation(snippetCopied: boolean, health: SiteHealth | null, instruction: string): string {
  if (health?.hasMultipleRealClicks) return "Morel is receiving clicks. Open Heatmap to inspect your page.";
  if (health?.hasRealInteraction) return "Interaction detected. Click a few more times to finish calibration.";
  if (health?.hasRealEvents) return "First event received. Visit your site and click around.";
  if (snippetCopied) return "Paste the snippet, publish, then reload your site in a browser tab.";
  return instruction;
}

/** Names one copy button: the platform id and the block's index (0 is the primary block). */
export function copyKeyFor(platformId: string, blockIndex: number): string {
  return `${platformId}:${blockIndex}`;
}
