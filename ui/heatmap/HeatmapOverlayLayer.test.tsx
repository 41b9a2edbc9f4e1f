import { render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { aggregateHeatmap } from "./aggregate";
import { ClickMarkers } from "./ClickMarkers";
import { HeatmapOverlayLayer, type HeatmapOverlayLayerProps } from "./HeatmapOverlayLayer";
import type { ClickHotspot } from "./insights";
import { ScrollDepthGauge } from "./ScrollDepthGauge";
import { click, hover, times } from "./testEvents";

// jsdom has no 2D context: each canvas gets a counting stand-in.
let paints: { canvas: HTMLCanvasElement; ops: string[] }[];
beforeEach(() => {
  paints = [];
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    const ops: string[] = [];
    paints.push({ canvas: this, ops });
    const gradient = { addColorStop: () => {} };
    const ctx = {
      fillStyle: "" as unknown,
      setTransform: (a: number) => ops.push(`scale ${a}`),
      clearRect: () => ops.push("clear"),
      // A gradient fill is a disc (filled as its bounding square), a colour fill the tint.
      fillRect: () => ops.push(ctx.fillStyle === gradient ? "disc" : "rect"),
      createRadialGradient: () => gradient,
    };
    return ctx as unknown as CanvasRenderingContext2D;
  });
});
afterEach(() => {
  Object.defineProperty(window, "devicePixelRatio", { value: 1, configurable: true });
});

const result = aggregateHeatmap([...times(3, click(0.25, 0.1)), click(0.75, 0.6), ...times(2, hover(0.5, 0.5))], 1200, 3200);
function props(overrides: Partial<HeatmapOverlayLayerProps> = {}): HeatmapOverlayLayerProps {
  return {
    attentionSnapshot: result.attentionSnapshot,
    clickSnapshot: result.clickSnapshot,
    clickHotspots: result.pageInsights.clickHotspots,
    scrollDepthPercent: 64,
    layer: "both",
    hasSnapshot: false,
    ...overrides,
  };
}

