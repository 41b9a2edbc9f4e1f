import { useLayoutEffect, useRef } from "react";
import { ClickMarkers } from "./ClickMarkers";
import type { HeatmapSnapshot } from "./grid";
import type { ClickHotspot } from "./insights";
import { layerShowsClicks, type HeatmapLayer } from "./painter";
import { ScrollDepthGauge } from "./ScrollDepthGauge";
import {
  DiscStamps,
  paintSurface,
  surfacePixelSize,
  surfaceScale,
  type StampContext,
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

// Disc stamps outlive any one layer: their colours never change.
let stamps: DiscStamps | null = null;
function discStamps(): DiscStamps {
  stamps ??= new DiscStamps((width, height) => {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    return canvas;
  });
  return stamps;
}

export function HeatmapOverlayLayer(props: HeatmapOverlayLayerProps) {
  const { attentionSnapshot, clickSnapshot, clickHotspots, scrollDepthPercent, layer, hasSnapshot } = props;
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const width = attentionSnapshot.contentWidth;
  const height = attentionSnapshot.contentHeight;

  // Only the snapshots and the layer repaint the surface; marker hover, scrolling and the
  // gauge never do.
  useLayoutEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const scale = surfaceScale(window.devicePixelRatio || 1);
    const size = surfacePixelSize(attentionSnapshot.contentWidth, attentionSnapshot.contentHeight, scale);
    canvas.width = size.width;
    canvas.height = size.height;
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    paintSurface(ctx as StampContext, { attentionSnapshot, clickSnapshot, layer }, scale, discStamps());
  }, [attentionSnapshot, clickSnapshot, layer]);

  const markersVisible = layerShowsClicks(layer) && clickHotspots.length > 0;
  return (
    <div
      className={hasSnapshot ? "heatmap-layer heatmap-layer-on-snapshot" : "heatmap-layer"}
      aria-hidden={markersVisible ? undefined : true}
    >
      <canvas ref={canvasRef} className="heatmap-canvas" style={{ width: `${width}px`, height: `${height}px` }} />
      <ClickMarkers hotspots={clickHotspots} visible={markersVisible} />
      <ScrollDepthGauge percent={scrollDepthPercent} />
    </div>
  );
}
