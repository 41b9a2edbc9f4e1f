import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConfigurationError } from "../backend/client";
import { getSiteHealth, listSiteEvents, sendTestEvents } from "../backend/eventsRepository";
import { EventsView } from "./EventsView";
import { BackendError, type EventType, type Site, type SiteHealth, type TrackedEvent } from "../backend/types";

const backend = vi.hoisted(() => ({ configured: true }));
vi.mock("../backend/client", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../backend/client")>()),
  isBackendConfigured: () => backend.configured,
}));
vi.mock("../backend/eventsRepository", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../backend/eventsRepository")>()),
  listSiteEvents: vi.fn(),
  getSiteHealth: vi.fn(),
  sendTestEvents: vi.fn(),
}));

const SITE: Site = { id: "site-acme", name: "Acme", domain: "https://acme.com/", created_at: "2026-01-01T00:00:00Z" };
const NEVER = new Promise<never>(() => {});

function health(fields: Partial<SiteHealth> = {}): SiteHealth {
  return {
    totalEvents: 0,
    testEventCount: 0,
    clickCount: 0,
    lastEventAt: null,
    hasRealEvents: false,
    hasRealInteraction: false,
    hasMultipleRealClicks: false,
    ...fields,
  };
}

const TYPES: EventType[] = ["click", "move", "hover", "scroll"];

// n real events, one second apart, oldest first (as the repository returns them).
function events(n: number): TrackedEvent[] {
  return Array.from({ length: n }, (_, i) => {
    const type = TYPES[i % 4];
    return {
      id: i + 1,
      site_id: SITE.id,
      type,
      source: "real" as const,
      x: type === "scroll" ? null : 0.5,
      y: type === "scroll" ? null : 0.25,
      scroll_depth: i,
      page_url: `https://acme.com/p${i + 1}`,
      timestamp: new Date(Date.UTC(2026, 0, 1, 10, 0, i)).toISOString(),
    };
  });
}

const pill = () => document.querySelector(".events-status-pill") as HTMLElement;
const meta = () => document.querySelector(".events-status-meta");
const summaryValue = (term: string) =>
  within(document.querySelector(".events-summary-grid") as HTMLElement).getByText(term).nextElementSibling;

