import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConfigurationError } from "../backend/client";
import { getSiteHealth } from "../backend/eventsRepository";
import { BackendError, type Site, type SiteHealth } from "../backend/types";
import { isSnippetCopied, markSnippetCopied } from "../shell/localPreferences";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { InstallView, type InstallViewProps } from "./InstallView";
import { getInstallGuide } from "./snippets";
import { deferred } from "../testing/deferred";

const backend = vi.hoisted(() => ({ configured: true }));
vi.mock("../backend/client", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../backend/client")>()),
  isBackendConfigured: () => backend.configured,
}));
vi.mock("../backend/eventsRepository", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../backend/eventsRepository")>()),
  getSiteHealth: vi.fn(),
}));

const ACME: Site = { id: "site-acme", name: "Acme", domain: "acme.com", created_at: "2026-01-02T00:00:00Z" };
const BLOG: Site = { id: "site-blog", name: "Blog", domain: "blog.example", created_at: "2026-01-01T00:00:00Z" };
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
const LIVE = health({ totalEvents: 9, clickCount: 2, hasRealEvents: true, hasRealInteraction: true, hasMultipleRealClicks: true });


const writeText = vi.fn<(text: string) => Promise<void>>();
const settle = () => act(async () => {});
const pill = () => document.querySelector(".install-signal-label")?.textContent;
const note = () => document.querySelector(".install-annotation p")?.textContent;
const stepStates = () =>
  [...document.querySelectorAll(".install-journey-step")].map((li) =>
    li.classList.contains("is-done") ? "done" : li.classList.contains("is-active") ? "active" : "-",
  );
const barError = () => document.querySelector(".install-workbench-error")?.textContent ?? null;

function show(props: Partial<InstallViewProps> = {}) {
  const all: InstallViewProps = { sites: [ACME, BLOG], selectedSite: ACME, onChangeView: vi.fn(), ...props };
  const view = render(<InstallView {...all} />);
  return { ...view, props: all, select: (site: Site | null) => view.rerender(<InstallView {...all} selectedSite={site} />) };
}

beforeEach(() => {
  backend.configured = true;
  localStorage.clear();
  vi.mocked(getSiteHealth).mockReset().mockReturnValue(NEVER);
  writeText.mockReset().mockResolvedValue(undefined);
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
});

afterEach(() => {
  vi.useRealTimers();
});

describe("InstallView states", () => {
  it("without sites asks for one and leads to Sites", async () => {
    const { props } = show({ sites: [], selectedSite: null });
    expect(screen.getByRole("heading", { level: 1, name: "Add a site to begin" })).toBeInTheDocument();
    expect(screen.getByText("Morel needs a domain before you can install the snippet.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Go to Sites" }));
    expect(props.onChangeView).toHaveBeenCalledWith("sites");
    expect(getSiteHealth).not.toHaveBeenCalled();
  });

  it("with sites but none selected asks for a selection", () => {
    show({ selectedSite: null });
    expect(screen.getByText("Select a site from the sidebar.")).toBeInTheDocument();
    expect(document.querySelector(".install-workbench")).toBeNull();
    expect(getSiteHealth).not.toHaveBeenCalled();
  });

  it("with a site selected shows its workbench: journey, page, pill, the stack's instruction and the html snippet", () => {
    show();
    expect(screen.getByRole("heading", { level: 1, name: "Acme" })).toBeInTheDocument();
    expect(document.querySelector(".install-workbench-domain")).toHaveTextContent("acme.com");
    expect(stepStates()).toEqual(["active", "-", "-", "-"]);
    expect(pill()).toBe("Not connected");
    expect(document.querySelector(".install-signal")).toHaveClass("install-signal install-signal-idle");
    expect(note()).toBe(getInstallGuide(ACME.id, "html").instruction);
    expect(screen.getByTitle("Preview of acme.com")).toHaveAttribute("src", "https://acme.com");
    expect(screen.getByRole("tab", { name: "Plain HTML" })).toHaveAttribute("aria-selected", "true");
    expect(screen.getByRole("button", { name: "Hide panel" })).toHaveAttribute("aria-expanded", "true");
  });

  it("an empty domain starts no preview and keeps the loading placeholder", () => {
    show({ sites: [{ ...ACME, domain: "" }], selectedSite: { ...ACME, domain: "" } });
    expect(screen.getByText("Loading your site…")).toBeInTheDocument();
    expect(document.querySelector("iframe")).toBeNull();
  });

  it("the instruction follows the selected tab until something is copied or received", async () => {
    show();
    await userEvent.click(screen.getByRole("tab", { name: "WordPress" }));
    expect(note()).toBe(getInstallGuide(ACME.id, "wordpress").instruction);
    expect(screen.getByRole("tab", { name: "WordPress" })).toHaveClass("install-stack-tab is-active");
  });

  it("the dock toggle hides and shows the panel", async () => {
    show();
    await userEvent.click(screen.getByRole("button", { name: "Hide panel" }));
    const toggle = screen.getByRole("button", { name: "Install panel" });
    expect(toggle).toHaveAttribute("aria-expanded", "false");
    expect(document.querySelector(".install-dock")).not.toHaveClass("is-open");
    expect(screen.queryByRole("button", { name: "Copy snippet" })).toBeNull();
    await userEvent.click(toggle);
    expect(screen.getByRole("button", { name: "Copy snippet" })).toBeVisible();
  });
});

