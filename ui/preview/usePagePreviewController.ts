// Shows a customer's page where the hosting view puts its viewport element: inside the host
// as the native child web view laid over that element, in a browser as a frame whose
// document is measured and whose scrolling is mirrored by an outer scroll container.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { DEFAULT_CONTENT_HEIGHT, DEFAULT_CONTENT_WIDTH } from "../heatmap/grid";
import { isInsideHost } from "./hostBridge";
import {
  closePreview,
  createPreview,
  measureViewport,
  positionPreview,
  readPageState,
  type PageMetrics,
  type PreviewAttempt,
  type PreviewMode,
} from "./previewHost";

export type { PreviewMode };

export const MEASURE_INTERVAL_MS = 250;
/** How often a live page that has not yet loaded is asked for its size. */
export const FIRST_READING_INTERVAL_MS = 50;
export const VIEWPORT_RETRY_MS = 50;
export const PAGE_NOT_LOADED = "This page could not be loaded in Morel.";
export const FRAME_BLOCKED = "This site blocks embedded previews.";

export interface PagePreviewController {
  mode: PreviewMode;
  metrics: PageMetrics | null;
  blockedMessage: string | null;
  viewportRef: RefObject<HTMLDivElement | null>;
  scrollRef: RefObject<HTMLDivElement | null>;
  iframeRef: RefObject<HTMLIFrameElement | null>;
  handleScroll: () => void;
  docWidth: number;
  docHeight: number;
}

function sameMetrics(a: PageMetrics | null, b: PageMetrics): boolean {
  return (
    a !== null &&
    a.scrollTop === b.scrollTop &&
    a.scrollLeft === b.scrollLeft &&
    a.docWidth === b.docWidth &&
    a.docHeight === b.docHeight &&
    a.viewportWidth === b.viewportWidth &&
    a.viewportHeight === b.viewportHeight &&
    a.ready === b.ready
  );
}

/** The framed document's metrics, or null when it cannot be read (another origin) or is incomplete. */
export function measureFrame(frame: HTMLIFrameElement): PageMetrics | null {
  try {
    const win = frame.contentWindow;
    const doc = frame.contentDocument;
    const root = doc?.documentElement;
    const body = doc?.body;
    if (!win || !root || !body) return null;
    return {
      scrollTop: win.scrollY || 0,
      scrollLeft: win.scrollX || 0,
      docWidth: Math.max(root.scrollWidth, body.scrollWidth, root.clientWidth, 1),
      docHeight: Math.max(root.scrollHeight, body.scrollHeight, root.clientHeight, 1),
      viewportWidth: frame.clientWidth,
      viewportHeight: frame.clientHeight,
      ready: true,
    };
  } catch {
    return null;
  }
}

/**
 * Whether a loaded frame shows nothing of the page: its document cannot be reached (another
 * origin, or refused), it stayed on about:blank, or its body is empty and childless.
 */
export function isFrameBlocked(frame: HTMLIFrameElement): boolean {
  let doc: Document | null;
  try {
    doc = frame.contentDocument;
    if (!doc) return true;
    if (frame.contentWindow?.location.href === "about:blank") return true;
  } catch {
    return true;
  }
  const body = doc.body;
  if (!body) return true;
  return (body.textContent ?? "").trim() === "" && body.childElementCount === 0;
}

