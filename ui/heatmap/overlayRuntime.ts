// The live overlay as it runs inside a customer's page in the desktop preview. This module is
// the entry of the overlay script: overlayScriptPlugin.ts bundles it, with the painter and
// surface modules it imports, into one classic script that the Heatmap view sends through
// `preview_eval`. The host runs that script in an isolated script world, so the globals
// below are visible to the host's own scripts and never to the page's.
//
// The page must neither break the overlay nor read it:
//  - Everything lives in a closed shadow root under one custom element attached to the
//    document's root element (not the body, which pages re-render and style freely). The page's
//    style sheets do not reach into the shadow tree, and its scripts cannot open it.
//  - The host element carries every property that places or shows it inline with
//    `!important` (inline important declarations beat any important rule of the page's),
//    after `all: initial`, so inherited and unset properties come from nowhere in the page.
//  - Texts that carry counts are generated content (`attr()` in `::before`) of elements in
//    the closed tree, so neither the DOM nor rendered-text reads (innerText, selection) give
//    them to the page.
// The overlay follows the page: its host element is exactly the size of the document as the
// page lays it out without the overlay (measured with the host hidden), and clips the
// surfaces to it, so a page that gets shorter takes the overlay down with it.
import type { OverlayPayload } from "./overlayPayload";
import { documentSize, gaugeOfPayload, markersOfPayload, sceneOfPayload, type PageSize } from "./overlayModel";
import {
  DISC_PITCH_PRECISE,
  DiscGradients,
  TINT_SURFACE_SCALE,
  discSurfaceGeometry,
  discSurfaceStyle,
  paintDiscSurface,
  paintTintSurface,
  surfacePixelSize,
  surfaceScale,
  type SurfaceContext,
  type SurfaceScene,
} from "./surface";

declare global {
  interface Window {
    __morelHeatmapInjected?: boolean;
    __morelRenderHeatmap?: (payload: OverlayPayload) => void;
    __morelMeasurePage?: () => PageSize;
  }
}

const HOST_TAG = "morel-heatmap-overlay";
/**
 * Page pixels per disc-surface sample on an 8-bit surface (WebKitGTK has no half floats).
 * In WebKitGTK each disc fill costs a few microseconds whatever its size, and the rest is
 * fill rate: at the in-app layer's 8-bit pitch (2.1) every cell active took about 75 ms. At 5
 * the picture measured the same against the plain rule (max 7 levels, mean under 1, in
 * bench/live-overlay.mjs) at about half the time.
 */
const LIVE_DISC_PITCH_8BIT = 5;
const TOP = 2147483647;
const FONT = "system-ui, -apple-system, 'Segoe UI', Roboto, sans-serif";

/** Inline style of the light-DOM host element: nothing of the page's survives it. */
function hostStyle(size: PageSize): string {
  return [
    "all:initial",
    "display:block",
    "position:absolute",
    "left:0",
    "top:0",
    `width:${size.width}px`,
    `height:${size.height}px`,
    // Surfaces larger than the page are clipped rather than making it scroll further; `clip`
    // also keeps the page from scrolling the host as it could a `hidden` box.
    "overflow:clip",
    `z-index:${TOP}`,
    "pointer-events:none",
  ]
    .map((d) => `${d} !important;`)
    .join("");
}

const SHADOW_STYLE = `
#morel-heatmap-root { position: absolute; inset: 0; }
canvas { position: absolute; left: 0; top: 0; display: block; }
#morel-heatmap-disc-clip { position: absolute; left: 0; top: 0; overflow: clip; }
#morel-heatmap-hotspots { position: absolute; inset: 0; pointer-events: none; }
.marker { position: absolute; width: 7px; height: 7px; transform: translate(-50%, -50%); pointer-events: auto; }
.dot { width: 7px; height: 7px; border-radius: 50%; background: rgba(255,150,100,0.85); box-shadow: 0 0 12px rgba(255,140,90,0.45); }
.tag { position: absolute; left: 50%; top: -18px; transform: translateX(-50%); padding: 1px 5px; border-radius: 999px;
  font: 500 9px ${FONT}; color: rgba(255,255,255,0.9); background: rgba(20,16,14,0.72); white-space: nowrap;
  pointer-events: none; opacity: 0; transition: opacity 120ms; }
.marker:hover .tag { opacity: 1; }
[data-text]::before { content: attr(data-text); }
#morel-heatmap-depth { position: fixed; top: 16px; right: 12px; z-index: ${TOP}; pointer-events: none; display: flex;
  flex-direction: column; align-items: center; gap: 4px; }
.track { width: 3px; height: 120px; border-radius: 999px; background: rgba(0,0,0,0.15); overflow: hidden; }
#morel-heatmap-depth-fill { width: 100%; height: 0; background: rgba(91,141,239,0.55); transition: height 0.48s; }
#morel-heatmap-depth-label { font: 11px ${FONT}; color: rgba(0,0,0,0.45); }
`;

const SHADOW_MARKUP = `<style>${SHADOW_STYLE}</style>
<div id="morel-heatmap-root">
  <canvas id="morel-heatmap-canvas"></canvas>
  <div id="morel-heatmap-disc-clip"><canvas id="morel-heatmap-discs"></canvas></div>
  <div id="morel-heatmap-hotspots"></div>
  <div id="morel-heatmap-depth"><div class="track"><div id="morel-heatmap-depth-fill"></div></div><div id="morel-heatmap-depth-label" data-text="0%"></div></div>
</div>`;

