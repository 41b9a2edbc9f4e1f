import { useEffect } from "react";
import { isInsideHost, previewCommands } from "../preview/hostBridge";
import type { PreviewMode } from "../preview/previewHost";
import type { HeatmapResult } from "./aggregate";
import { buildOverlayPayload, buildRenderCall } from "./overlayPayload";
import { overlayScript } from "./overlayScript";
import type { HeatmapLayer } from "./painter";

/** Only a live child web view can take the overlay; the other modes draw in the app. */
export type OverlayPreviewMode = PreviewMode;

/**
 * Sends the overlay script, then the render call, into the live preview whenever the
 * result, the layer or the mode changes. A change while the script is in flight drops that
 * round's render call; the new round sends both again (the script guards itself).
 */
export function useLiveOverlaySync(mode: OverlayPreviewMode, layer: HeatmapLayer, heatmapResult: HeatmapResult | null): void {
  // The script goes out as soon as the preview exists: the host runs it the moment the page
  // has loaded, so the first render call finds it installed and paints at once.
  useEffect(() => {
    if (isInsideHost() && mode === "live") previewCommands.eval(overlayScript).catch(() => {});
  }, [mode]);

  useEffect(() => {
    if (!isInsideHost() || mode !== "live" || !heatmapResult) return;
    let current = true;
    const { attentionSnapshot, clickSnapshot, pageInsights, snapshot } = heatmapResult;
    const settle = () => {
      if (!current) return;
      const payload = buildOverlayPayload(
        attentionSnapshot,
        clickSnapshot,
        pageInsights.clickHotspots,
        snapshot.summary.scrollDepthPercent,
        layer,
      );
      previewCommands.eval(buildRenderCall(payload)).catch(() => {});
    };
    // Failures are not reported: the overlay is best effort and returns with the next change.
    previewCommands.eval(overlayScript).then(settle, settle);
    return () => {
      current = false;
    };
  }, [mode, layer, heatmapResult]);
}

export interface LiveOverlaySyncProps {
  mode: OverlayPreviewMode;
  layer: HeatmapLayer;
  heatmapResult: HeatmapResult | null;
}

export function LiveOverlaySync({ mode, layer, heatmapResult }: LiveOverlaySyncProps) {
  useLiveOverlaySync(mode, layer, heatmapResult);
  return null;
}