export function usePagePreviewController(url: string, enabled: boolean): PagePreviewController {
  const [mode, setMode] = useState<PreviewMode>("loading");
  const [metrics, setMetrics] = useState<PageMetrics | null>(null);
  const [blockedMessage, setBlockedMessage] = useState<string | null>(null);
  const viewportRef = useRef<HTMLDivElement | null>(null);
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const iframeRef = useRef<HTMLIFrameElement | null>(null);
  // Set while one side writes the other's scroll offset, so the echo is not mirrored back.
  const syncing = useRef(false);
  const modeRef = useRef(mode);
  modeRef.current = mode;
  // Whether the shown page has reported its size since the mode last changed.
  const answered = useRef(false);

  // Only a change of the measured numbers re-renders (and so re-aggregates the heatmap).
  const takeMetrics = useCallback((next: PageMetrics) => {
    setMetrics((current) => (sameMetrics(current, next) ? current : next));
  }, []);

  // One attempt per address and switch.
  useEffect(() => {
    const inside = isInsideHost();
    if (!enabled || !url) {
      if (inside) void closePreview().catch(() => undefined);
      return undefined;
    }
    const attempt: PreviewAttempt = { cancelled: false };
    setMode("loading");
    setMetrics(null);
    setBlockedMessage(null);
    if (!inside) {
      setMode("iframe");
      return () => {
        attempt.cancelled = true;
      };
    }
    let retry: number | undefined;
    const begin = () => {
      retry = undefined;
      if (attempt.cancelled) return;
      const rect = measureViewport(viewportRef.current);
      if (!rect) {
        retry = window.setTimeout(begin, VIEWPORT_RETRY_MS);
        return;
      }
      createPreview(url, rect, attempt).then(
        (shown) => {
          if (shown && !attempt.cancelled) setMode("live");
        },
        (error: unknown) => {
          if (attempt.cancelled) return;
          setMode("blocked");
          setBlockedMessage(error instanceof Error && error.message ? error.message : PAGE_NOT_LOADED);
        },
      );
    };
    begin();
    return () => {
      attempt.cancelled = true;
      if (retry !== undefined) window.clearTimeout(retry);
      void closePreview().catch(() => undefined);
    };
  }, [url, enabled]);

  // Keeps the child web view over the viewport element as the window and the element change size.
  useEffect(() => {
    if (mode !== "live" && mode !== "iframe") return undefined;
    const reposition = () => {
      if (!isInsideHost() || modeRef.current !== "live") return;
      const rect = measureViewport(viewportRef.current);
      if (rect) void positionPreview(rect).catch(() => undefined);
    };
    window.addEventListener("resize", reposition);
    // A view's entrance animation moves the element without resizing it; the preview is
    // placed again once such a movement has settled.
    window.addEventListener("animationend", reposition, true);
    const element = viewportRef.current;
    const observer = typeof ResizeObserver === "undefined" || !element ? null : new ResizeObserver(reposition);
    if (element) observer?.observe(element);
    reposition();
    return () => {
      window.removeEventListener("resize", reposition);
      window.removeEventListener("animationend", reposition, true);
      observer?.disconnect();
    };
  }, [mode]);

  // Measures the page every 250 ms while it is shown.
  useEffect(() => {
    if (mode !== "live" && mode !== "iframe") return undefined;
    let stopped = false;
    let frameRequest: number | undefined;
    answered.current = false;
    const measure = () => {
      if (mode === "live") {
        void readPageState().then((state) => {
          if (stopped || !state) return;
          answered.current = true;
          takeMetrics(state);
        });
        return;
      }
      const frame = iframeRef.current;
      const container = scrollRef.current;
      if (!frame || !container) return;
      const state = measureFrame(frame);
      if (!state) return;
      takeMetrics(state);
      if (!syncing.current && Math.abs(container.scrollTop - state.scrollTop) > 1) {
        syncing.current = true;
        container.scrollTop = state.scrollTop;
        frameRequest = window.requestAnimationFrame(() => {
          syncing.current = false;
        });
      }
    };
    // The heatmap waits for the page's real size, so until the live page has answered once it
    // is asked at the shorter interval; after that every 250 ms.
    let timer: number | undefined;
    const tick = () => {
      measure();
      const waiting = mode === "live" && !answered.current;
      timer = window.setTimeout(tick, waiting ? FIRST_READING_INTERVAL_MS : MEASURE_INTERVAL_MS);
    };
    tick();
    return () => {
      stopped = true;
      window.clearTimeout(timer);
      if (frameRequest !== undefined) {
        window.cancelAnimationFrame(frameRequest);
        syncing.current = false;
      }
    };
  }, [mode, takeMetrics]);

  // A frame that loads nothing readable is reported as blocked.
  useEffect(() => {
    if (mode !== "iframe") return undefined;
    const frame = iframeRef.current;
    if (!frame) return undefined;
    const onLoad = () => {
      try {
        if (isFrameBlocked(frame)) {
          setMode("blocked");
          setBlockedMessage(FRAME_BLOCKED);
        }
      } catch {
        // The check itself failing says nothing about the page.
      }
    };
    frame.addEventListener("load", onLoad);
    return () => frame.removeEventListener("load", onLoad);
  }, [mode, url]);

  const handleScroll = useCallback(() => {
    if (isInsideHost() && modeRef.current === "live") return;
    const top = scrollRef.current?.scrollTop ?? 0;
    if (syncing.current) return;
    syncing.current = true;
    if (modeRef.current === "iframe") {
      try {
        iframeRef.current?.contentWindow?.scrollTo(0, top);
      } catch {
        // A page of another origin cannot be scrolled from here.
      }
    }
    syncing.current = false;
  }, []);

  return {
    mode,
    metrics,
    blockedMessage,
    viewportRef,
    scrollRef,
    iframeRef,
    handleScroll,
    docWidth: metrics?.docWidth ?? DEFAULT_CONTENT_WIDTH,
    docHeight: metrics?.docHeight ?? DEFAULT_CONTENT_HEIGHT,
  };
}
