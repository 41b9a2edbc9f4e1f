import "../design/events.css";
import { useMemo, useRef, useState } from "react";
import { withoutScheme } from "../preview/previewAddress";
import { usePolling } from "../shell/usePolling";
import { failureText, isBackendConfigured } from "../backend/client";
import { formatDateTime, getSiteHealth, listSiteEvents, sendTestEvents } from "../backend/eventsRepository";
import { summarizeEvents, type EventSummary } from "./summarizeEvents";
import type { Site, SiteHealth, TrackedEvent } from "../backend/types";

export const EVENTS_POLL_MS = 5000;
const RAW_LIST_LIMIT = 40;
const DEBUG_RECENT_LIMIT = 6;

interface Loaded {
  events: TrackedEvent[];
  health: SiteHealth;
}

/** The site's newest 5000 real events (oldest first), so lists and summary follow new traffic. */
async function loadSite(siteId: string): Promise<Loaded> {
  const [events, health] = await Promise.all([listSiteEvents(siteId), getSiteHealth(siteId)]);
  return { events, health };
}

function fixed(value: number | null | undefined, digits: number): string {
  return typeof value === "number" ? value.toFixed(digits) : "—";
}

function clockTime(timestamp: string): string {
  const date = new Date(timestamp);
  if (Number.isNaN(date.getTime())) return "—";
  return date.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
}

function DebugPanel({ summary }: { summary: EventSummary }) {
  return (
    <section className="event-debug-panel">
      <div className="event-debug-header">
        <h2>Debug</h2>
        <span className="event-debug-badge">dev</span>
      </div>
      <dl className="event-debug-counts">
        {(
          [
            ["Click", summary.counts.click],
            ["Move", summary.counts.move],
            ["Hover", summary.counts.hover],
            ["Scroll", summary.counts.scroll],
          ] as const
        ).map(([label, count]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>{count}</dd>
          </div>
        ))}
      </dl>
      <div className="event-debug-row">
        <span>Avg x</span>
        <span>{fixed(summary.averageX, 3)}</span>
      </div>
      <div className="event-debug-row">
        <span>Avg y</span>
        <span>{fixed(summary.averageY, 3)}</span>
      </div>
      <div className="event-debug-row">
        <span>Max depth</span>
        <span>{summary.maxScrollDepth}%</span>
      </div>
      <div className="event-debug-latest">
        <p className="event-debug-latest-title">Recent</p>
        <ul>
          {summary.latestEvents.slice(0, DEBUG_RECENT_LIMIT).map((event) => (
            <li key={String(event.id)}>
              {event.type} · {fixed(event.x, 2)} · {fixed(event.y, 2)}
            </li>
          ))}
        </ul>
      </div>
    </section>
  );
}

function RawEventItem({ event }: { event: TrackedEvent }) {
  return (
    <li className="events-raw-item">
      <span className="events-raw-type">{event.type}</span>
      <span className="events-raw-source">{event.source}</span>
      <span className="events-raw-coords">
        {fixed(event.x, 3)}, {fixed(event.y, 3)}
      </span>
      <span className="events-raw-url">{withoutScheme(event.page_url)}</span>
      <time className="events-raw-time" dateTime={event.timestamp}>
        {clockTime(event.timestamp)}
      </time>
    </li>
  );
}

export interface EventsViewProps {
  selectedSite: Site | null;
}

