// The painter as the pixel tests load it into the page.
export { makeSnapshot, newGrid } from "../../ui/heatmap/grid";
export { attentionColor, clickColor, paintGrid, COLD_TINT } from "../../ui/heatmap/painter";
export { paintTintSurface, redrawDiscCanvas } from "../../ui/heatmap/surface";
