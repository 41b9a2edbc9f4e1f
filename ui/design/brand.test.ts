import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

// The brand files are generated (ui/design/brand/generate.mjs) and committed; these checks
// keep the committed copies true to the brand's rules.
const PUBLIC = join(__dirname, "..", "public");
const read = (path: string) => readFileSync(join(PUBLIC, path), "utf8");

function cells(svg: string): { x: number; y: number; fill: string; opacity: number | null }[] {
  return Array.from(svg.matchAll(/<rect x="(\d+)" y="(\d+)" width="13" height="13" rx="3.2" fill="(#[0-9A-F]{6})"(?: fill-opacity="([\d.]+)")?\/>/g), (m) => ({
    x: Number(m[1]),
    y: Number(m[2]),
    fill: m[3],
    opacity: m[4] === undefined ? null : Number(m[4]),
  }));
}

describe("brand files", () => {
  it("draw the coloured mark on a 4 × 4 grid at 15, 34, 53, 72 with the brand colours", () => {
    const grid = cells(read("brand/morel-mark.svg"));
    expect(grid.map((c) => [c.x, c.y])).toEqual(
      [15, 34, 53, 72].flatMap((y) => [15, 34, 53, 72].map((x) => [x, y])),
    );
    expect(grid.map((c) => c.fill)).toEqual([
      "#2A3346", "#F0A93A", "#FF6B2C", "#FF6B2C",
      "#2A3346", "#F0A93A", "#FF2D55", "#FF2D55",
      "#2A3346", "#1F7488", "#FF6B2C", "#FF6B2C",
      "#2A3346", "#2A3346", "#1F7488", "#1F7488",
    ]);
    for (const file of ["morel-icon.svg", "favicon.svg", "morel-appicon-square.svg", "morel-lockup-dark.svg"]) {
      expect(cells(read(`brand/${file}`)).map((c) => c.fill), file).toEqual(grid.map((c) => c.fill));
    }
  });

  it.each([
    ["morel-mark-mono-white.svg", "#FFFFFF"],
    ["morel-mark-mono-black.svg", "#000000"],
  ])("%s gives each cell its own opacity", (file, colour) => {
    const grid = cells(read(`brand/${file}`));
    expect(new Set(grid.map((c) => c.fill))).toEqual(new Set([colour]));
    expect(grid.map((c) => c.opacity)).toEqual([
      0.223, 0.433, 0.741, 0.763, 0.241, 0.512, 0.907, 0.935, 0.211, 0.38, 0.629, 0.646, 0.175, 0.227, 0.303, 0.309,
    ]);
  });

  it("draw every wordmark as outlines, never as text", () => {
    const files = readdirSync(join(PUBLIC, "brand")).filter((f) => /wordmark|lockup/.test(f));
    expect(files.sort()).toEqual([
      "morel-lockup-dark.svg",
      "morel-lockup-light.svg",
      "morel-wordmark-dark.svg",
      "morel-wordmark-light.svg",
    ]);
    for (const file of files) {
      const svg = read(`brand/${file}`);
      expect(svg, file).not.toMatch(/<text|<tspan|font-family/);
      expect(svg, file).toMatch(/<path[^>]* d="M/);
    }
    expect(read("brand/morel-wordmark-light.svg")).toMatch(/viewBox="0 0 230.12 68.38"/);
    expect(read("brand/morel-lockup-dark.svg")).toMatch(/viewBox="-10 -10 284.1 120"/);
  });

  it("offers the six icons of the sprite", () => {
    const ids = Array.from(read("icons.svg").matchAll(/<symbol id="([^"]+)"/g), (m) => m[1]);
    expect(ids.sort()).toEqual(["bluesky-icon", "discord-icon", "documentation-icon", "github-icon", "social-icon", "x-icon"]);
  });

  it("packs the favicon at 64, 48, 32 and 16 pixels in 32-bit colour", () => {
    const ico = readFileSync(join(PUBLIC, "favicon.ico"));
    expect([ico.readUInt16LE(0), ico.readUInt16LE(2), ico.readUInt16LE(4)]).toEqual([0, 1, 4]);
    const entries = [0, 1, 2, 3].map((i) => {
      const at = 6 + 16 * i;
      const size = ico.readUInt8(at);
      const offset = ico.readUInt32LE(at + 12);
      const length = ico.readUInt32LE(at + 8);
      expect(offset + length).toBeLessThanOrEqual(ico.length);
      // The bitmap header of the image itself agrees with its directory entry.
      expect([ico.readInt32LE(offset + 4), ico.readInt32LE(offset + 8), ico.readUInt16LE(offset + 14)]).toEqual([
        size,
        size * 2,
        32,
      ]);
      return [size, ico.readUInt16LE(at + 6)];
    });
    expect(entries).toEqual([
      [64, 32],
      [48, 32],
      [32, 32],
      [16, 32],
    ]);
  });
});
