import { useLayoutEffect, useRef } from "react";
import { ClickMarkers } from "./ClickMarkers";
import type { HeatmapSnapshot } from "./grid";
import type { ClickHotspot } from "./insights";
import { layerShowsClicks, type HeatmapLayer } from "./painter";
import { ScrollDepthGauge } from "./ScrollDepthGauge";
import {
  DISC_SURFACE_SCALE,
  DiscGradients,
  TINT_SURFACE_SCALE,
  paintDiscSurface,
  paintTintSurface,
  surfacePixelSize,
  surfaceScale,
  type SurfaceContext,
  type SurfaceScene,
} from "./surface";
import "../design/heatmap.css";

export interface HeatmapOverlayLayerProps {
  attentionSnapshot: HeatmapSnapshot;
  clickSnapshot: HeatmapSnapshot;
  clickHotspots: readonly ClickHotspot[];
  scrollDepthPercent: number;
  layer: HeatmapLayer;
  hasSnapshot: boolean;
}

type Painter = (ctx: SurfaceContext, scene: SurfaceScene, scale: number) => void;

// Gradients are made per context and kept with it for the canvas's lifetime.
const gradientsByContext = new WeakMap<object, DiscGradients>();
const paintDiscs: Painter = (ctx, scene, scale) => {
  let gradients = gradientsByContext.get(ctx);
  if (!gradients) gradientsByContext.set(ctx, (gradients = new DiscGradients(ctx)));
  paintDiscSurface(ctx, scene, scale, gradients);
};

function redraw(canvas: HTMLCanvasElement | null, scene: SurfaceScene, finest: number, paint: Painter): void {
  if (!canvas) return;
  // The ratio is read at every redraw: the window may have moved to another display.
  const scale = surfaceScale(window.devicePixelRatio || 1, finest);
  const size = surfacePixelSize(scene.attentionSnapshot.contentWidth, scene.attentionSnapshot.contentHeight, scale);
  // Re-sizing reallocates the pixels; an unchanged size only needs the clear of the paint.
  if (canvas.width !== size.width) canvas.width = size.width;
  if (canvas.height !== size.height) canvas.height = size.height;
  const ctx = canvas.getContext("2d");
  if (ctx) paint(ctx, scene, scale);
}

export function HeatmapOverlayLayer(props: HeatmapOverlayLayerProps) {
  const { attentionSnapshot, clickSnapshot, clickHotspots, scrollDepthPercent, layer, hasSnapshot } = props;
  const tintRef = useRef<HTMLCanvasElement>(null);
  const discRef = useRef<HTMLCanvasElement>(null);
  const size = { width: `${attentionSnapshot.contentWidth}px`, height: `${attentionSnapshot.contentHeight}px` };

  // Only the snapshots and the layer repaint the surfaces; marker hover, scrolling and the
  // gauge never do.
  useLayoutEffect(() => {
    const scene = { attentionSnapshot, clickSnapshot, layer };
    redraw(tintRef.current, scene, TINT_SURFACE_SCALE, paintTintSurface);
    redraw(discRef.current, scene, DISC_SURFACE_SCALE, paintDiscs);
  }, [attentionSnapshot, clickSnapshot, layer]);

  const markersVisible = layerShowsClicks(layer) && clickHotspots.length > 0;
  return (
    <div
      className={hasSnapshot ? "heatmap-layer heatmap-layer-on-snapshot" : "heatmap-layer"}
      aria-hidden={markersVisible ? undefined : true}
    >
      <canvas ref={tintRef} className="heatmap-canvas heatmap-canvas-tint" style={size} />
      <canvas ref={discRef} className="heatmap-canvas heatmap-canvas-discs" style={size} />
      <ClickMarkers hotspots={clickHotspots} visible={markersVisible} />
      <ScrollDepthGauge percent={scrollDepthPercent} />
    </div>
  );
}
