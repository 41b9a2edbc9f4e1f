import { describe, expect, it } from "vitest";
import { addToCell, cellIndexFor, makeSnapshot, newGrid } from "./grid";
import { roundHalfUp } from "./rounding";

describe("cellIndexFor", () => {
  it.each([
    // x, y → column, row, index
    [0, 0, 0, 0, 0],
    [0.5, 0.5, 18, 28, 1026],
    [1, 1, 35, 55, 2015],
    [-0.1, -5, 0, 0, 0],
    [0.999, 0.25, 35, 14, 539],
    [Number.NaN, 0.5, 0, 28, 1008],
  ])("(%s, %s) → column %s, row %s, index %s", (x, y, column, row, index) => {
    expect(cellIndexFor(x, y)).toEqual({ column, row, index });
  });
});

describe("addToCell", () => {
  it("adds in double, stores in single precision and saturates at 1", () => {
    const grid = newGrid();
    addToCell(grid, 0.5, 0.5, 0.04);
    expect(grid[1026]).toBe(Math.fround(0.04));
    expect(grid[1026]).toBeLessThan(0.04);
    addToCell(grid, 0.5, 0.5, 0.99);
    expect(grid[1026]).toBe(1);
    addToCell(grid, 0.5, 0.5, 0.5);
    expect(grid[1026]).toBe(1);
  });
});

describe("makeSnapshot", () => {
  it("holds the grid without copying", () => {
    const grid = newGrid();
    const summary = { clicks: 0, movementPoints: 0, longestAttentionArea: "—", scrollDepthPercent: 0 };
    const s = makeSnapshot(grid, summary, 10, 20, true);
    expect(s).toEqual({ grid, cols: 36, rows: 56, contentWidth: 10, contentHeight: 20, summary, hasActivity: true });
    expect(s.grid).toBe(grid);
  });
});

describe("roundHalfUp", () => {
  it.each([
    [2.5, 3],
    [-2.5, -2],
    [0.4, 0],
    [0.49999999999999994, 0],
    [63.5, 64],
    [-0.5, 0],
    [130, 130],
  ])("%s → %s", (value, expected) => {
    expect(roundHalfUp(value) + 0).toBe(expected);
  });
});
