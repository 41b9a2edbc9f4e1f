// Fast redraw of the overlay layer with the picture of `paintGrid`.
//
// Painting every disc at device resolution costs far more than a frame on a long page at
// ratio 2: the discs are large (50–90 page pixels of radius), so a full layer blends
// hundreds of millions of pixels. The layer therefore keeps two surfaces, each only as
// fine as its content needs, and lets the browser scale the coarse one to the display:
//  - the cold tint is a flat 4 % veil whose cells overlap by one page pixel (two tints on
//    each seam, four where seams cross): it lives on the device-pixel surface, where those
//    seams come out exactly as drawn, and costs only flat rectangle fills;
//  - the discs are soft gradients (straight cones of alpha), so a coarse surface holds them
//    after bilinear scaling, provided its samples sit on every cone's tip and on the
//    content's edges (see `discSurfaceGeometry`), and it blends in half floats where the
//    engine has them: the 8-bit rounding of dozens of overlapping discs, not the grid, is
//    what parts a coarse 8-bit surface from the display's drawing.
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

/** The tint surface follows the display's own density. */
export const TINT_SURFACE_SCALE = Number.POSITIVE_INFINITY;
/**
 * Page pixels between neighbouring disc-surface pixels, aimed at (each axis is rounded so
 * that a cell spans a whole even number of them). A surface that keeps fractions of a level
 * holds the discs at the display's picture with a coarser grid than an 8-bit one, whose own
 * rounding over dozens of overlapping discs already costs a few levels; both chosen by the
 * picture comparison in bench/heatmap.mjs.
 */
export const DISC_PITCH_PRECISE = 3.3;
export const DISC_PITCH_8BIT = 2.1;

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

/**
 * Where the disc surface's pixels lie. Bilinear scaling is exact between samples on the
 * straight flanks of a disc but cuts its peak and, at the surface's border, holds the edge
 * pixel flat; on a coarse grid both show. So the samples sit on a lattice through every disc
 * centre (each cell spans an even number of pixels, the centre falls on a pixel centre) that
 * also has samples exactly on the content's edges: the surface reaches half a pixel beyond
 * the content box on every side and is clipped back to it.
 */
export interface DiscSurfaceGeometry {
  /** Surface pixels. */
  pixelWidth: number;
  pixelHeight: number;
  /** Page pixels per surface pixel along each axis. */
  pitchX: number;
  pitchY: number;
  /** Layout box of the surface in page pixels, relative to the content's top-left corner. */
  left: number;
  top: number;
  layoutWidth: number;
  layoutHeight: number;
}

export function discSurfaceGeometry(
  { cols, rows, contentWidth, contentHeight }: Pick<HeatmapSnapshot, "cols" | "rows" | "contentWidth" | "contentHeight">,
  pitch: number,
): DiscSurfaceGeometry {
  const axis = (cells: number, size: number) => {
    const cell = size / cells;
    const half = Math.max(1, Math.round(cell / (2 * pitch))); // pixels per half cell
    const step = cell > 0 ? cell / (2 * half) : 1;
    const pixels = 2 * half * cells + 1;
    return { pixels, step, start: -step / 2, length: pixels * step };
  };
  const x = axis(cols, contentWidth);
  const y = axis(rows, contentHeight);
  return {
    pixelWidth: x.pixels,
    pixelHeight: y.pixels,
    pitchX: x.step,
    pitchY: y.step,
    left: x.start,
    top: y.start,
    layoutWidth: x.length,
    layoutHeight: y.length,
  };
}

/** Inline style that lays the disc surface out over the content box and clips it to that box. */
export function discSurfaceStyle(g: DiscSurfaceGeometry): Record<"left" | "top" | "width" | "height" | "clipPath", string> {
  const insetY = `${-g.top}px`;
  const insetX = `${-g.left}px`;
  return {
    left: `${g.left}px`,
    top: `${g.top}px`,
    width: `${g.layoutWidth}px`,
    height: `${g.layoutHeight}px`,
    clipPath: `inset(${insetY} ${insetX})`,
  };
}

function paintDiscs(ctx: SurfaceContext, snapshot: HeatmapSnapshot, ramp: ColorRamp, gradients: DiscGradients, g: DiscSurfaceGeometry): void {
  // Page point (x, y) lands on surface pixel coordinates (x / pitchX + ½, y / pitchY + ½).
  for (const d of planDiscs(snapshot)) {
    const c = ramp.rgba(d.value)!;
    ctx.setTransform(d.radius / g.pitchX, 0, 0, d.radius / g.pitchY, d.cx / g.pitchX + 0.5, d.cy / g.pitchY + 0.5);
    ctx.fillStyle = gradients.get(c.r, c.g, c.b, c.a);
    ctx.fillRect(-1, -1, 2, 2);
  }
}

/** Attention discs, then click discs above them, as the layer shows them. */
export function paintDiscSurface(ctx: SurfaceContext, scene: SurfaceScene, geometry: DiscSurfaceGeometry, gradients: DiscGradients): void {
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, geometry.pixelWidth, geometry.pixelHeight);
  if (layerShowsAttention(scene.layer)) paintDiscs(ctx, scene.attentionSnapshot, attentionRamp, gradients, geometry);
  if (layerShowsClicks(scene.layer)) paintDiscs(ctx, scene.clickSnapshot, clickRamp, gradients, geometry);
}

/** A canvas as the disc surface needs it: whatever 2D context it has, and whether it keeps fractions of a level. */
export interface DiscCanvas {
  width: number;
  height: number;
  style: Partial<Record<"left" | "top" | "width" | "height" | "clipPath", string>>;
  getContext(kind: "2d", options?: object): unknown;
}

// Gradients are made per context and kept with it for the canvas's lifetime.
const gradientsByContext = new WeakMap<object, DiscGradients>();

/**
 * Sizes, places and paints the disc surface. Where the engine offers a half-float surface it
 * is used (blending dozens of translucent discs in 8 bits drifts by a few levels from the
 * display's own drawing, a coarser half-float grid does not); elsewhere an 8-bit one at a
 * finer pitch. The context's options only count at its first creation, so a canvas keeps
 * what it got.
 */
export function redrawDiscCanvas(canvas: DiscCanvas, scene: SurfaceScene): void {
  const ctx = canvas.getContext("2d", { colorType: "float16" }) as (SurfaceContext & { getContextAttributes?: () => { colorType?: string } }) | null;
  if (!ctx) return;
  const precise = ctx.getContextAttributes?.().colorType === "float16";
  const geometry = discSurfaceGeometry(scene.attentionSnapshot, precise ? DISC_PITCH_PRECISE : DISC_PITCH_8BIT);
  // Re-sizing reallocates the pixels; an unchanged size only needs the clear of the paint.
  if (canvas.width !== geometry.pixelWidth) canvas.width = geometry.pixelWidth;
  if (canvas.height !== geometry.pixelHeight) canvas.height = geometry.pixelHeight;
  Object.assign(canvas.style, discSurfaceStyle(geometry));
  let gradients = gradientsByContext.get(ctx);
  if (!gradients) gradientsByContext.set(ctx, (gradients = new DiscGradients(ctx)));
  paintDiscSurface(ctx, scene, geometry, gradients);
}