describe("copying", () => {
  // Clicks dispatched at once, so that only the fake clock decides when the confirmation ends.
  function fake() {
    vi.useFakeTimers();
    return {
      click: async (element: Element) => {
        fireEvent.click(element);
        await settle();
      },
    };
  }
  const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

  it("a copy writes the snippet, marks the site at once and confirms for 1600 ms", async () => {
    const user = fake();
    show();
    await user.click(screen.getByRole("button", { name: "Copy snippet" }));
    expect(writeText).toHaveBeenCalledWith(getInstallGuide(ACME.id, "html").blocks[0].code);
    expect(screen.getByRole("button", { name: "Copied" })).toHaveClass("install-dock-copy");
    expect(pill()).toBe("Waiting for signal");
    expect(stepStates()).toEqual(["done", "active", "-", "-"]);
    expect(note()).toBe("Paste the snippet, publish, then reload your site in a browser tab.");
    expect(isSnippetCopied(ACME.id)).toBe(true);
    expect(isSnippetCopied(BLOG.id)).toBe(false);
    await advance(1599);
    expect(screen.getByRole("button", { name: "Copied" })).toBeInTheDocument();
    await advance(1);
    expect(screen.getByRole("button", { name: "Copy snippet" })).toBeInTheDocument();
  });

  it("pressing the same button twice ends the confirmation 1600 ms after the first press", async () => {
    const user = fake();
    show();
    await user.click(screen.getByRole("button", { name: "Copy snippet" }));
    await advance(1000);
    await user.click(screen.getByRole("button", { name: "Copied" }));
    await advance(600);
    expect(screen.getByRole("button", { name: "Copy snippet" })).toBeInTheDocument();
    expect(writeText).toHaveBeenCalledTimes(2);
  });

  it("each button has its own key; another tab reads Copy, and coming back within 1600 ms reads Copied", async () => {
    const user = fake();
    show();
    await user.click(screen.getByRole("tab", { name: "Next.js Pages Router" }));
    await user.click(screen.getByText("Alternate file"));
    const alternate = within(document.querySelector<HTMLElement>(".install-dock-alt")!);
    await user.click(alternate.getByRole("button", { name: "Copy" }));
    expect(writeText).toHaveBeenLastCalledWith(getInstallGuide(ACME.id, "next-pages").blocks[1].code);
    expect(alternate.getByRole("button", { name: "Copied" })).toHaveClass("install-dock-copy install-dock-copy-secondary");
    expect(screen.getByRole("button", { name: "Copy snippet" })).toBeInTheDocument();

    await user.click(screen.getByRole("tab", { name: "Plain HTML" }));
    expect(screen.queryByRole("button", { name: "Copied" })).toBeNull();
    await advance(500);
    await user.click(screen.getByRole("tab", { name: "Next.js Pages Router" }));
    expect(screen.getByRole("button", { name: "Copied" })).toBeInTheDocument();
    await advance(1100);
    expect(screen.queryByRole("button", { name: "Copied" })).toBeNull();
  });

  it("an earlier press's end does not cut short a later press on another button", async () => {
    const user = fake();
    show();
    await user.click(screen.getByRole("tab", { name: "Next.js Pages Router" }));
    await user.click(screen.getByText("Alternate file"));
    await user.click(screen.getByRole("button", { name: "Copy" }));
    await advance(1000);
    await user.click(screen.getByRole("button", { name: "Copy snippet" }));
    expect(screen.getByRole("button", { name: "Copy" })).toBeInTheDocument();
    await advance(600);
    expect(screen.getByRole("button", { name: "Copied" })).toHaveTextContent("Copied");
    expect(screen.queryByRole("button", { name: "Copy snippet" })).toBeNull();
    await advance(1000);
    expect(screen.getByRole("button", { name: "Copy snippet" })).toBeInTheDocument();
  });

  it.each([
    ["refused", () => writeText.mockRejectedValue(new DOMException("denied", "NotAllowedError"))],
    ["missing", () => Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true })],
  ])("a %s clipboard changes nothing", async (_, breakIt) => {
    breakIt();
    show();
    await userEvent.click(screen.getByRole("button", { name: "Copy snippet" }));
    await settle();
    expect(screen.getByRole("button", { name: "Copy snippet" })).toBeInTheDocument();
    expect(pill()).toBe("Not connected");
    expect(stepStates()).toEqual(["active", "-", "-", "-"]);
    expect(isSnippetCopied(ACME.id)).toBe(false);
  });

  it("a flag stored on an earlier run counts at once, and a copy this visit holds when storage refuses it", async () => {
    markSnippetCopied(BLOG.id);
    const { select } = show();
    expect(pill()).toBe("Not connected");
    select(BLOG);
    expect(pill()).toBe("Waiting for signal");

    select(ACME);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    await userEvent.click(screen.getByRole("button", { name: "Copy snippet" }));
    expect(pill()).toBe("Waiting for signal");
    vi.mocked(Storage.prototype.setItem).mockRestore();
  });
});

