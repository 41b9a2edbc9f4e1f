// The one child web view that shows a customer's page inside the host, and the host calls
// that manage it. The host knows the view only by its label, and the Heatmap and Install
// views share it, so every call that changes it goes through one queue: operations reach the
// host in the order they were asked for, and no close of one attempt can slip in between
// another attempt's close-and-create.
import { DEFAULT_CONTENT_HEIGHT, DEFAULT_CONTENT_WIDTH } from "../heatmap/grid";
import { currentWindowLabel, previewCommands, webviews, type Rect } from "./hostBridge";

export const PREVIEW_LABEL = "morel-page-preview";

export type PreviewMode = "loading" | "live" | "iframe" | "blocked";

export interface PageMetrics {
  scrollTop: number;
  scrollLeft: number;
  docWidth: number;
  docHeight: number;
  viewportWidth: number;
  viewportHeight: number;
  ready: boolean;
}

export const DEFAULT_PAGE_METRICS: PageMetrics = {
  scrollTop: 0,
  scrollLeft: 0,
  docWidth: DEFAULT_CONTENT_WIDTH,
  docHeight: DEFAULT_CONTENT_HEIGHT,
  viewportWidth: 1200,
  viewportHeight: 800,
  ready: false,
};

export const PREVIEW_FAILED = "Preview failed to load";

/** Who asked for a preview; `cancelled` is set once its attempt has ended. */
export interface PreviewAttempt {
  cancelled: boolean;
}

let queue: Promise<unknown> = Promise.resolve();
// The attempt whose creation made the view that exists now, if any.
let owner: PreviewAttempt | null = null;

function enqueue<T>(operation: () => Promise<T>): Promise<T> {
  const run = queue.then(operation, operation);
  queue = run.catch(() => undefined);
  return run;
}

async function closeNow(): Promise<void> {
  const views = await webviews.list();
  if (views.some((view) => view.label === PREVIEW_LABEL)) await webviews.close(PREVIEW_LABEL);
  owner = null;
}

/** Closes the preview, if there is one. */
export function closePreview(): Promise<void> {
  return enqueue(closeNow);
}

function hostMessage(error: unknown): string {
  if (typeof error === "string") return error || PREVIEW_FAILED;
  if (error instanceof Error) return error.message || PREVIEW_FAILED;
  return PREVIEW_FAILED;
}

/**
 * Closes any preview, then creates one for `attempt` at `rect` (layout pixels of the
 * interface) without focus. Resolves `true` when this attempt's view was created and is
 * still wanted, `false` when the attempt ended before it was shown (its view, if one was
 * made, is closed again unless a newer attempt has already replaced it). Rejects with the
 * host's error text, or "Preview failed to load" when the host gives none.
 */
export async function createPreview(url: string, rect: Rect, attempt: PreviewAttempt): Promise<boolean> {
  const created = await enqueue(async () => {
    await closeNow();
    // An attempt that ended while it waited for its turn never shows anything.
    if (attempt.cancelled) return false;
    const window = currentWindowLabel() ?? "main";
    try {
      await webviews.create(window, PREVIEW_LABEL, url, rect);
    } catch (error) {
      throw new Error(hostMessage(error));
    }
    owner = attempt;
    return true;
  });
  if (!created) return false;
  if (!attempt.cancelled) return true;
  // Ended while the host was creating it: close it again, but only while it is still this
  // attempt's view; a newer attempt's creation has closed it already and must be left alone.
  await enqueue(async () => {
    if (owner === attempt) await closeNow();
  });
  return false;
}

/** Moves and sizes the preview (logical units), when there is one. */
export function positionPreview(rect: Rect): Promise<void> {
  return enqueue(async () => {
    const views = await webviews.list();
    if (!views.some((view) => view.label === PREVIEW_LABEL)) return;
    await webviews.setPosition(PREVIEW_LABEL, rect.x, rect.y);
    await webviews.setSize(PREVIEW_LABEL, rect.width, rect.height);
  });
}

function isMetrics(value: unknown): value is PageMetrics {
  if (!value || typeof value !== "object") return false;
  const record = value as Record<string, unknown>;
  const numbers = ["scrollTop", "scrollLeft", "docWidth", "docHeight", "viewportWidth", "viewportHeight"];
  return numbers.every((name) => typeof record[name] === "number" && Number.isFinite(record[name]));
}

/** The previewed page's metrics, or null when the host has none (not loaded, no preview, failure). */
export async function readPageState(): Promise<PageMetrics | null> {
  try {
    const state = await previewCommands.getPageState();
    if (!isMetrics(state)) return null;
    return {
      ...state,
      docWidth: Math.max(1, state.docWidth),
      docHeight: Math.max(1, state.docHeight),
      ready: state.ready !== false,
    };
  } catch {
    return null;
  }
}

/** Runs a script in the previewed page; failures reach the caller. */
export function evalInPreview(script: string): Promise<null> {
  return previewCommands.eval(script);
}

/** The element's rectangle in the interface's layout pixels, each side at least 1; null while detached. */
export function measureViewport(element: Element | null): Rect | null {
  if (!element || !element.isConnected) return null;
  const box = element.getBoundingClientRect();
  return { x: box.left, y: box.top, width: Math.max(1, box.width), height: Math.max(1, box.height) };
}
