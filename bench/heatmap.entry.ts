// What bench/heatmap.mjs needs of the heatmap engine, bundled once for Node and the page.
export { aggregateHeatmap } from "../ui/heatmap/aggregate";
export { makeSnapshot, GRID_CELLS } from "../ui/heatmap/grid";
export { paintGrid, attentionColor, clickColor, COLD_TINT } from "../ui/heatmap/painter";
export { TINT_SURFACE_SCALE, paintTintSurface, redrawDiscCanvas, surfacePixelSize, surfaceScale } from "../ui/heatmap/surface";
export { buildOverlayPayload, buildRenderCall } from "../ui/heatmap/overlayPayload";
export { benchScene, rng } from "./scenes";