describe("health polling", () => {
  it("asks at once and every 5000 ms; answers drive the pill, journey and note", async () => {
    vi.useFakeTimers();
    vi.mocked(getSiteHealth).mockResolvedValueOnce(health({ totalEvents: 1, hasRealEvents: true, hasRealInteraction: true, clickCount: 1 }));
    show();
    await settle();
    expect(getSiteHealth).toHaveBeenCalledWith(ACME.id);
    expect(pill()).toBe("Connected");
    expect(stepStates()).toEqual(["active", "done", "done", "active"]);
    expect(note()).toBe("Interaction detected. Click a few more times to finish calibration.");

    vi.mocked(getSiteHealth).mockResolvedValueOnce(LIVE);
    await act(() => vi.advanceTimersByTimeAsync(4999));
    expect(getSiteHealth).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(getSiteHealth).toHaveBeenCalledTimes(2);
    expect(pill()).toBe("Live");
    expect(document.querySelector(".install-browser")).toHaveClass("is-live");
    expect(note()).toBe("Morel is receiving clicks. Open Heatmap to inspect your page.");
  });

  it.each([
    ["a backend failure", new BackendError({ message: "relation does not exist", code: "42P01" }), "Failed to load status"],
    ["a configuration error", new ConfigurationError("Supabase URL is missing"), "Supabase URL is missing"],
  ])("%s shows its line and keeps the last health; the next answer removes it", async (_, error, text) => {
    vi.useFakeTimers();
    vi.mocked(getSiteHealth).mockResolvedValueOnce(LIVE).mockRejectedValueOnce(error).mockResolvedValueOnce(LIVE);
    show();
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(barError()).toBe(text);
    expect(pill()).toBe("Live");
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(barError()).toBeNull();
  });

  it("a late answer for the previous site is dropped, and its health is not shown for the new one", async () => {
    const acme = deferred<SiteHealth>();
    const blog = deferred<SiteHealth>();
    vi.mocked(getSiteHealth).mockImplementation((id) => (id === ACME.id ? acme.promise : blog.promise));
    const { select } = show();
    select(BLOG);
    expect(getSiteHealth).toHaveBeenLastCalledWith(BLOG.id);
    await act(async () => acme.resolve(LIVE));
    expect(pill()).toBe("Not connected");
    await act(async () => blog.resolve(health({ totalEvents: 1, hasRealEvents: true })));
    expect(pill()).toBe("Connected");
  });

  it("stops when the view closes: no more requests", async () => {
    vi.useFakeTimers();
    const { unmount } = show();
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(getSiteHealth).toHaveBeenCalledTimes(1);
  });

  it("never polls without a configured backend", async () => {
    vi.useFakeTimers();
    backend.configured = false;
    show();
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(getSiteHealth).not.toHaveBeenCalled();
    expect(pill()).toBe("Not connected");
  });
});

describe("inside the host, over the live page", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost();
  });
  afterEach(() => host.uninstall());

  it("the pill sits in the toolbar row and the note under the viewport, outside the child view, and both still follow a copy", async () => {
    const answer = deferred<SiteHealth>();
    vi.mocked(getSiteHealth).mockReturnValue(answer.promise);
    show();
    // Until the page is up they lie over the viewport, as over any placeholder.
    const viewport = () => document.querySelector(".install-browser-viewport")!;
    expect(viewport()).toContainElement(document.querySelector(".install-browser-chrome-meta") as HTMLElement);
    await settle();
    await settle();
    expect(host.views).toEqual(["morel-page-preview"]);
    expect(viewport()).toHaveClass("browser-content install-browser-viewport page-preview-live-native");
    const meta = document.querySelector<HTMLElement>(".install-browser-chrome-meta")!;
    const annotation = document.querySelector<HTMLElement>(".install-annotation")!;
    expect(viewport()).not.toContainElement(meta);
    expect(viewport()).not.toContainElement(annotation);
    expect(document.querySelector(".install-browser-head")).toContainElement(meta);
    expect(document.querySelector(".install-browser-note-strip")).toContainElement(annotation);

    await userEvent.click(screen.getByRole("button", { name: "Copy snippet" }));
    expect(pill()).toBe("Waiting for signal");
    await act(async () => answer.resolve(LIVE));
    expect(pill()).toBe("Live");
    expect(note()).toBe("Morel is receiving clicks. Open Heatmap to inspect your page.");
  });

  it("closing the view closes its preview", async () => {
    const { unmount } = show();
    await settle();
    await settle();
    expect(host.views).toEqual(["morel-page-preview"]);
    unmount();
    await settle();
    expect(host.views).toEqual([]);
  });
});
