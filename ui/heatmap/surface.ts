// Fast redraw of the overlay surface with the picture of `paintGrid`.
//
// Drawing one radial gradient per cell at device resolution costs far more than a frame on
// a long page at ratio 2 (thousands of gradient setups, hundreds of millions of blended
// pixels). Two facts make a cheaper route exact enough to be invisible:
//  - a disc fades linearly from its colour to the same colour at alpha 0, so it equals a
//    pre-rendered opaque-to-clear disc of that colour stamped with globalAlpha = its alpha
//    and scaled to its radius; the attention ramp has one colour and the click ramp at
//    most 51, so a handful of cached stamps serve every repaint;
//  - every shape is soft (the gradients span 50–90 page pixels and the tint is 4 % alpha),
//    so the surface can hold far fewer pixels than the display and let the browser's
//    bilinear scaling fill in, with colour differences of a few levels out of 255.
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
} from "./painter";

/** Display pixels per surface pixel; chosen by the picture comparison in bench/heatmap.mjs. */
export const DEVICE_PIXELS_PER_SURFACE_PIXEL = 8;
const STAMP_RADIUS = 64;

export interface SurfaceScene {
  attentionSnapshot: HeatmapSnapshot;
  clickSnapshot: HeatmapSnapshot;
  layer: HeatmapLayer;
}

/** What the stamps need of a 2D context. */
export interface StampContext {
  fillStyle: string | CanvasGradient | CanvasPattern;
  globalAlpha: number;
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
  return (devicePixelRatio > 0 ? devicePixelRatio : 1) / DEVICE_PIXELS_PER_SURFACE_PIXEL;
}

/** Pixel size of the surface for a content box; never 0, since a 0-sized canvas has no context in some engines. */
export function surfacePixelSize(width: number, height: number, scale: number): { width: number; height: number } {
  return { width: Math.max(1, Math.ceil(width * scale)), height: Math.max(1, Math.ceil(height * scale)) };
}

/** Opaque-to-clear disc stamps, one per colour, kept for the life of the page. */
export class DiscStamps {
  private readonly cache = new Map<string, SizedCanvas>();
  constructor(private readonly makeCanvas: CanvasFactory) {}

  get(r: number, g: number, b: number): SizedCanvas | null {
    const key = `${r},${g},${b}`;
    let stamp = this.cache.get(key);
    if (!stamp) {
      const size = STAMP_RADIUS * 2;
      stamp = this.makeCanvas(size, size);
      const ctx = stamp.getContext("2d");
      if (!ctx) return null;
      const gradient = ctx.createRadialGradient(STAMP_RADIUS, STAMP_RADIUS, 0, STAMP_RADIUS, STAMP_RADIUS, STAMP_RADIUS);
      gradient.addColorStop(0, `rgba(${r}, ${g}, ${b}, 1)`);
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
    const c = ramp.rgba(d.value)!;
    const stamp = stamps.get(c.r, c.g, c.b);
    if (!stamp) return;
    ctx.globalAlpha = c.a;
    ctx.drawImage(stamp as CanvasImageSource, d.cx - d.radius, d.cy - d.radius, d.radius * 2, d.radius * 2);
  }
  ctx.globalAlpha = 1;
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
