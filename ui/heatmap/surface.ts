// Fast redraw of the overlay layer with the picture of `paintGrid`.
//
// Painting every disc at device resolution costs far more than a frame on a long page at
// ratio 2: the discs are large (50–90 page pixels of radius), so a full layer blends
// hundreds of millions of pixels. The layer therefore keeps two surfaces, each only as
// fine as its content needs, and lets the browser scale them to the display:
//  - the cold tint is a flat 4 % veil whose cells overlap by one page pixel (two tints on
//    each seam, four where seams cross): it needs one surface pixel per page pixel, no
//    more, and costs only flat rectangle fills;
//  - the discs are soft gradients, so a surface with one pixel per two page pixels holds
//    them within a few levels of 255 after bilinear scaling, at a quarter of the blending.
// Compositing stays in painting order: the disc surface lies above the tint surface, and
// within it the attention discs are painted before the click discs.
import type { HeatmapSnapshot } from "./grid";
import {
  COLD_TINT,
  attentionColor,
  clickColor,
  layerShowsAttention,
  layerShowsClicks,
  paintGrid,
  planTint,
  type HeatmapLayer,
  type PaintContext,
} from "./painter";

/** Disc surface pixels per page pixel; chosen by the picture comparison in bench/heatmap.mjs. */
export const DISC_SURFACE_SCALE = 0.5;
/** Tint surface pixels per page pixel: the seams are one page pixel wide. */
export const TINT_SURFACE_SCALE = 1;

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

/** Pixel size of a surface over a content box; never 0, since a 0-sized canvas has no context in some engines. */
export function surfacePixelSize(width: number, height: number, scale: number): { width: number; height: number } {
  return { width: Math.max(1, Math.ceil(width * scale)), height: Math.max(1, Math.ceil(height * scale)) };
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

/** Attention discs, then click discs above them, as the layer shows them. */
export function paintDiscSurface(ctx: SurfaceContext, scene: SurfaceScene, scale: number): void {
  begin(ctx, scene, scale);
  if (layerShowsAttention(scene.layer)) paintGrid(ctx, scene.attentionSnapshot, attentionColor, null);
  if (layerShowsClicks(scene.layer)) paintGrid(ctx, scene.clickSnapshot, clickColor, null);
}
