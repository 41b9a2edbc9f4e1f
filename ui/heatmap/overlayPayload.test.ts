import { describe, expect, it } from "vitest";
import { aggregateHeatmap } from "./aggregate";
import { buildOverlayPayload, buildRenderCall, type OverlayPayload } from "./overlayPayload";
import { click, hover, move, scroll, times } from "./testEvents";

function payloadOf(events = [hover(0.5, 0.5), ...times(3, click(0.2, 0.3)), move(0.9, 0.9), scroll(64.5)], layer = "both" as const) {
  const r = aggregateHeatmap(events, 1000, 2000);
  return {
    result: r,
    payload: buildOverlayPayload(r.attentionSnapshot, r.clickSnapshot, r.pageInsights.clickHotspots, r.snapshot.summary.scrollDepthPercent, layer),
  };
}

describe("buildOverlayPayload", () => {
  it("carries the fields in order with the snapshots' sizes", () => {
    const { payload } = payloadOf();
    expect(Object.keys(payload)).toEqual(["layer", "contentWidth", "contentHeight", "attentionGrid", "clickGrid", "cols", "rows", "clickHotspots", "scrollDepthPercent"]);
    expect([payload.layer, payload.contentWidth, payload.contentHeight, payload.cols, payload.rows, payload.scrollDepthPercent]).toEqual(["both", 1000, 2000, 36, 56, 65]);
    expect(payload.attentionGrid).toHaveLength(2016);
    expect(payload.clickGrid).toHaveLength(2016);
    expect(payload.clickHotspots).toEqual([{ x: 7.5 / 36, y: 16.5 / 56, count: 3, rank: 1, label: "Upper middle" }]);
  });

  it("writes each cell as the shortest decimal of its widened single-precision value", () => {
    const { payload, result } = payloadOf();
    const json = JSON.stringify(payload);
    expect(json).toContain("0.03999999910593033"); // one hover
    expect(json).toContain(String(Math.fround(0.022))); // one move
    // Reading back gives the very same single-precision cells.
    const back = JSON.parse(json) as OverlayPayload;
    expect(Float32Array.from(back.attentionGrid)).toEqual(result.attentionSnapshot.grid);
    expect(Float32Array.from(back.clickGrid)).toEqual(result.clickSnapshot.grid);
    expect(back.attentionGrid.every((v, i) => v === result.attentionSnapshot.grid[i])).toBe(true);
  });
});

describe("buildRenderCall", () => {
  it("guards the call and embeds the payload as compact JSON", () => {
    const { payload } = payloadOf([]);
    const call = buildRenderCall(payload);
    expect(call).toBe(`window.__morelRenderHeatmap && window.__morelRenderHeatmap(${JSON.stringify(payload)});`);
    expect(call.endsWith(',"scrollDepthPercent":0});')).toBe(true);
  });

  it("keeps labels inert inside the script text", () => {
    const { payload } = payloadOf([]);
    payload.clickHotspots = [{ x: 0.5, y: 0.5, count: 1, rank: 1, label: "</script>\u2028x" }];
    const call = buildRenderCall(payload);
    expect(call).not.toContain("</script>");
    expect(call).not.toContain("\u2028");
    let received: OverlayPayload | undefined;
    new Function("window", call)({ __morelRenderHeatmap: (p: OverlayPayload) => (received = p) });
    expect(received?.clickHotspots[0].label).toBe("</script>\u2028x");
  });
});
