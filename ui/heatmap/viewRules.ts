// The Heatmap view's derived values: where the page and the heatmap are shown, the size of
// the content the heatmap is laid over, and the dock's status line. Pure rules.
import type { HeatmapDevice } from "../backend/eventsRepository";
import type { PreviewMode } from "../preview/previewHost";
import { DEFAULT_CONTENT_HEIGHT, DEFAULT_CONTENT_WIDTH } from "./grid";

export interface Placement {
  /** The child web view shows the page; the heatmap is drawn inside it. */
  liveInsideHost: boolean;
  /** The page shows in a frame under the in-app overlay layer. */
  frameMode: boolean;
  showScreenshot: boolean;
  showBlockedPanel: boolean;
  showScrollContainer: boolean;
  /** The overlay layer lies on the page itself or on its screenshot. */
  onPageSurface: boolean;
}

export function previewPlacement(insideHost: boolean, mode: PreviewMode, hasSnapshot: boolean): Placement {
  const liveInsideHost = insideHost && mode === "live";
  const frameMode = !insideHost && mode === "iframe";
  const showScreenshot = hasSnapshot && (mode === "blocked" || (!liveInsideHost && !frameMode));
  return {
    liveInsideHost,
    frameMode,
    showScreenshot,
    showBlockedPanel: mode === "blocked" && !hasSnapshot,
    showScrollContainer: showScreenshot || frameMode,
    onPageSurface: mode === "live" || mode === "iframe" || (hasSnapshot && mode === "blocked"),
  };
}

export interface ContentSize {
  width: number;
  height: number;
}

/**
 * The box the heatmap is computed for: a screenshot in use gives its natural size, a shown
 * page its measured document, a stored screenshot its size, else the default page.
 */
export function contentSize(
  mode: PreviewMode,
  snapshot: ContentSize | null,
  document: ContentSize,
): ContentSize {
  if (snapshot && mode === "blocked") return { width: snapshot.width, height: snapshot.height };
  if (mode === "live" || mode === "iframe") return document;
  if (snapshot) return { width: snapshot.width, height: snapshot.height };
  return { width: DEFAULT_CONTENT_WIDTH, height: DEFAULT_CONTENT_HEIGHT };
}

export interface StatusInput {
  error: string | null;
  loading: boolean;
  hasActivity: boolean;
  loadedKey: string;
}

export interface DockStatus {
  text: string;
  isError: boolean;
}

/** The dock's status line, or null when there is nothing to say. */
export function dockStatus({ error, loading, hasActivity, loadedKey }: StatusInput): DockStatus | null {
  if (error) return { text: error, isError: true };
  if (loading) return { text: "Loading…", isError: false };
  if (!hasActivity && loadedKey !== "") return { text: "No events yet", isError: false };
  return null;
}

/** The inspector's last line: what the heatmap is aligned to. */
export function alignmentNote(mode: PreviewMode, hasSnapshot: boolean): string {
  if (mode === "live" || mode === "iframe") return "Aligned to live preview.";
  if (hasSnapshot) return "Aligned to screenshot.";
  return "Upload a screenshot if preview is blocked.";
}

/**
 * The width the live page is laid out at for a device class, so that its layout is the one
 * the class's visitors saw (a width inside each class: phone below 768, tablet 768–1023);
 * null for the whole width of the view (every device, or desktop).
 */
export function previewDeviceWidth(device: HeatmapDevice): number | null {
  if (device === "phone") return 390;
  if (device === "tablet") return 820;
  return null;
}
