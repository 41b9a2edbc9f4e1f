import { useLayoutEffect, useRef } from "react";
import { ClickMarkers } from "./ClickMarkers";
import type { HeatmapSnapshot } from "./grid";
import type { ClickHotspot } from "./insights";
import { layerShowsClicks, type HeatmapLayer } from "./painter";
import { ScrollDepthGauge } from "./ScrollDepthGauge";
import { TINT_SURFACE_SCALE, paintTintSurface, redrawDiscCanvas, surfacePixelSize, surfaceScale, type SurfaceScene } from "./surface";
import "../design/heatmap.css";

export interface HeatmapOverlayLayerProps {
  attentionSnapshot: HeatmapSnapshot;
  clickSnapshot: HeatmapSnapshot;
  clickHotspots: readonly ClickHotspot[];
  scrollDepthPercent: number;
  layer: HeatmapLayer;
  hasSnapshot: boolean;
}

function redrawTint(canvas: HTMLCanvasElement | null, scene: SurfaceScene): void {
  if (!canvas) return;
  // The ratio is read at every redraw: the window may have moved to another display.
  const scale = surfaceScale(window.devicePixelRatio || 1, TINT_SURFACE_SCALE);
  const size = surfacePixelSize(scene.attentionSnapshot.contentWidth, scene.attentionSnapshot.contentHeight, scale);
  // Re-sizing reallocates the pixels; an unchanged size only needs the clear of the paint.
  if (canvas.width !== size.width) canvas.width = size.width;
  if (canvas.height !== size.height) canvas.height = size.height;
  const ctx = canvas.getContext("2d");
  if (ctx) paintTintSurface(ctx, scene, scale);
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
    redrawTint(tintRef.current, scene);
    // The disc surface places and sizes itself (it reaches slightly beyond the content box).
    if (discRef.current) redrawDiscCanvas(discRef.current, scene);
  }, [attentionSnapshot, clickSnapshot, layer]);

  const markersVisible = layerShowsClicks(layer) && clickHotspots.length > 0;
  return (
    <div
      className={hasSnapshot ? "heatmap-layer heatmap-layer-on-snapshot" : "heatmap-layer"}
      aria-hidden={markersVisible ? undefined : true}
    >
      <canvas ref={tintRef} className="heatmap-canvas heatmap-canvas-tint" style={size} />
      {/* The disc surface reaches half a pixel beyond the content; WebKit leaves the last column
          of a fractional clip-path unclipped, so a box of the content's size clips it as well. */}
      <div className="heatmap-disc-clip">
        <canvas ref={discRef} className="heatmap-canvas heatmap-canvas-discs" />
      </div>
      <ClickMarkers hotspots={clickHotspots} visible={markersVisible} />
      <ScrollDepthGauge percent={scrollDepthPercent} />
    </div>
  );
}
