import { describe, expect, it } from "vitest";
import type { SiteHealth } from "../backend/types";
import { buildJourneySteps, connectionStateFor, copyKeyFor, installAnnotation, type JourneyFlags } from "./installRules";

function health(flags: Partial<Pick<SiteHealth, "hasRealEvents" | "hasRealInteraction" | "hasMultipleRealClicks">>): SiteHealth {
  return {
    totalEvents: 0,
    testEventCount: 0,
    clickCount: 0,
    lastEventAt: null,
    hasRealEvents: false,
    hasRealInteraction: false,
    hasMultipleRealClicks: false,
    ...flags,
  };
}

const EVENTS = health({ hasRealEvents: true });
const INTERACTION = health({ hasRealEvents: true, hasRealInteraction: true });
const CLICKS = health({ hasRealEvents: true, hasRealInteraction: true, hasMultipleRealClicks: true });
// Test events count for nothing: a health with only test rows has every flag false.
const TEST_ONLY = { ...health({}), totalEvents: 0, testEventCount: 12 };

describe("connectionStateFor", () => {
  it.each([
    [null, false, "idle"],
    [null, true, "waiting"],
    [TEST_ONLY, false, "idle"],
    [TEST_ONLY, true, "waiting"],
    [EVENTS, false, "connected"],
    [EVENTS, true, "connected"],
    [INTERACTION, true, "connected"],
    [CLICKS, false, "live"],
    [CLICKS, true, "live"],
    // Flags are read one by one: multiple clicks win even without the others.
    [health({ hasMultipleRealClicks: true }), false, "live"],
  ] as const)("%j, copied %s → %s", (h, copied, expected) => {
    expect(connectionStateFor(h, copied)).toBe(expected);
  });
});

describe("buildJourneySteps", () => {
  // One line per step: "id label" then d (done), a (active) or - (neither).
  const render = (flags: JourneyFlags) =>
    buildJourneySteps(flags).map((s) => `${s.id} ${s.label} ${s.done ? "d" : s.active ? "a" : "-"}${s.done && s.active ? "!" : ""}`);
  const flags = (copied: number, events: number, interaction: number, clicks: number): JourneyFlags => ({
    snippetCopied: copied === 1,
    hasRealEvents: events === 1,
    hasRealInteraction: interaction === 1,
    hasMultipleRealClicks: clicks === 1,
  });

  it("names the four steps in order", () => {
    expect(render(flags(0, 0, 0, 0))).toEqual([
      "copy Copy snippet a",
      "deploy Script live -",
      "visit Visit site -",
      "live Receiving clicks -",
    ]);
  });

  it.each([
    [flags(1, 0, 0, 0), "d a - -"],
    [flags(1, 1, 0, 0), "d d a -"],
    [flags(1, 1, 1, 0), "d d d a"],
    [flags(1, 1, 1, 1), "d d d d"],
    // Events for a snippet copied elsewhere: the copy step stays active beside later done ones.
    [flags(0, 1, 0, 0), "a d a -"],
    [flags(0, 1, 1, 0), "a d d a"],
    [flags(0, 1, 1, 1), "a d d d"],
    // Each step judges only its own flag and the one before it.
    [flags(0, 0, 1, 0), "a - d a"],
    [flags(0, 0, 0, 1), "a - - d"],
    [flags(1, 0, 1, 1), "d a d d"],
  ])("%j → %s", (f, expected) => {
    expect(render(f).map((line) => line.split(" ").at(-1)).join(" ")).toBe(expected);
  });
});

describe("installAnnotation", () => {
  const GUIDE = "Paste the script tag immediately before </body> in each HTML file.";
  it.each([
    [false, null, GUIDE],
    [false, TEST_ONLY, GUIDE],
    [true, null, "Paste the snippet, publish, then reload your site in a browser tab."],
    [false, EVENTS, "First event received. Visit your site and click around."],
    [true, EVENTS, "First event received. Visit your site and click around."],
    [true, INTERACTION, "Interaction detected. Click a few more times to finish calibration."],
    [false, CLICKS, "Morel is receiving clicks. Open Heatmap to inspect your page."],
    [true, CLICKS, "Morel is receiving clicks. Open Heatmap to inspect your page."],
    [false, health({ hasMultipleRealClicks: true }), "Morel is receiving clicks. Open Heatmap to inspect your page."],
    [false, health({ hasRealInteraction: true }), "Interaction detected. Click a few more times to finish calibration."],
  ] as const)("copied %s, %j", (copied, h, expected) => {
    expect(installAnnotation(copied, h, GUIDE)).toBe(expected);
  });
});

describe("copyKeyFor", () => {
  it("joins the platform and the block index", () => {
    expect([copyKeyFor("next-pages", 0), copyKeyFor("next-pages", 1)]).toEqual(["next-pages:0", "next-pages:1"]);
  });
});