describe("EventsView", () => {
  beforeEach(() => {
    backend.configured = true;
    vi.mocked(listSiteEvents).mockReset().mockReturnValue(NEVER);
    vi.mocked(getSiteHealth).mockReset().mockReturnValue(NEVER);
    vi.mocked(sendTestEvents).mockReset();
  });
  afterEach(() => vi.useRealTimers());

  it("without a site shows only the hint and asks for nothing", () => {
    const { container } = render(<EventsView selectedSite={null} />);
    expect(container.firstElementChild).toHaveClass("events-view");
    expect(container.firstElementChild?.children).toHaveLength(1);
    expect(screen.getByText("Select a site from the sidebar.")).toHaveClass("muted-copy");
    expect(listSiteEvents).not.toHaveBeenCalled();
  });

  it("before the first answer: Loading…, a waiting pill and no meta line", () => {
    render(<EventsView selectedSite={SITE} />);
    expect(screen.getByRole("heading", { level: 1, name: "Events" })).toBeInTheDocument();
    expect(document.querySelector(".view-header-lead")).toHaveTextContent(
      "Debug stream for Acme — real events only in heatmaps.",
    );
    expect(within(document.querySelector(".view-header-lead") as HTMLElement).getByText("Acme").tagName).toBe("STRONG");
    expect(screen.getByText("Loading…")).toHaveClass("muted-copy");
    expect(pill()).toHaveTextContent("Waiting for real events");
    expect(pill()).toHaveClass("is-waiting");
    expect(meta()).toBeNull();
    expect(listSiteEvents).toHaveBeenCalledWith("site-acme");
    expect(getSiteHealth).toHaveBeenCalledWith("site-acme");
  });

  it("a site without real events: empty list, zero summary and a dash as last time", async () => {
    vi.mocked(listSiteEvents).mockResolvedValue([]);
    vi.mocked(getSiteHealth).mockResolvedValue(health());
    render(<EventsView selectedSite={SITE} />);
    expect(await screen.findByText("No real events yet.")).toHaveClass("muted-copy");
    expect(meta()).toHaveTextContent("0 real · 0 test · last —");
    expect(pill()).toHaveTextContent("Waiting for real events");
    expect(summaryValue("Total")).toHaveTextContent("0");
    expect(summaryValue("Max depth")).toHaveTextContent("0%");
    expect(within(document.querySelector(".event-debug-panel") as HTMLElement).getByText("Avg x").nextElementSibling).toHaveTextContent("—");
  });

  it("with 100 events: newest 40 listed by load order, newest 6 in the panel, all counted", async () => {
    vi.mocked(listSiteEvents).mockResolvedValue(events(100));
    vi.mocked(getSiteHealth).mockResolvedValue(health({ totalEvents: 100, hasRealEvents: true }));
    render(<EventsView selectedSite={SITE} />);
    await screen.findByText("Receiving real events");
    const items = document.querySelectorAll(".events-raw-list .events-raw-item");
    expect(items).toHaveLength(40);
    expect(items[0].querySelector(".events-raw-url")).toHaveTextContent(/^acme\.com\/p100$/);
    expect(items[39].querySelector(".events-raw-url")).toHaveTextContent(/^acme\.com\/p61$/);
    const recent = document.querySelectorAll(".event-debug-latest li");
    expect(recent).toHaveLength(6);
    expect(Array.from(recent, (li) => li.textContent)).toEqual([
      "scroll · — · —",
      "hover · 0.50 · 0.25",
      "move · 0.50 · 0.25",
      "click · 0.50 · 0.25",
      "scroll · — · —",
      "hover · 0.50 · 0.25",
    ]);
    expect(summaryValue("Total")).toHaveTextContent("100");
    expect(summaryValue("Clicks")).toHaveTextContent("25");
    expect(summaryValue("Max depth")).toHaveTextContent("99%");
    expect(pill()).toHaveTextContent("Receiving real events");
    expect(pill()).toHaveClass("is-live");
  });

  it("shows one raw item's fields in order, dashes for a scroll's position and 0.000 for x = 0", async () => {
    const [scroll, click] = [events(4)[3], { ...events(1)[0], x: 0, y: 0.12345 }];
    vi.mocked(listSiteEvents).mockResolvedValue([scroll, click]);
    vi.mocked(getSiteHealth).mockResolvedValue(health());
    render(<EventsView selectedSite={SITE} />);
    await screen.findByText("0.000, 0.123");
    const [first, second] = Array.from(document.querySelectorAll(".events-raw-item"));
    expect(Array.from(first.children, (c) => c.className)).toEqual([
      "events-raw-type",
      "events-raw-source",
      "events-raw-coords",
      "events-raw-url",
      "events-raw-time",
    ]);
    expect(first.querySelector(".events-raw-type")).toHaveTextContent("click");
    expect(first.querySelector(".events-raw-source")).toHaveTextContent("real");
    expect(first.querySelector("time")).toHaveAttribute("dateTime", click.timestamp);
    expect(second.querySelector(".events-raw-coords")).toHaveTextContent("—, —");
  });

  it("keeps the last list on a failed load, shows Error, and recovers on the next tick", async () => {
    vi.useFakeTimers();
    vi.mocked(listSiteEvents).mockResolvedValueOnce(events(3)).mockResolvedValueOnce(events(3)).mockResolvedValue(events(5));
    vi.mocked(getSiteHealth)
      .mockResolvedValueOnce(health({ totalEvents: 3, hasRealEvents: true }))
      .mockRejectedValueOnce(new BackendError({ message: "down" }))
      .mockResolvedValue(health({ totalEvents: 5, hasRealEvents: true }));
    render(<EventsView selectedSite={SITE} />);
    await act(async () => {});
    expect(document.querySelectorAll(".events-raw-item")).toHaveLength(3);

    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(pill()).toHaveTextContent(/^Error$/);
    expect(document.querySelectorAll(".events-raw-item")).toHaveLength(3);
    expect(screen.queryByText("down")).toBeNull();

    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(pill()).toHaveTextContent("Receiving real events");
    expect(document.querySelectorAll(".events-raw-item")).toHaveLength(5);
  });

  it("sends test events, then shows the grown test count without touching the real figures", async () => {
    vi.mocked(listSiteEvents).mockResolvedValue(events(2));
    vi.mocked(getSiteHealth)
      .mockResolvedValueOnce(health({ totalEvents: 2, testEventCount: 0, hasRealEvents: true }))
      .mockResolvedValue(health({ totalEvents: 2, testEventCount: 3, hasRealEvents: true }));
    let finishSend!: () => void;
    vi.mocked(sendTestEvents).mockImplementationOnce(() => new Promise<void>((ok) => (finishSend = ok)));
    render(<EventsView selectedSite={SITE} />);
    expect(await screen.findByText(/2 real · 0 test/)).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: "Send test event" }));
    expect(screen.getByRole("button", { name: "Sending…" })).toBeDisabled();
    expect(sendTestEvents).toHaveBeenCalledWith("site-acme", "https://acme.com/");
    await act(async () => finishSend());
    expect(await screen.findByText("Test events sent. These do not affect install progress.")).toHaveClass("test-message");
    expect(meta()).toHaveTextContent("2 real · 3 test");
    expect(screen.getByRole("button", { name: "Send test event" })).toBeEnabled();
  });

  it.each([
    ["the send fails", () => vi.mocked(sendTestEvents).mockRejectedValueOnce(new BackendError({ message: "x" })), "Failed"],
    [
      "the reload after a good send fails",
      () => {
        vi.mocked(sendTestEvents).mockResolvedValueOnce(undefined);
        vi.mocked(listSiteEvents).mockRejectedValueOnce(new BackendError({ message: "x" }));
      },
      "Failed",
    ],
    [
      "the configuration is refused",
      () => vi.mocked(sendTestEvents).mockRejectedValueOnce(new ConfigurationError("supabaseKey is required.")),
      "supabaseKey is required.",
    ],
  ])("shows the outcome when %s", async (_case, arrange, text) => {
    vi.mocked(listSiteEvents).mockResolvedValueOnce([]);
    vi.mocked(getSiteHealth).mockResolvedValue(health());
    render(<EventsView selectedSite={SITE} />);
    await screen.findByText("No real events yet.");
    arrange();
    await userEvent.click(screen.getByRole("button", { name: "Send test event" }));
    expect(await screen.findByText(text)).toHaveClass("test-message");
    expect(screen.getByRole("status")).toHaveTextContent(text);
  });

  it.each([
    ["succeeds", (send: { ok: () => void; fail: (error: Error) => void }) => send.ok()],
    ["fails", (send: { ok: () => void; fail: (error: Error) => void }) => send.fail(new BackendError({ message: "x" }))],
  ])("a send that %s after another site was picked leaves that site's view alone", async (_case, settle) => {
    const other: Site = { ...SITE, id: "site-other", name: "Other", domain: "https://other.com/" };
    vi.mocked(listSiteEvents).mockResolvedValue([]);
    vi.mocked(getSiteHealth).mockResolvedValue(health());
    const send = { ok: () => {}, fail: (_error: Error) => {} };
    vi.mocked(sendTestEvents).mockImplementationOnce(
      () => new Promise<void>((ok, fail) => Object.assign(send, { ok, fail })),
    );
    const { rerender } = render(<EventsView selectedSite={SITE} />);
    await userEvent.click(await screen.findByRole("button", { name: "Send test event" }));
    expect(screen.getByRole("button", { name: "Sending…" })).toBeDisabled();

    rerender(<EventsView selectedSite={other} />);
    expect(screen.getByRole("button", { name: "Send test event" })).toBeEnabled();
    await act(async () => settle(send));
    expect(document.querySelector(".test-message")).toBeNull();
    expect(screen.getByRole("button", { name: "Send test event" })).toBeEnabled();
  });

  it("a send started on the next site is not ended by the earlier site's answer", async () => {
    const other: Site = { ...SITE, id: "site-other", name: "Other", domain: "https://other.com/" };
    vi.mocked(listSiteEvents).mockResolvedValue([]);
    vi.mocked(getSiteHealth).mockResolvedValue(health());
    const finish: Array<() => void> = [];
    vi.mocked(sendTestEvents).mockImplementation(() => new Promise<void>((ok) => finish.push(ok)));
    const { rerender } = render(<EventsView selectedSite={SITE} />);
    await userEvent.click(await screen.findByRole("button", { name: "Send test event" }));
    rerender(<EventsView selectedSite={other} />);
    await userEvent.click(screen.getByRole("button", { name: "Send test event" }));

    await act(async () => finish[0]());
    expect(screen.getByRole("button", { name: "Sending…" })).toBeDisabled();
    expect(document.querySelector(".test-message")).toBeNull();
    await act(async () => finish[1]());
    expect(await screen.findByText("Test events sent. These do not affect install progress.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Send test event" })).toBeEnabled();
  });

  it("without a backend: the test button is disabled and nothing is loaded", () => {
    backend.configured = false;
    render(<EventsView selectedSite={SITE} />);
    expect(screen.getByRole("button", { name: "Send test event" })).toBeDisabled();
    expect(listSiteEvents).not.toHaveBeenCalled();
    expect(getSiteHealth).not.toHaveBeenCalled();
  });
});