function install(win: Window, doc: Document): void {
  if (win.__morelHeatmapInjected) return;
  win.__morelHeatmapInjected = true;

  const host = doc.createElement(HOST_TAG);
  let fitted: PageSize = { width: 1, height: 1 };
  host.style.cssText = hostStyle(fitted);
  const shadow = host.attachShadow({ mode: "closed" });
  shadow.innerHTML = SHADOW_MARKUP;
  const byId = <T extends HTMLElement>(id: string) => shadow.getElementById(id) as T;
  const tint = byId<HTMLCanvasElement>("morel-heatmap-canvas");
  const discs = byId<HTMLCanvasElement>("morel-heatmap-discs");
  const discClip = byId<HTMLDivElement>("morel-heatmap-disc-clip");
  const hotspots = byId<HTMLDivElement>("morel-heatmap-hotspots");
  const fill = byId<HTMLDivElement>("morel-heatmap-depth-fill");
  const label = byId<HTMLDivElement>("morel-heatmap-depth-label");

  let scene: SurfaceScene | null = null;
  let gradients: DiscGradients | null = null;
  let paintedRatio = 0;

  function attach(): void {
    const root = doc.documentElement;
    if (root && host.parentNode !== root) root.appendChild(host);
  }

  /** The document's size without the overlay's own box, which would otherwise hold it at its largest. */
  function measurePage(): PageSize {
    const root = doc.documentElement;
    if (!root) return fitted;
    const shown = host.parentNode !== null;
    if (shown) host.style.setProperty("display", "none", "important");
    const size = documentSize(root, doc.body || root);
    if (shown) host.style.setProperty("display", "block", "important");
    return size;
  }

  function fit(size: PageSize): void {
    if (size.width === fitted.width && size.height === fitted.height) return;
    fitted = size;
    host.style.setProperty("width", `${size.width}px`, "important");
    host.style.setProperty("height", `${size.height}px`, "important");
  }

  function paintDiscs(s: SurfaceScene): void {
    const ctx = discs.getContext("2d", { colorType: "float16" } as CanvasRenderingContext2DSettings) as SurfaceContext | null;
    if (!ctx) return;
    const attrs = (ctx as unknown as CanvasRenderingContext2D).getContextAttributes?.() as { colorType?: string } | undefined;
    const pitch = attrs?.colorType === "float16" ? DISC_PITCH_PRECISE : LIVE_DISC_PITCH_8BIT;
    const geometry = discSurfaceGeometry(s.attentionSnapshot, pitch);
    if (discs.width !== geometry.pixelWidth) discs.width = geometry.pixelWidth;
    if (discs.height !== geometry.pixelHeight) discs.height = geometry.pixelHeight;
    // The surface reaches half a pixel beyond the content box; a box of exactly the content's
    // size clips it back (a fractional clip-path on the canvas itself left WebKit's last
    // column unclipped at some pitches).
    Object.assign(discs.style, discSurfaceStyle(geometry), { clipPath: "none" });
    discClip.style.width = `${s.attentionSnapshot.contentWidth}px`;
    discClip.style.height = `${s.attentionSnapshot.contentHeight}px`;
    if (!gradients) gradients = new DiscGradients(ctx);
    paintDiscSurface(ctx, s, geometry, gradients);
  }

  function paint(s: SurfaceScene): void {
    const ratio = win.devicePixelRatio || 1;
    const scale = surfaceScale(ratio, TINT_SURFACE_SCALE);
    const { contentWidth, contentHeight } = s.attentionSnapshot;
    const px = surfacePixelSize(contentWidth, contentHeight, scale);
    if (tint.width !== px.width) tint.width = px.width;
    if (tint.height !== px.height) tint.height = px.height;
    tint.style.width = `${contentWidth}px`;
    tint.style.height = `${contentHeight}px`;
    const ctx = tint.getContext("2d") as SurfaceContext | null;
    if (!ctx) return;
    paintTintSurface(ctx, s, scale);
    paintDiscs(s);
    paintedRatio = ratio;
  }

  function render(payload: OverlayPayload): void {
    attach();
    fit(measurePage());
    scene = sceneOfPayload(payload);
    paint(scene);
    while (hotspots.firstChild) hotspots.removeChild(hotspots.firstChild);
    for (const m of markersOfPayload(payload)) {
      const marker = doc.createElement("div");
      marker.className = "marker";
      marker.style.left = `${m.left}%`;
      marker.style.top = `${m.top}%`;
      const dot = doc.createElement("div");
      dot.className = "dot";
      const tag = doc.createElement("div");
      tag.className = "tag";
      tag.setAttribute("data-text", m.text);
      marker.append(dot, tag);
      hotspots.appendChild(marker);
    }
    const gauge = gaugeOfPayload(payload);
    fill.style.height = gauge.fill;
    label.setAttribute("data-text", gauge.label);
  }

  // The page changed size (a route change, a narrower window) or moved to another display.
  function refit(): void {
    fit(measurePage());
    if (scene && (win.devicePixelRatio || 1) !== paintedRatio) paint(scene);
  }

  win.__morelRenderHeatmap = render;
  win.__morelMeasurePage = () => {
    const size = measurePage();
    // The host asks while a preview is live; a size that changed without any notice to the
    // overlay (content that overflows the body) is followed on the same occasion.
    fit(size);
    return size;
  };

  attach();
  fit(measurePage());
  win.addEventListener("resize", refit);
  if (typeof ResizeObserver === "function") {
    const observer = new ResizeObserver(refit);
    observer.observe(doc.documentElement);
    if (doc.body) observer.observe(doc.body);
  }
}

install(window, document);
