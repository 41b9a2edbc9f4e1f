import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Site, SiteHealth } from "../backend/types";
import { markSnippetCopied } from "./localPreferences";
import { Sidebar, type SidebarProps } from "./Sidebar";

const SITES: Site[] = [
  { id: "s-live", name: "Live shop", domain: "live.example", created_at: "2026-01-03T00:00:00Z" },
  { id: "s-copied", name: "Copied blog", domain: "blog.example", created_at: "2026-01-02T00:00:00Z" },
  { id: "s-idle", name: "Idle docs", domain: "docs.example", created_at: "2026-01-01T00:00:00Z" },
];

function health(hasRealEvents: boolean): SiteHealth {
  return {
    totalEvents: hasRealEvents ? 4 : 0,
    testEventCount: 0,
    clickCount: 0,
    lastEventAt: null,
    hasRealEvents,
    hasRealInteraction: false,
    hasMultipleRealClicks: false,
  };
}

function renderSidebar(props: Partial<SidebarProps> = {}) {
  const all: SidebarProps = {
    sites: SITES,
    selectedSiteId: "s-live",
    activeView: "install",
    siteHealth: new Map(),
    onSelectSite: vi.fn(),
    onChangeView: vi.fn(),
    ...props,
  };
  render(<Sidebar {...all} />);
  return all;
}

const navButton = (name: string) => within(screen.getByRole("navigation")).getByRole("button", { name });
const siteButton = (name: string) => screen.getByRole("button", { name: new RegExp(name) });

describe("Sidebar", () => {
  afterEach(() => window.localStorage.clear());

  it("lists the views in order and disables those needing a site while none is selected", () => {
    renderSidebar({ selectedSiteId: null, activeView: "install" });
    const buttons = within(screen.getByRole("navigation")).getAllByRole("button");
    expect(buttons.map((b) => [b.textContent, (b as HTMLButtonElement).disabled])).toEqual([
      ["Install", true],
      ["Heatmap", true],
      ["Sites", false],
      ["Events", true],
      ["Settings", false],
    ]);
    // The shell starts on Install: its button keeps the mark although it is disabled.
    expect(navButton("Install")).toHaveClass("sidebar-nav-item", "is-active");
    expect(navButton("Sites")).not.toHaveClass("is-active");
  });

  it("enables every view once a site is selected and hands clicks back", async () => {
    const props = renderSidebar({ activeView: "sites" });
    for (const button of within(screen.getByRole("navigation")).getAllByRole("button")) expect(button).toBeEnabled();
    await userEvent.click(navButton("Events"));
    expect(props.onChangeView).toHaveBeenCalledWith("events");
    await userEvent.click(siteButton("Idle docs"));
    expect(props.onSelectSite).toHaveBeenCalledWith("s-idle");
    expect(props.onChangeView).toHaveBeenCalledTimes(1);
  });

  it("shows each site's dot from its health and copy record", () => {
    markSnippetCopied("s-copied");
    markSnippetCopied("s-live");
    renderSidebar({ siteHealth: new Map([["s-live", health(true)], ["s-copied", health(false)]]) });
    const dots = SITES.map((site) => {
      const dot = siteButton(site.name).querySelector(".sidebar-site-status") as HTMLElement;
      return [site.id, dot.className, dot.title];
    });
    expect(dots).toEqual([
      ["s-live", "sidebar-site-status sidebar-site-status-connected", "Receiving events"],
      ["s-copied", "sidebar-site-status sidebar-site-status-waiting", "Waiting for events"],
      ["s-idle", "sidebar-site-status sidebar-site-status-idle", "Not connected"],
    ]);
  });

  it("marks only the selected site and shows name and domain as stored", () => {
    renderSidebar({ selectedSiteId: "s-copied" });
    expect(siteButton("Copied blog")).toHaveClass("sidebar-site-item", "is-selected");
    expect(siteButton("Live shop")).not.toHaveClass("is-selected");
    expect(within(siteButton("Copied blog")).getByText("blog.example")).toHaveClass("sidebar-site-domain");
  });

  it("tells each site's status in words, not only by colour", () => {
    markSnippetCopied("s-copied");
    renderSidebar({ siteHealth: new Map([["s-live", health(true)]]) });
    expect(within(siteButton("Live shop")).getByRole("img", { name: "Receiving events" })).toBeInTheDocument();
    expect(siteButton("Copied blog")).toHaveAccessibleName(/Waiting for events/);
    expect(siteButton("Idle docs")).toHaveAccessibleName(/Not connected/);
  });

  it("marks the current view and the selected site for assistive technology", () => {
    renderSidebar({ activeView: "events", selectedSiteId: "s-copied" });
    const current = screen.getAllByRole("button").filter((button) => button.hasAttribute("aria-current"));
    expect(current.map((button) => [button.textContent, button.getAttribute("aria-current")])).toEqual([
      ["Events", "page"],
      [expect.stringContaining("Copied blog"), "true"],
    ]);
  });

  it("shows only the hint when there are no sites", () => {
    renderSidebar({ sites: [], selectedSiteId: null });
    const items = within(screen.getByRole("list")).getAllByRole("listitem");
    expect(items).toHaveLength(1);
    expect(items[0]).toHaveTextContent("Add a site to begin.");
    expect(items[0]).toHaveClass("sidebar-empty");
  });
});
