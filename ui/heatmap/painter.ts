// Grids → colour discs on a 2D surface. The pipeline is: cells → disc plan → colours →
// draw, with the surface touched only at the last step. `paintGrid` is the plain rule (one
// radial-gradient disc per active cell); `paintSoftLayers` draws the same picture fast by
// stamping cached discs into a low-resolution surface that the browser scales up, which
// is invisible because every shape is a soft gradient.
import type { HeatmapGrid, HeatmapSnapshot } from "./grid";
import { roundHalfUp } from "./rounding";

export type HeatmapLayer = "both" | "attention" | "clicks";

/** Cells below this are not drawn. */
export const DRAW_THRESHOLD = 0.04;
/** With the cold tint, cells below this get the faint veil. */
export const TINT_THRESHOLD = 0.025;
export const COLD_TINT = "rgba(72, 88, 130, 0.04)";
const ATTENTION_FULL_AT = 0.45;
const CLICK_FULL_AT = 0.55;

export interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

export interface ColorRamp {
  /** Colour of a cell value, or null below the drawing threshold. */
  rgba(value: number): Rgba | null;
}

export const attentionRamp: ColorRamp = {
  rgba(value) {
    if (!(value >= DRAW_THRESHOLD)) return null;
    const t = Math.min(value / ATTENTION_FULL_AT, 1);
    return { r: 100, g: 150, b: 255, a: 0.1 + t * 0.22 };
  },
};

export const clickRamp: ColorRamp = {
  rgba(value) {
    if (!(value >= DRAW_THRESHOLD)) return null;
    const t = Math.min(value / CLICK_FULL_AT, 1);
    return { r: 255, g: roundHalfUp(120 + t * 50), b: roundHalfUp(80 + t * 40), a: 0.18 + t * 0.38 };
  },
};

export function formatRgba({ r, g, b, a }: Rgba): string {
  return `rgba(${r}, ${g}, ${b}, ${a})`;
}

const TRANSPARENT = "rgba(0, 0, 0, 0)";

export function attentionColor(value: number): string {
  const c = attentionRamp.rgba(value);
  return c ? formatRgba(c) : TRANSPARENT;
}

export function clickColor(value: number): string {
  const c = clickRamp.rgba(value);
  return c ? formatRgba(c) : TRANSPARENT;
}

export interface Disc {
  cx: number;
  cy: number;
  radius: number;
  value: number;
}

export interface TintRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

interface GridGeometry {
  grid: HeatmapGrid;
  cols: number;
  rows: number;
  contentWidth: number;
  contentHeight: number;
}

/** Cells that get the cold tint, row by row; each rectangle overlaps its neighbours by one pixel so no seams show. */
export function planTint({ grid, cols, rows, contentWidth, contentHeight }: GridGeometry): TintRect[] {
  const cw = contentWidth / cols;
  const ch = contentHeight / rows;
  const rects: TintRect[] = [];
  for (let row = 0; row < rows; row++) {
    for (let col = 0; col < cols; col++) {
      if (grid[row * cols + col] < TINT_THRESHOLD) rects.push({ x: col * cw, y: row * ch, width: cw + 1, height: ch + 1 });
    }
  }
  return rects;
}

/** Discs of the active cells, top row first, left to right: the drawing order. */
export function planDiscs({ grid, cols, rows, contentWidth, contentHeight }: GridGeometry): Disc[] {
  const cw = contentWidth / cols;
  const ch = contentHeight / rows;
  const size = Math.max(cw, ch);
  const discs: Disc[] = [];
  for (let row = 0; row < rows; row++) {
    for (let col = 0; col < cols; col++) {
      const value = grid[row * cols + col];
      if (!(value >= DRAW_THRESHOLD)) continue;
      discs.push({ cx: col * cw + cw / 2, cy: row * ch + ch / 2, radius: size * (0.9 + value * 0.65), value });
    }
  }
  return discs;
}

/** The part of a 2D context the painters use; a recording stand-in fits in tests. */
export interface PaintContext {
  fillStyle: string | CanvasGradient | CanvasPattern;
  fillRect(x: number, y: number, w: number, h: number): void;
  createRadialGradient(x0: number, y0: number, r0: number, x1: number, y1: number, r1: number): CanvasGradient;
  beginPath(): void;
  arc(x: number, y: number, radius: number, startAngle: number, endAngle: number): void;
  fill(): void;
}

/** Colour of a ramp value as text, for the gradient's centre stop. */
export type ColorFn = (value: number) => string;

/** The same colour with alpha 0, so the gradient fades without shifting hue. */
export function transparentOf(color: string): string {
  return color.replace(/,\s*[^,()]+\)$/, ", 0)");
}

function paintTint(ctx: PaintContext, rects: TintRect[], tint: string): void {
  ctx.fillStyle = tint;
  for (const r of rects) ctx.fillRect(r.x, r.y, r.width, r.height);
}

/**
 * The plain painting rule for one snapshot: cold tint (when given and the snapshot has
 * activity), then one radial-gradient disc per cell of at least 0.04, composited in order.
 */
export function paintGrid(ctx: PaintContext, snapshot: HeatmapSnapshot, colorFn: ColorFn, coldTint: string | null): void {
  if (coldTint && snapshot.hasActivity) paintTint(ctx, planTint(snapshot), coldTint);
  for (const d of planDiscs(snapshot)) {
    const color = colorFn(d.value);
    const gradient = ctx.createRadialGradient(d.cx, d.cy, 0, d.cx, d.cy, d.radius);
    gradient.addColorStop(0, color);
    gradient.addColorStop(1, transparentOf(color));
    ctx.fillStyle = gradient;
    ctx.beginPath();
    ctx.arc(d.cx, d.cy, d.radius, 0, Math.PI * 2);
    ctx.fill();
  }
}

export function layerShowsAttention(layer: HeatmapLayer): boolean {
  return layer === "both" || layer === "attention";
}

export function layerShowsClicks(layer: HeatmapLayer): boolean {
  return layer === "both" || layer === "clicks";
}
