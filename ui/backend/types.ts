// Records of the backend's two tables and of the summaries built from them. Field names
// are the tables' column names, so rows pass through from the wire unchanged.

/** One tracked website: a row of `sites`. */
export interface Site {
  /** Lower-case dashed UUID, assigned by the backend. */
  id: string;
  name: string;
  /** As entered when the site was created; never changed afterwards. */
  domain: string;
  /** ISO 8601 as the backend renders it; only used for ordering. */
  created_at: string;
}

export type EventType = "click" | "move" | "hover" | "scroll";

/** `real` rows come from the tracker on visitors' pages, `test` rows from the app's test action. */
export type EventSource = "real" | "test";

/** One recorded interaction: a row of `events`. */
export interface TrackedEvent {
  id: number | string;
  site_id: string;
  type: EventType;
  source: EventSource;
  /** Fraction of the page's full scrollable width; null on scroll rows. */
  x: number | null;
  /** Fraction of the page's full scrollable height; null on scroll rows. */
  y: number | null;
  /** Percent 0..100, not rounded. */
  scroll_depth: number | null;
  page_url: string;
  timestamp: string;
}

/** Per-site counts and flags behind every status indicator. */
export interface SiteHealth {
  totalEvents: number;
  testEventCount: number;
  clickCount: number;
  lastEventAt: string | null;
  hasRealEvents: boolean;
  hasRealInteraction: boolean;
  hasMultipleRealClicks: boolean;
}

/**
 * The failure of one backend request. For an error answer the fields are those of the
 * backend's error object as they stand; for a request that got no answer `message` names
 * the failure. Views never show `message`: they show their own fallback text.
 */
export class BackendError extends Error {
  readonly details: string | null;
  readonly hint: string | null;
  readonly code: string;

  constructor(fields: { message: string; details?: string | null; hint?: string | null; code?: string }) {
    super(fields.message);
    this.name = "BackendError";
    this.details = fields.details ?? null;
    this.hint = fields.hint ?? null;
    this.code = fields.code ?? "";
  }
}
