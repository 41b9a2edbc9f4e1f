// Fast redraw of the overlay layer with the picture of `paintGrid`.
//
// Painting every disc at device resolution costs far more than a frame on a long page at
// ratio 2: the discs are large (50–90 page pixels of radius), so a full layer blends
// hundreds of millions of pixels. The layer therefore keeps two surfaces, each only as
// fine as its content needs, and lets the browser scale the coarse one to the display:
//  - the cold tint is a flat 4 % veil whose cells overlap by one page pixel (two tints on
//    each seam, four where seams cross): it lives on the device-pixel surface, where those
//    seams come out exactly as drawn, and costs only flat rectangle fills;
//  - the discs are soft gradients, so a surface with one pixel per two page pixels holds
//    them within a few levels of 255 after bilinear scaling, at a fraction of the blending.
// Compositing stays in painting order: the disc surface lies above the tint surface, and
// within it the attention discs are painted before the click discs.
// Setting up a gradient (and parsing its two colours) for each of up to 4032 discs costs
// more than filling most of them. A disc's gradient differs from another's of the same
// colour only by position and size, so each colour's gradient is made once, around the
// origin with radius 1, and the disc's transform places and sizes it: the same shader, so
// the same pixels. Colours are keyed with alpha in the 1/255 steps the pixels hold anyway.
// The disc is filled as its bounding square rather than as a circle: the gradient is
// already fully transparent from the radius outwards, so the pixels are the same, and an
// axis-aligned rectangle fills far faster than an anti-aliased circular path.
// Compositing stays in painting order: the disc surface lies above the tint surface, and
// within it the attention discs are painted before the click discs.
import type { HeatmapSnapshot } from "./grid";
import {
  COLD_TINT,
  attentionRamp,
  clickRamp,
  formatRgba,
  layerShowsAttention,
  layerShowsClicks,
  planDiscs,
  planTint,
  type ColorRamp,
  type HeatmapLayer,
  type PaintContext,
} from "./painter";

/** Disc surface pixels per page pixel; chosen by the picture comparison in bench/heatmap.mjs. */
export const DISC_SURFACE_SCALE = 0.5;
/** The tint surface follows the display's own density. */
export const TINT_SURFACE_SCALE = Number.POSITIVE_INFINITY;

export interface SurfaceScene {
  attentionSnapshot: HeatmapSnapshot;
  clickSnapshot: HeatmapSnapshot;
  layer: HeatmapLayer;
}

export interface SurfaceContext extends PaintContext {
  setTransform(a: number, b: number, c: number, d: number, e: number, f: number): void;
  clearRect(x: number, y: number, w: number, h: number): void;
}

/** Surface pixels per page pixel: never finer than the display itself. */
export function surfaceScale(devicePixelRatio: number, finest: number): number {
  return Math.min(devicePixelRatio > 0 ? devicePixelRatio : 1, finest);
}

/**
 * Pixel size of a surface over a content box, fractions dropped; never 0, since a 0-sized
 * canvas has no context in some engines.
 */
export function surfacePixelSize(width: number, height: number, scale: number): { width: number; height: number } {
  return { width: Math.max(1, Math.floor(width * scale)), height: Math.max(1, Math.floor(height * scale)) };
}

function begin(ctx: SurfaceContext, scene: SurfaceScene, scale: number): void {
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
  ctx.clearRect(0, 0, scene.attentionSnapshot.contentWidth, scene.attentionSnapshot.contentHeight);
}

/** The cold tint: layer `both` only, and only once anything at all was recorded. */
export function paintTintSurface(ctx: SurfaceContext, scene: SurfaceScene, scale: number): void {
  begin(ctx, scene, scale);
  if (scene.layer !== "both" || !scene.attentionSnapshot.hasActivity) return;
  ctx.fillStyle = COLD_TINT;
  for (const r of planTint(scene.attentionSnapshot)) ctx.fillRect(r.x, r.y, r.width, r.height);
}

/** Alpha in the 1/255 steps of an 8-bit pixel. */
export function quantiseAlpha(alpha: number): number {
  return Math.round(alpha * 255) / 255;
}

/** Unit-radius disc gradients around the origin, one per colour, for one context. */
export class DiscGradients {
  private readonly cache = new Map<string, CanvasGradient>();
  constructor(private readonly ctx: Pick<PaintContext, "createRadialGradient">) {}

  get(r: number, g: number, b: number, alpha: number): CanvasGradient {
    const a = quantiseAlpha(alpha);
    const key = `${r},${g},${b},${a}`;
    let gradient = this.cache.get(key);
    if (!gradient) {
      gradient = this.ctx.createRadialGradient(0, 0, 0, 0, 0, 1);
      gradient.addColorStop(0, formatRgba({ r, g, b, a }));
      gradient.addColorStop(1, formatRgba({ r, g, b, a: 0 }));
      this.cache.set(key, gradient);
    }
    return gradient;
  }
}

function paintDiscs(ctx: SurfaceContext, snapshot: HeatmapSnapshot, ramp: ColorRamp, gradients: DiscGradients, scale: number): void {
  for (const d of planDiscs(snapshot)) {
    const c = ramp.rgba(d.value)!;
    const size = d.radius * scale;
    ctx.setTransform(size, 0, 0, size, d.cx * scale, d.cy * scale);
    ctx.fillStyle = gradients.get(c.r, c.g, c.b, c.a);
    ctx.fillRect(-1, -1, 2, 2);
  }
}

/** Attention discs, then click discs above them, as the layer shows them. */
export function paintDiscSurface(ctx: SurfaceContext, scene: SurfaceScene, scale: number, gradients: DiscGradients): void {
  begin(ctx, scene, scale);
  if (layerShowsAttention(scene.layer)) paintDiscs(ctx, scene.attentionSnapshot, attentionRamp, gradients, scale);
  if (layerShowsClicks(scene.layer)) paintDiscs(ctx, scene.clickSnapshot, clickRamp, gradients, scale);
}
