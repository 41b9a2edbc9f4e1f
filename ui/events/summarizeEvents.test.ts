import { describe, expect, it } from "vitest";
import { summarizeEvents } from "./summarizeEvents";
import type { EventType, TrackedEvent } from "../backend/types";

let nextId = 1;
function ev(type: EventType, x: number | null, y: number | null, depth: number | null, timestamp: string): TrackedEvent {
  return {
    id: nextId++,
    site_id: "s1",
    type,
    source: "real",
    x,
    y,
    scroll_depth: depth,
    page_url: "https://acme.com/",
    timestamp,
  };
}

describe("summarizeEvents", () => {
  it("gives zeros and nulls for no events", () => {
    expect(summarizeEvents([])).toEqual({
      counts: { click: 0, move: 0, hover: 0, scroll: 0, total: 0 },
      latestEvents: [],
      averageX: null,
      averageY: null,
      maxScrollDepth: 0,
    });
  });

  it("counts each type and averages only the events that carry a position", () => {
    const summary = summarizeEvents([
      ev("click", 0.2, 0.4, 10, "2026-01-01T10:00:00Z"),
      ev("move", 0.4, 0.8, 12, "2026-01-01T10:00:01Z"),
      ev("hover", 0, 0, null, "2026-01-01T10:00:02Z"),
      ev("scroll", null, null, 55.2, "2026-01-01T10:00:03Z"),
      ev("click", 0.6, 0.0, null, "2026-01-01T10:00:04Z"),
    ]);
    expect(summary.counts).toEqual({ click: 2, move: 1, hover: 1, scroll: 1, total: 5 });
    expect(summary.averageX).toBeCloseTo(0.3, 10); // (0.2 + 0.4 + 0 + 0.6) / 4: x = 0 still counts
    expect(summary.averageY).toBeCloseTo(0.3, 10);
  });

  it.each([
    ["halves round up", [12.5, 3], 13],
    ["below a half rounds down", [40.49], 40],
    ["pointer events count too", [99.5], 100],
    ["no depth at all", [], 0],
  ])("max depth: %s", (_name, depths, expected) => {
    const events = depths.map((d, i) => ev(i % 2 ? "scroll" : "click", 0.5, 0.5, d, "2026-01-01T10:00:00Z"));
    events.push(ev("move", 0.1, 0.1, null, "2026-01-01T10:00:00Z"));
    expect(summarizeEvents(events).maxScrollDepth).toBe(expected);
  });

  it("lists the ten newest by time, newest first, equal times in input order", () => {
    const events = [
      ev("click", 0, 0, null, "2026-01-01T10:00:05+00:00"),
      ev("move", 0, 0, null, "2026-01-01T09:00:00Z"),
      ev("hover", 0, 0, null, "2026-01-01T12:00:05+02:00"), // 10:00:05 UTC, same as the first
      ...Array.from({ length: 10 }, (_, i) => ev("scroll", null, null, 1, `2026-01-01T08:00:0${i}Z`)),
    ];
    const latest = summarizeEvents(events).latestEvents;
    expect(latest).toHaveLength(10);
    expect(latest.slice(0, 3).map((e) => e.type)).toEqual(["click", "hover", "move"]);
    expect(latest[3].timestamp).toBe("2026-01-01T08:00:09Z");
    expect(latest[9].timestamp).toBe("2026-01-01T08:00:03Z");
  });
});