export function EventsView({ selectedSite }: EventsViewProps) {
  const configured = isBackendConfigured();
  const [events, setEvents] = useState<TrackedEvent[]>([]);
  const [health, setHealth] = useState<SiteHealth | null>(null);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState(false);
  const [sending, setSending] = useState(false);
  const [testMessage, setTestMessage] = useState<string | null>(null);
  const summary = useMemo(() => summarizeEvents(events), [events]);

  const siteId = selectedSite?.id ?? null;
  // Another site selected: what was shown belonged to the previous one.
  const [shownSite, setShownSite] = useState(siteId);
  if (shownSite !== siteId) {
    setShownSite(siteId);
    setEvents([]);
    setHealth(null);
    setLoadError(false);
    setSending(false);
    setTestMessage(null);
  }
  // A test send's outcome belongs to the site and the press that started it: it must not
  // land on another site's view, nor end a send started since.
  const currentSite = useRef(siteId);
  currentSite.current = siteId;
  const sendAttempt = useRef(0);

  usePolling({
    key: configured ? siteId : null,
    intervalMs: EVENTS_POLL_MS,
    request: (id: string) => {
      setLoading(true);
      return loadSite(id);
    },
    onResult: (loaded) => {
      setEvents(loaded.events);
      setHealth(loaded.health);
      setLoadError(false);
      setLoading(false);
    },
    onError: () => {
      setLoadError(true);
      setLoading(false);
    },
  });

  if (!selectedSite) {
    return (
      <div className="events-view">
        <p className="muted-copy">Select a site from the sidebar.</p>
      </div>
    );
  }

  const sendTest = async () => {
    const site = selectedSite;
    const attempt = ++sendAttempt.current;
    const isCurrent = () => currentSite.current === site.id && sendAttempt.current === attempt;
    setSending(true);
    setTestMessage(null);
    try {
      await sendTestEvents(site.id, site.domain);
      if (isCurrent()) setTestMessage("Test events sent. These do not affect install progress.");
      const loaded = await loadSite(site.id);
      if (isCurrent()) {
        setEvents(loaded.events);
        setHealth(loaded.health);
      }
    } catch (err) {
      if (isCurrent()) setTestMessage(failureText(err, "Failed"));
    } finally {
      if (isCurrent()) setSending(false);
    }
  };

  const live = health?.hasRealEvents === true;
  const pillText = loadError ? "Error" : live ? "Receiving real events" : "Waiting for real events";
  const recent = events.slice(-RAW_LIST_LIMIT).reverse();

  return (
    <div className="events-view">
      <header className="view-header">
        <h1>Events</h1>
        <p className="view-header-lead">
          Debug stream for <strong>{selectedSite.name}</strong> — real events only in heatmaps.
        </p>
      </header>
      <section className="events-section">
        <div className="events-status-row">
          <span className={`events-status-pill ${live ? "is-live" : "is-waiting"}`}>{pillText}</span>
          {health && (
            <span className="events-status-meta">
              {health.totalEvents} real · {health.testEventCount} test · last {formatDateTime(health.lastEventAt)}
            </span>
          )}
        </div>
        <div className="sites-actions">
          <button type="button" className="btn btn-ghost" disabled={sending || !configured} onClick={sendTest}>
            {sending ? "Sending…" : "Send test event"}
          </button>
        </div>
        {/* Present from the start, so that a message appearing in it is announced. */}
        <div role="status">{testMessage !== null && <p className="test-message">{testMessage}</p>}</div>
      </section>
      <DebugPanel summary={summary} />
      <section className="events-section">
        <h2 className="sites-section-title">Recent events</h2>
        {loading && events.length === 0 ? (
          <p className="muted-copy">Loading…</p>
        ) : events.length === 0 ? (
          <p className="muted-copy">No real events yet.</p>
        ) : (
          <ul className="events-raw-list">
            {recent.map((event) => (
              <RawEventItem key={String(event.id)} event={event} />
            ))}
          </ul>
        )}
      </section>
      <section className="events-section">
        <h2 className="sites-section-title">Summary</h2>
        <dl className="events-summary-grid">
          {(
            [
              ["Total", String(summary.counts.total)],
              ["Clicks", String(summary.counts.click)],
              ["Moves", String(summary.counts.move)],
              ["Hovers", String(summary.counts.hover)],
              ["Scrolls", String(summary.counts.scroll)],
              ["Max depth", `${summary.maxScrollDepth}%`],
            ] as const
          ).map(([term, value]) => (
            <div key={term}>
              <dt>{term}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
      </section>
    </div>
  );
}
