// The one module through which the interface reaches the desktop host. Outside the host
// (a plain browser) the bridge is absent and nothing here is called.

export interface WebviewInfo {
  label: string;
  windowLabel: string;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** What the host injects at document start into its main web view, frozen. */
export interface HostBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  readonly windowLabel: string;
  readonly webviewLabel: string;
  /** The system the host runs on, as the owner knows it ("Linux", "Mac"). */
  readonly platform?: string;
}

declare global {
  interface Window {
    __morelHost?: HostBridge;
  }
}

function bridge(): HostBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__morelHost;
}

export function isInsideHost(): boolean {
  return bridge() !== undefined;
}

/** The system the desktop host runs on, or null outside the host. */
export function hostPlatform(): string | null {
  return bridge()?.platform || null;
}

/** Label of the window this page runs in, or null outside the host. */
export function currentWindowLabel(): string | null {
  return bridge()?.windowLabel ?? null;
}

/**
 * Sends one command. Rejects with the host's error value as a string (WebKit hands a
 * rejected reply to the page as an Error whose message is that value).
 */
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const host = bridge();
  if (!host) throw "The host bridge is not available";
  try {
    return (await host.invoke(command, args)) as T;
  } catch (err) {
    throw err instanceof Error ? err.message : err;
  }
}

/** Child web-view operations of the shell. */
export const webviews = {
  list: () => invoke<WebviewInfo[]>("webview_list"),
  create: (windowLabel: string, label: string, url: string, rect: Rect) =>
    invoke<null>("webview_create", { windowLabel, label, url, ...rect, focus: false }),
  close: (label: string) => invoke<null>("webview_close", { label }),
  setPosition: (label: string, x: number, y: number) => invoke<null>("webview_set_position", { label, x, y }),
  setSize: (label: string, width: number, height: number) =>
    invoke<null>("webview_set_size", { label, width, height }),
};

/** The host's own preview commands. */
export const previewCommands = {
  eval: (script: string) => invoke<null>("preview_eval", { script }),
  syncScroll: (scrollTop: number) => invoke<null>("preview_sync_scroll", { scrollTop }),
  getPageState: () => invoke<unknown>("preview_get_page_state"),
};
