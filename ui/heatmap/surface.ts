// Fast redraw of the overlay surface with the picture of `paintGrid`.
//
// Drawing one radial gradient per cell at device resolution costs far more than a frame on
// a long page at ratio 2 (thousands of gradient setups, hundreds of millions of blended
// pixels). Two facts make a cheaper route exact enough to be invisible:
//  - a disc is the same gradient whatever its size, so a pre-rendered disc of its colour
//    stretched to its radius stands in for it. Stamps are cached per colour with the alpha
//    quantised to the 1/255 steps the pixels hold anyway: the attention ramp needs about
//    60 of them and the click ramp about 100. (Baking the alpha in matters: stamping an
//    opaque disc with globalAlpha loses up to a level per stamp, always downwards, and
//    dozens of overlapping discs add that up to a visible shift.)
//  - every shape is soft (the gradients span 50–90 page pixels and the tint is 4 % alpha),
//    so the surface can hold fewer pixels than the display and let the browser's bilinear
//    scaling fill in, at a difference of a few levels out of 255.
import type { HeatmapSnapshot } from "./grid";
import {
  COLD_TINT,
  attentionRamp,
  clickRamp,
  layerShowsAttention,
  layerShowsClicks,
  planDiscs,
  planTint,
  type ColorRamp,
  type HeatmapLayer,
  type Rgba,
} from "./painter";

/**
 * Surface pixels per page pixel (never more than the display has); chosen by the picture
 * comparison in bench/heatmap.mjs: coarser surfaces blunt the discs' peaks visibly.
 */
export const SURFACE_PIXELS_PER_PAGE_PIXEL = 0.5;

const STAMP_RADIUS = 64;

export interface SurfaceScene {
  attentionSnapshot: HeatmapSnapshot;
  clickSnapshot: HeatmapSnapshot;
  layer: HeatmapLayer;
}

/** What the stamps need of a 2D context. */
export interface StampContext {
  fillStyle: string | CanvasGradient | CanvasPattern;
  setTransform(a: number, b: number, c: number, d: number, e: number, f: number): void;
  clearRect(x: number, y: number, w: number, h: number): void;
  fillRect(x: number, y: number, w: number, h: number): void;
  drawImage(image: CanvasImageSource, dx: number, dy: number, dw: number, dh: number): void;
}

export interface SizedCanvas {
  width: number;
  height: number;
  getContext(kind: "2d"): CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
}

export type CanvasFactory = (width: number, height: number) => SizedCanvas;

/** Surface pixels per page pixel for a display with the given device pixel ratio. */
export function surfaceScale(devicePixelRatio: number): number {
  return Math.min(devicePixelRatio > 0 ? devicePixelRatio : 1, SURFACE_PIXELS_PER_PAGE_PIXEL);
}

/** Pixel size of the surface for a content box; never 0, since a 0-sized canvas has no context in some engines. */
export function surfacePixelSize(width: number, height: number, scale: number): { width: number; height: number } {
  return { width: Math.max(1, Math.ceil(width * scale)), height: Math.max(1, Math.ceil(height * scale)) };
}

/** Alpha in the 1/255 steps of an 8-bit pixel. */
export function quantiseAlpha(alpha: number): number {
  return Math.round(alpha * 255) / 255;
}

/** Disc stamps, one per colour (alpha quantised), kept for the life of the page. */
export class DiscStamps {
  private readonly cache = new Map<string, SizedCanvas>();
  constructor(private readonly makeCanvas: CanvasFactory) {}

  get(color: Rgba): SizedCanvas | null {
    const { r, g, b } = color;
    const a = quantiseAlpha(color.a);
    const key = `${r},${g},${b},${a}`;
    let stamp = this.cache.get(key);
    if (!stamp) {
      const size = STAMP_RADIUS * 2;
      stamp = this.makeCanvas(size, size);
      const ctx = stamp.getContext("2d");
      if (!ctx) return null;
      const gradient = ctx.createRadialGradient(STAMP_RADIUS, STAMP_RADIUS, 0, STAMP_RADIUS, STAMP_RADIUS, STAMP_RADIUS);
      gradient.addColorStop(0, `rgba(${r}, ${g}, ${b}, ${a})`);
      gradient.addColorStop(1, `rgba(${r}, ${g}, ${b}, 0)`);
      ctx.fillStyle = gradient;
      ctx.fillRect(0, 0, size, size);
      this.cache.set(key, stamp);
    }
    return stamp;
  }
}

function stampGrid(ctx: StampContext, snapshot: HeatmapSnapshot, ramp: ColorRamp, stamps: DiscStamps): void {
  for (const d of planDiscs(snapshot)) {
    const stamp = stamps.get(ramp.rgba(d.value)!);
    if (!stamp) return;
    ctx.drawImage(stamp as CanvasImageSource, d.cx - d.radius, d.cy - d.radius, d.radius * 2, d.radius * 2);
  }
}

/**
 * Clears and repaints a surface whose pixels cover the attention snapshot's content box at
 * `scale` surface pixels per page pixel; all geometry is in page pixels.
 */
export function paintSurface(ctx: StampContext, scene: SurfaceScene, scale: number, stamps: DiscStamps): void {
  const { attentionSnapshot, clickSnapshot, layer } = scene;
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
  ctx.clearRect(0, 0, attentionSnapshot.contentWidth, attentionSnapshot.contentHeight);
  if (layerShowsAttention(layer)) {
    if (layer === "both" && attentionSnapshot.hasActivity) {
      ctx.fillStyle = COLD_TINT;
      for (const r of planTint(attentionSnapshot)) ctx.fillRect(r.x, r.y, r.width, r.height);
    }
    stampGrid(ctx, attentionSnapshot, attentionRamp, stamps);
  }
  if (layerShowsClicks(layer)) stampGrid(ctx, clickSnapshot, clickRamp, stamps);
}
