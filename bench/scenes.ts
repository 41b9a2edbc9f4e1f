// The heatmap benchmarks' scenes, one definition for every engine they run in: a realistic
// grid (about 15 % of attention cells and 5 % of click cells active) and the worst case (every
// cell active), from fixed seeds so that every run and every benchmark draws the same picture.
import { GRID_CELLS, makeSnapshot } from "../ui/heatmap/grid";

export type BenchSceneKind = "realistic" | "worst";

/** Deterministic pseudo-random numbers in [0, 1). */
export function rng(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function benchScene(kind: BenchSceneKind) {
  const r = rng(kind === "worst" ? 11 : 5);
  const attention = new Float32Array(GRID_CELLS);
  const clicks = new Float32Array(GRID_CELLS);
  for (let i = 0; i < GRID_CELLS; i++) {
    if (kind === "worst") {
      attention[i] = 0.04 + r() * 0.96;
      clicks[i] = 0.04 + r() * 0.96;
    } else {
      const a = r();
      attention[i] = a < 0.15 ? 0.04 + r() * r() * 0.9 : a < 0.2 ? 0.022 : 0;
      clicks[i] = r() < 0.05 ? 0.04 + r() * 0.96 : 0;
    }
  }
  const summary = { clicks: 1, movementPoints: 1, longestAttentionArea: "—", scrollDepthPercent: 0 };
  return {
    attentionSnapshot: makeSnapshot(attention, summary, 1200, 3200, true),
    clickSnapshot: makeSnapshot(clicks, summary, 1200, 3200, true),
    layer: "both" as const,
  };
}
