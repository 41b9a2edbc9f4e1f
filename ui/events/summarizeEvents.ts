import type { TrackedEvent } from "../backend/types";

export interface EventCounts {
  click: number;
  move: number;
  hover: number;
  scroll: number;
  total: number;
}

export interface EventSummary {
  counts: EventCounts;
  /** Up to 10, newest first by timestamp. */
  latestEvents: TrackedEvent[];
  averageX: number | null;
  averageY: number | null;
  maxScrollDepth: number;
}

const LATEST_LIMIT = 10;

function countTypes(events: readonly TrackedEvent[]): EventCounts {
  const counts: EventCounts = { click: 0, move: 0, hover: 0, scroll: 0, total: events.length };
  for (const event of events) {
    if (event.type === "click" || event.type === "move" || event.type === "hover" || event.type === "scroll") {
      counts[event.type] += 1;
    }
  }
  return counts;
}

function averagePosition(events: readonly TrackedEvent[]): { averageX: number | null; averageY: number | null } {
  // The writers always set x and y together, so x alone decides which events carry a position.
  const positioned = events.filter((event) => typeof event.x === "number");
  if (positioned.length === 0) return { averageX: null, averageY: null };
  let sumX = 0;
  let sumY = 0;
  for (const event of positioned) {
    sumX += event.x as number;
    sumY += typeof event.y === "number" ? event.y : 0;
  }
  return { averageX: sumX / positioned.length, averageY: sumY / positioned.length };
}

function deepestScroll(events: readonly TrackedEvent[]): number {
  // Pointer events carry the depth reached so far, so every type counts here.
  let max: number | null = null;
  for (const event of events) {
    if (typeof event.scroll_depth === "number" && (max === null || event.scroll_depth > max)) {
      max = event.scroll_depth;
    }
  }
  return max === null ? 0 : Math.floor(max + 0.5);
}

function timeOf(event: TrackedEvent): number {
  const time = Date.parse(event.timestamp);
  return Number.isNaN(time) ? Number.NEGATIVE_INFINITY : time;
}

function newestFirst(events: readonly TrackedEvent[]): TrackedEvent[] {
  // Array.prototype.sort is stable, so equal times keep their input order.
  return [...events].sort((a, b) => timeOf(b) - timeOf(a) || 0).slice(0, LATEST_LIMIT);
}

export function summarizeEvents(events: readonly TrackedEvent[]): EventSummary {
  return {
    counts: countTypes(events),
    latestEvents: newestFirst(events),
    ...averagePosition(events),
    maxScrollDepth: deepestScroll(events),
  };
}