describe("HeatmapOverlayLayer", () => {
  it("lays out the layer, both surfaces in page pixels, the markers and the gauge", () => {
    Object.defineProperty(window, "devicePixelRatio", { value: 2, configurable: true });
    const { container } = render(<HeatmapOverlayLayer {...props({ hasSnapshot: true })} />);
    const layer = container.firstElementChild as HTMLElement;
    expect(layer).toHaveClass("heatmap-layer", "heatmap-layer-on-snapshot");
    expect(layer).not.toHaveAttribute("aria-hidden");
    const [tint, discs] = layer.querySelectorAll<HTMLCanvasElement>("canvas.heatmap-canvas");
    expect(tint).toHaveStyle({ width: "1200px", height: "3200px" });
    // The tint surface in device pixels; the discs on a coarser 8-bit lattice (the stand-in
    // context offers no half floats) reaching half a pixel beyond the content, clipped to it.
    expect([tint.width, tint.height]).toEqual([2400, 6400]);
    expect([discs.width, discs.height]).toEqual([577, 1569]);
    const half = [100 / 3 / 32, 3200 / 56 / 56];
    expect(parseFloat(discs.style.left)).toBeCloseTo(-half[0], 6);
    expect(parseFloat(discs.style.top)).toBeCloseTo(-half[1], 6);
    expect(parseFloat(discs.style.width)).toBeCloseTo(1200 + 2 * half[0], 6);
    expect(parseFloat(discs.style.height)).toBeCloseTo(3200 + 2 * half[1], 6);
    expect(discs.style.clipPath).toMatch(/^inset\(/);
    expect(screen.getAllByRole("img").map((m) => m.getAttribute("title"))).toEqual(["Top of page · 3 clicks", "Lower middle · 1 click"]);
    expect(layer.querySelector(".scroll-depth-label")).toHaveTextContent("64%");
  });

  it("hides itself from assistive technology and drops the markers for layer attention", () => {
    const { container } = render(<HeatmapOverlayLayer {...props({ layer: "attention" })} />);
    const layer = container.firstElementChild as HTMLElement;
    expect(layer).toHaveClass("heatmap-layer");
    expect(layer).not.toHaveClass("heatmap-layer-on-snapshot");
    expect(layer).toHaveAttribute("aria-hidden", "true");
    expect(layer.querySelector(".click-markers")).toBeNull();
    expect(layer.querySelector(".scroll-depth-wrap")).not.toBeNull();
  });

  it("repaints only when a snapshot or the layer changes", () => {
    const { rerender } = render(<HeatmapOverlayLayer {...props()} />);
    expect(paints).toHaveLength(2);
    rerender(<HeatmapOverlayLayer {...props({ scrollDepthPercent: 10, clickHotspots: [] , hasSnapshot: true})} />);
    expect(paints).toHaveLength(2);
    rerender(<HeatmapOverlayLayer {...props({ layer: "clicks" })} />);
    expect(paints).toHaveLength(4);
    const next = aggregateHeatmap([click(0.1, 0.1)]);
    rerender(<HeatmapOverlayLayer {...props({ layer: "clicks", clickSnapshot: next.clickSnapshot })} />);
    expect(paints).toHaveLength(6);
    // Layer clicks: no tint, click discs only (one active click cell).
    expect(paints[4].ops.filter((o) => o !== "clear" && !o.startsWith("scale"))).toEqual([]);
    expect(paints[5].ops.filter((o) => o === "disc")).toHaveLength(1);
  });

  it("with no events leaves both surfaces clear", () => {
    const empty = aggregateHeatmap([]);
    render(<HeatmapOverlayLayer {...props({ attentionSnapshot: empty.attentionSnapshot, clickSnapshot: empty.clickSnapshot, clickHotspots: [], scrollDepthPercent: 0 })} />);
    expect(paints.map((p) => p.ops.filter((o) => o === "rect" || o === "disc"))).toEqual([[], []]);
    expect(document.querySelector(".scroll-depth-label")).toHaveTextContent("0%");
  });
});

describe("ClickMarkers", () => {
  const spot = (count: number, rank: number, x = 0.25, y = 0.5): ClickHotspot => ({ x, y, count, rank, label: "Upper middle" });

  it("places one marker per hotspot, at most eight, with a badge only above one click", () => {
    const spots = Array.from({ length: 10 }, (_, i) => spot(10 - i, i + 1, i / 10));
    const { container } = render(<ClickMarkers hotspots={[spot(1, 1), ...spots]} visible />);
    const markers = container.querySelectorAll(".click-marker");
    expect(markers).toHaveLength(8);
    expect(markers[0]).toHaveStyle({ left: "25%", top: "50%" });
    expect(markers[0]).toHaveAttribute("title", "Upper middle · 1 click");
    expect(markers[0].querySelector(".click-marker-count")).toBeNull();
    expect(markers[1]).toHaveAttribute("title", "Upper middle · 10 clicks");
    expect(markers[1].querySelector(".click-marker-count")).toHaveTextContent("10");
    for (const m of markers) {
      expect([...m.children].slice(0, 2).map((c) => c.className)).toEqual(["click-marker-ring", "click-marker-core"]);
    }
  });

  it("renders nothing when hidden or empty", () => {
    expect(render(<ClickMarkers hotspots={[spot(2, 1)]} visible={false} />).container).toBeEmptyDOMElement();
    expect(render(<ClickMarkers hotspots={[]} visible />).container).toBeEmptyDOMElement();
  });
});

describe("ScrollDepthGauge", () => {
  it.each([
    [0, "0%", "0%"],
    [64, "64%", "64%"],
    [130, "100%", "130%"],
    [62.5, "62.5%", "63%"],
  ])("%s fills %s and reads %s", (percent, height, text) => {
    const { container } = render(<ScrollDepthGauge percent={percent} />);
    expect(container.querySelector(".scroll-depth-track > .scroll-depth-fill")).toHaveStyle({ height });
    expect(container.querySelector(".scroll-depth-label")).toHaveTextContent(text);
  });
});
