import { describe, expect, it } from "vitest";
import type { PreviewMode } from "../preview/previewHost";
import { alignmentNote, contentSize, dockStatus, previewPlacement } from "./viewRules";

describe("previewPlacement", () => {
  // inside host, mode, screenshot stored → what fills the area, and whether the app draws the heatmap there
  it.each<[boolean, PreviewMode, boolean, string, boolean]>([
    [true, "live", false, "live page", false],
    [true, "live", true, "live page", false],
    [true, "loading", true, "screenshot", true],
    [false, "loading", true, "screenshot", true],
    [true, "loading", false, "loading", false],
    [true, "blocked", true, "screenshot", true],
    [false, "blocked", false, "blocked panel", false],
    [false, "iframe", false, "frame", true],
    [false, "iframe", true, "frame", true],
  ])("inside %s, %s, screenshot %s → %s", (inside, mode, stored, fills, appDraws) => {
    const p = previewPlacement(inside, mode, stored);
    const shown = p.liveInsideHost
      ? "live page"
      : p.frameMode
        ? "frame"
        : p.showScreenshot
          ? "screenshot"
          : p.showBlockedPanel
            ? "blocked panel"
            : "loading";
    expect(shown).toBe(fills);
    expect(p.showScrollContainer).toBe(appDraws);
  });

  it("blends on a page surface: live, framed, or a screenshot standing in for a blocked page", () => {
    expect(previewPlacement(false, "iframe", false).onPageSurface).toBe(true);
    expect(previewPlacement(true, "blocked", true).onPageSurface).toBe(true);
    expect(previewPlacement(true, "loading", true).onPageSurface).toBe(false);
  });
});

describe("contentSize", () => {
  const shot = { width: 1440, height: 5000 };
  const page = { width: 1024, height: 2210 };
  it.each<[PreviewMode, typeof shot | null, { width: number; height: number }]>([
    ["blocked", shot, shot],
    ["live", shot, page],
    ["iframe", null, page],
    ["loading", shot, shot],
    ["blocked", null, { width: 1200, height: 3200 }],
    ["loading", null, { width: 1200, height: 3200 }],
  ])("%s with screenshot %o → %o", (mode, snapshot, expected) => {
    expect(contentSize(mode, snapshot, page)).toEqual(expected);
  });
});

describe("dockStatus", () => {
  it.each([
    [{ error: "Failed to load events", loading: true, hasActivity: false, loadedKey: "s:all" }, { text: "Failed to load events", isError: true }],
    [{ error: null, loading: true, hasActivity: true, loadedKey: "s:all" }, { text: "Loading…", isError: false }],
    [{ error: null, loading: false, hasActivity: false, loadedKey: "s:all" }, { text: "No events yet", isError: false }],
    [{ error: null, loading: false, hasActivity: false, loadedKey: "" }, null],
    [{ error: null, loading: false, hasActivity: true, loadedKey: "s:all" }, null],
  ])("%o → %o", (input, expected) => {
    expect(dockStatus(input)).toEqual(expected);
  });
});

describe("alignmentNote", () => {
  it.each<[PreviewMode, boolean, string]>([
    ["live", true, "Aligned to live preview."],
    ["iframe", false, "Aligned to live preview."],
    ["blocked", true, "Aligned to screenshot."],
    ["loading", true, "Aligned to screenshot."],
    ["blocked", false, "Upload a screenshot if preview is blocked."],
  ])("%s, screenshot %s → %s", (mode, stored, note) => {
    expect(alignmentNote(mode, stored)).toBe(note);
  });
});
