import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { BrandLockup } from "./BrandLockup";
import { HeatmapMark } from "./HeatmapMark";

const ROWS = [
  ["#3d4f6a", "#e8a838", "#e85d3a", "#ff6b35"],
  ["#3d4f6a", "#e8a838", "#e83a6a", "#e83a6a"],
  ["#3d4f6a", "#3ab8b0", "#e85d3a", "#ff6b35"],
  ["#3d4f6a", "#3d4f6a", "#3ab8b0", "#3ab8b0"],
];

function hex(rgb: string): string {
  const parts = rgb.match(/\d+/g)?.map(Number) ?? [];
  return "#" + parts.map((p) => p.toString(16).padStart(2, "0")).join("");
}

describe("HeatmapMark", () => {
  it("fills sixteen cells row by row with the mark's colours, hidden from assistive technology", () => {
    const { container } = render(<HeatmapMark size={24} className="extra" />);
    const mark = container.firstElementChild as HTMLElement;
    expect(mark).toHaveClass("heatmap-mark", "extra");
    expect(mark).toHaveAttribute("aria-hidden", "true");
    const colours = Array.from(mark.children, (cell) => hex((cell as HTMLElement).style.background));
    expect(colours).toEqual(ROWS.flat());
  });

  it.each([
    [24, "5px"],
    [22, "4.5px"],
  ])("at %ipx has %s cells with 2px gaps", (size, cell) => {
    const { container } = render(<HeatmapMark size={size} />);
    const mark = container.firstElementChild as HTMLElement;
    expect(mark.style.width).toBe(`${size}px`);
    expect(mark.style.gridTemplateColumns).toBe(`repeat(4, ${cell})`);
    expect(mark.style.gap).toBe("2px");
    const first = mark.children[0] as HTMLElement;
    expect([first.style.width, first.style.height, first.style.borderRadius]).toEqual([cell, cell, "3px"]);
  });
});

describe("BrandLockup", () => {
  it("shows the 22px mark and the light wordmark in the top bar's class by default", () => {
    const { container } = render(<BrandLockup />);
    const lockup = container.firstElementChild as HTMLElement;
    expect(lockup).toHaveClass("top-bar-brand");
    expect(lockup.querySelector(".heatmap-mark.top-bar-mark")).toHaveStyle({ width: "22px" });
    const img = screen.getByRole("img", { name: "Morel" });
    expect(img).toHaveAttribute("src", "/brand/morel-wordmark-light.svg");
    expect(img).toHaveClass("top-bar-wordmark-img");
  });

  it("takes another class instead of the top bar's, and the dark wordmark for the dark variant", () => {
    const { container } = render(<BrandLockup variant="dark" className="onboarding-brand" />);
    expect(container.firstElementChild).toHaveAttribute("class", "onboarding-brand");
    expect(screen.getByRole("img", { name: "Morel" })).toHaveAttribute("src", "/brand/morel-wordmark-dark.svg");
  });
});
