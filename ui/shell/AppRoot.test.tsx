import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConfigurationError } from "../backend/client";
import { getSiteHealth, listSitesStatus } from "../backend/eventsRepository";
import { createSite, deleteSite, listSites, renameSite } from "../backend/sitesRepository";
import { BackendError, type Site, type SiteHealth } from "../backend/types";
import { deleteSiteSnapshots } from "../preview/snapshotStore";
import { AppRoot } from "./AppRoot";
import { APP_ONBOARDING_KEY } from "./appOnboarding";

const backend = vi.hoisted(() => ({ configured: true, missing: "VITE_SUPABASE_URL" as string | null }));
vi.mock("../backend/configuration", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../backend/configuration")>()),
  isBackendConfigured: () => backend.configured,
  missingSetting: () => (backend.configured ? null : backend.missing),
}));
// The views as they are once loaded: what the shell does with them, not how their code arrives
// (firstScreen.test.tsx covers that).
vi.mock("./lazyViews", async () => ({
  InstallView: (await import("../install/InstallView")).InstallView,
  OnboardingWelcome: (await import("../install/OnboardingWelcome")).OnboardingWelcome,
  HeatmapView: (await import("../heatmap/HeatmapView")).HeatmapView,
  SitesView: (await import("../sites/SitesView")).SitesView,
  EventsView: (await import("../events/EventsView")).EventsView,
  SettingsView: (await import("./SettingsView")).SettingsView,
}));
vi.mock("../backend/sitesRepository", () => ({
  listSites: vi.fn(),
  createSite: vi.fn(),
  renameSite: vi.fn(),
  deleteSite: vi.fn(),
}));
vi.mock("../backend/eventsRepository", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../backend/eventsRepository")>()),
  getSiteHealth: vi.fn(),
  listSitesStatus: vi.fn(),
  listSiteEvents: vi.fn(() => new Promise(() => {})),
  listPageUrls: vi.fn(() => new Promise(() => {})),
}));
vi.mock("../preview/snapshotStore", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../preview/snapshotStore")>()),
  deleteSiteSnapshots: vi.fn(),
  loadSnapshot: vi.fn(() => new Promise(() => {})),
}));

const site = (n: number): Site => ({
  id: `site-${n}`,
  name: `Site ${n}`,
  domain: `s${n}.example`,
  created_at: `2026-01-0${n}T00:00:00Z`,
});
// Newest first, as listSites answers.
const THREE = [site(3), site(2), site(1)];
const NEVER = new Promise<never>(() => {});

function health(hasRealEvents: boolean): SiteHealth {
  return {
    totalEvents: hasRealEvents ? 1 : 0,
    testEventCount: 0,
    clickCount: 0,
    lastEventAt: null,
    hasRealEvents,
    hasRealInteraction: false,
    hasMultipleRealClicks: false,
  };
}

const nav = (name: string) => within(screen.getByRole("navigation")).getByRole("button", { name });
const sidebarSites = () =>
  Array.from(document.querySelectorAll(".sidebar-site-item"), (item) => ({
    name: item.querySelector(".sidebar-site-name")?.textContent,
    selected: item.classList.contains("is-selected"),
    status: item.querySelector(".sidebar-site-status")?.className.replace("sidebar-site-status sidebar-site-status-", ""),
  }));
const selectedName = () => sidebarSites().find((s) => s.selected)?.name ?? null;
const activeView = () => document.querySelector(".sidebar-nav-item.is-active")?.textContent;

async function settle() {
  await act(async () => {});
}

// The sites request leaves once the repository's code has loaded, a few ticks after the render.
async function sitesRequested() {
  await vi.waitFor(() => expect(listSites).toHaveBeenCalled());
}

describe("AppRoot", () => {
  beforeEach(() => {
    backend.configured = true;
    window.localStorage.clear();
    vi.mocked(listSites).mockReset().mockReturnValue(NEVER);
    vi.mocked(getSiteHealth).mockReset().mockReturnValue(NEVER);
    vi.mocked(listSitesStatus).mockReset().mockReturnValue(NEVER);
    vi.mocked(createSite).mockReset();
    vi.mocked(renameSite).mockReset();
    vi.mocked(deleteSite).mockReset().mockResolvedValue(undefined);
    vi.mocked(deleteSiteSnapshots).mockReset().mockResolvedValue(undefined);
    vi.spyOn(window, "confirm").mockReturnValue(true);
  });
  afterEach(() => vi.useRealTimers());

  describe("start-up and screen choice", () => {
    it("without a backend: the Install view under the configuration banner, and no request ever", async () => {
      vi.useFakeTimers();
      backend.configured = false;
      render(<AppRoot />);
      const banner = document.querySelector(".config-banner") as HTMLElement;
      expect(banner).toHaveTextContent("Configure Supabase in .env — see .env.example");
      expect(Array.from(banner.querySelectorAll("code"), (c) => c.textContent)).toEqual([".env", ".env.example"]);
      expect(document.querySelector(".config-banner-error")).toBeNull();
      expect(activeView()).toBe("Install");
      expect(screen.getByRole("heading", { name: "Add a site to begin" })).toBeInTheDocument();
      expect(screen.getByText("Add a site to begin.")).toHaveClass("sidebar-empty");
      expect(screen.queryByText("Loading…")).toBeNull();
      await act(() => vi.advanceTimersByTimeAsync(30_000));
      expect(listSites).not.toHaveBeenCalled();
      expect(getSiteHealth).not.toHaveBeenCalled();
      expect(listSitesStatus).not.toHaveBeenCalled();
    });

    it("with an address but no app token the banner names the missing setting and nothing is sent", async () => {
      backend.configured = false;
      backend.missing = "VITE_MOREL_APP_TOKEN";
      try {
        render(<AppRoot />);
        const banner = document.querySelector(".config-banner") as HTMLElement;
        expect(banner).toHaveTextContent("Set the app token VITE_MOREL_APP_TOKEN in .env.local — see the README");
        await act(async () => {});
        expect(listSites).not.toHaveBeenCalled();
      } finally {
        backend.missing = "VITE_SUPABASE_URL";
      }
    });

    it("first run: onboarding while loading, kept for an empty list, skipping opens Sites and records it", async () => {
      let answer!: (sites: Site[]) => void;
      vi.mocked(listSites).mockImplementationOnce(() => new Promise((ok) => (answer = ok)));
      const { container } = render(<AppRoot />);
      expect(container.querySelector("main")).toHaveClass("morel-shell", "morel-shell-onboarding");
      expect(container.querySelector("main > section")).toHaveClass("app-surface", "app-surface-onboarding");
      expect(container.querySelector(".top-bar, .app-sidebar, .config-banner")).toBeNull();

      await sitesRequested();
      await act(async () => answer([]));
      expect(container.querySelector(".onboarding-view")).not.toBeNull();
      await userEvent.click(screen.getByRole("button", { name: "I already have sites" }));
      expect(container.querySelector("main")).toHaveAttribute("class", "morel-shell");
      expect(activeView()).toBe("Sites");
      expect(window.localStorage.getItem(APP_ONBOARDING_KEY)).toBe("1");
    });

    it.each([
      ["no sites", [] as Site[], ["Fresh"]],
      ["older sites", THREE, ["Fresh", "Site 3", "Site 2", "Site 1"]],
    ])("first run: a site created while the list loads stays when the list (%s) arrives", async (_case, list, shown) => {
      let answer!: (sites: Site[]) => void;
      vi.mocked(listSites).mockImplementationOnce(() => new Promise((ok) => (answer = ok)));
      vi.mocked(createSite).mockResolvedValueOnce({ ...site(4), name: "Fresh" });
      render(<AppRoot />);
      await userEvent.type(screen.getByRole("textbox", { name: "Site name" }), "Fresh");
      await userEvent.type(screen.getByRole("textbox", { name: "Domain" }), "fresh.example");
      await userEvent.click(screen.getByRole("button", { name: "Continue to Install" }));
      expect(selectedName()).toBe("Fresh");

      await sitesRequested();
      await act(async () => answer(list));
      expect(sidebarSites().map((s) => s.name)).toEqual(shown);
      expect(selectedName()).toBe("Fresh");
      expect(screen.queryByText("Add a site to begin.")).toBeNull();
    });

    it.each([["0"], ["done"], ["true"]])("a record holding %j counts as not done", async (value) => {
      window.localStorage.setItem(APP_ONBOARDING_KEY, value);
      vi.mocked(listSites).mockResolvedValueOnce([]);
      render(<AppRoot />);
      await settle();
      expect(document.querySelector(".onboarding-view")).not.toBeNull();
    });

    it("first run with existing sites: records onboarding and opens the first site's Install view", async () => {
      vi.mocked(listSites).mockResolvedValueOnce(THREE);
      render(<AppRoot />);
      await settle();
      expect(document.querySelector(".onboarding-view")).toBeNull();
      expect(window.localStorage.getItem(APP_ONBOARDING_KEY)).toBe("1");
      expect(selectedName()).toBe("Site 3");
      expect(activeView()).toBe("Install");
      expect(within(document.querySelector<HTMLElement>(".install-workbench")!).getByRole("heading", { level: 1 })).toHaveTextContent("Site 3");
    });

    it("onboarding done: the shell at once with Loading… until the list arrives", async () => {
      window.localStorage.setItem(APP_ONBOARDING_KEY, "1");
      let answer!: (sites: Site[]) => void;
      vi.mocked(listSites).mockImplementationOnce(() => new Promise((ok) => (answer = ok)));
      render(<AppRoot />);
      expect(screen.getByText("Loading…")).toHaveClass("panel-loading");
      expect(document.querySelector(".top-bar .top-bar-title .top-bar-brand")).not.toBeNull();
      await sitesRequested();
      await act(async () => answer([]));
      expect(screen.queryByText("Loading…")).toBeNull();
      expect(activeView()).toBe("Install");
      expect(screen.getByRole("heading", { name: "Add a site to begin" })).toBeInTheDocument();
    });

    it.each([
      ["a backend failure", new BackendError({ message: "relation does not exist" }), "Failed to load sites"],
      ["a configuration error", new ConfigurationError("supabaseKey is required."), "supabaseKey is required."],
    ])("shows %s in the error banner and stays usable", async (_case, failure, text) => {
      window.localStorage.setItem(APP_ONBOARDING_KEY, "1");
      vi.mocked(listSites).mockRejectedValueOnce(failure);
      render(<AppRoot />);
      await settle();
      expect(screen.getByRole("alert")).toHaveTextContent(text);
      expect(screen.getByRole("alert")).toHaveClass("config-banner", "config-banner-error");
      expect(screen.queryByText("relation does not exist")).toBeNull();
      expect(screen.queryByText("Loading…")).toBeNull();
      await userEvent.click(nav("Settings"));
      expect(screen.getByRole("heading", { name: "Settings" })).toBeInTheDocument();
    });
  });

  describe("sites and views", () => {
    beforeEach(() => {
      window.localStorage.setItem(APP_ONBOARDING_KEY, "1");
      vi.mocked(listSites).mockResolvedValue(THREE);
    });

    it("marks the shell's parts for the Heatmap and Install views", async () => {
      const { container } = render(<AppRoot />);
      await settle();
      expect(container.querySelector("main")).toHaveAttribute("class", "morel-shell");
      expect(container.querySelector(".app-surface")).toHaveAttribute("class", "app-surface app-surface-install");
      expect(container.querySelector(".main-panel")).toHaveAttribute("class", "main-panel main-panel-install");
      await userEvent.click(nav("Heatmap"));
      expect(container.querySelector("main")).toHaveAttribute("class", "morel-shell morel-shell-inspect");
      expect(container.querySelector(".app-surface")).toHaveAttribute("class", "app-surface app-surface-inspect");
      expect(container.querySelector(".main-panel")).toHaveAttribute("class", "main-panel main-panel-inspect");
      expect(container.querySelector(".window-controls")).toHaveAttribute("aria-hidden", "true");
    });

    it("creating from the Sites view puts the site first, selects it and opens Install", async () => {
      const created = { ...site(4), name: "Fresh" };
      vi.mocked(createSite).mockResolvedValueOnce(created);
      render(<AppRoot />);
      await settle();
      await userEvent.click(nav("Sites"));
      const form = document.querySelector("form.site-form") as HTMLElement;
      await userEvent.type(within(form).getByRole("textbox", { name: "Name" }), "Fresh");
      await userEvent.type(within(form).getByRole("textbox", { name: "Domain" }), "fresh.example");
      await userEvent.click(screen.getByRole("button", { name: "Add site" }));
      expect(sidebarSites().map((s) => s.name)).toEqual(["Fresh", "Site 3", "Site 2", "Site 1"]);
      expect(selectedName()).toBe("Fresh");
      expect(activeView()).toBe("Install");
    });

    it("deleting the selected site selects the new first one and shows Sites", async () => {
      render(<AppRoot />);
      await settle();
      await userEvent.click(nav("Sites"));
      await userEvent.click(screen.getByRole("button", { name: "Delete site" }));
      expect(deleteSite).toHaveBeenCalledWith("site-3");
      expect(sidebarSites().map((s) => s.name)).toEqual(["Site 2", "Site 1"]);
      expect(selectedName()).toBe("Site 2");
      expect(activeView()).toBe("Sites");
    });

    it("deleting a site that is no longer selected keeps the selection", async () => {
      let finishDelete!: () => void;
      vi.mocked(deleteSite).mockImplementationOnce(() => new Promise<void>((ok) => (finishDelete = ok)));
      render(<AppRoot />);
      await settle();
      await userEvent.click(nav("Sites"));
      await userEvent.click(screen.getByRole("button", { name: "Delete site" }));
      // While Site 3 is being deleted the owner selects Site 1.
      await userEvent.click(screen.getByRole("button", { name: /Site 1/ }));
      await act(async () => finishDelete());
      expect(deleteSite).toHaveBeenCalledWith("site-3");
      expect(sidebarSites().map((s) => s.name)).toEqual(["Site 2", "Site 1"]);
      expect(selectedName()).toBe("Site 1");
      expect(activeView()).toBe("Sites");
    });

    it("a deletion answering in the same tick as a creation keeps the created site", async () => {
      let finishDelete!: () => void;
      let finishCreate!: (created: Site) => void;
      vi.mocked(deleteSite).mockImplementationOnce(() => new Promise<void>((ok) => (finishDelete = ok)));
      vi.mocked(createSite).mockImplementationOnce(() => new Promise<Site>((ok) => (finishCreate = ok)));
      render(<AppRoot />);
      await settle();
      await userEvent.click(nav("Sites"));
      await userEvent.click(screen.getByRole("button", { name: "Delete site" }));
      const form = document.querySelector("form.site-form") as HTMLElement;
      await userEvent.type(within(form).getByRole("textbox", { name: "Name" }), "Fresh");
      await userEvent.type(within(form).getByRole("textbox", { name: "Domain" }), "fresh.example");
      await userEvent.click(screen.getByRole("button", { name: "Add site" }));
      await act(async () => {
        finishCreate({ ...site(4), name: "Fresh" });
        finishDelete();
      });
      expect(sidebarSites().map((s) => s.name)).toEqual(["Fresh", "Site 2", "Site 1"]);
    });

    it("after the last site is deleted, onboarding returns only when its record is missing", async () => {
      vi.mocked(listSites).mockResolvedValue([site(1)]);
      render(<AppRoot />);
      await settle();
      await userEvent.click(nav("Sites"));
      window.localStorage.removeItem(APP_ONBOARDING_KEY);
      await userEvent.click(screen.getByRole("button", { name: "Delete site" }));
      expect(document.querySelector(".onboarding-view")).not.toBeNull();
    });

    it("keeps the shell on Sites after deleting the last site when onboarding is recorded", async () => {
      vi.mocked(listSites).mockResolvedValue([site(1)]);
      render(<AppRoot />);
      await settle();
      await userEvent.click(nav("Sites"));
      await userEvent.click(screen.getByRole("button", { name: "Delete site" }));
      expect(document.querySelector(".onboarding-view")).toBeNull();
      expect(activeView()).toBe("Sites");
      expect(nav("Install")).toBeDisabled();
      expect(screen.getByRole("button", { name: "Create site" })).toBeInTheDocument();
    });

    it("selecting a site keeps the view; switching views starts the view afresh", async () => {
      render(<AppRoot />);
      await settle();
      await userEvent.click(nav("Sites"));
      const panelView = document.querySelector(".main-panel-view");
      await userEvent.click(screen.getByRole("button", { name: /Site 2/ }));
      expect(activeView()).toBe("Sites");
      expect(document.querySelector(".main-panel-view")).toBe(panelView);
      const nameField = () => within(document.querySelector("form.site-form") as HTMLElement).getByRole("textbox", { name: "Name" });
      await userEvent.type(nameField(), "half typed");
      await userEvent.click(nav("Heatmap"));
      await userEvent.click(nav("Sites"));
      expect(document.querySelector(".main-panel-view")).not.toBe(panelView);
      expect(nameField()).toHaveValue("");
    });
    it("renaming a site restarts the site-status poll with a pass at once", async () => {
      vi.mocked(listSitesStatus).mockResolvedValue(new Map());
      vi.mocked(renameSite).mockResolvedValueOnce({ ...site(3), name: "Renamed" });
      const user = userEvent.setup();
      render(<AppRoot />);
      await settle();
      await user.click(nav("Sites"));
      const before = vi.mocked(listSitesStatus).mock.calls.length;
      const rename = screen.getByRole("heading", { name: "Rename" }).closest("section") as HTMLElement;
      await user.clear(within(rename).getByRole("textbox", { name: "New name" }));
      await user.type(within(rename).getByRole("textbox", { name: "New name" }), "Renamed");
      await user.click(screen.getByRole("button", { name: "Save name" }));
      await settle();
      expect(sidebarSites()[0].name).toBe("Renamed");
      expect(vi.mocked(listSitesStatus).mock.calls.length).toBe(before + 1);
    });
  });

  describe("site-status poll", () => {
    beforeEach(() => {
      vi.useFakeTimers();
      window.localStorage.setItem(APP_ONBOARDING_KEY, "1");
      vi.mocked(listSites).mockResolvedValue(THREE);
    });

    it("asks for all sites in one request, at once and every 8000 ms; a failed pass changes no dot", async () => {
      const passes: (boolean[] | "fails")[] = [[true, false, false], "fails", [true, true, false]];
      let pass = 0;
      vi.mocked(listSitesStatus).mockImplementation(async () => {
        const answer = passes[pass];
        if (answer === "fails") throw new BackendError({ message: "down" });
        // Sites the list does not hold are left out of the map.
        return new Map([...THREE.map((s, i) => [s.id, health(answer[i])] as const), ["elsewhere", health(true)]]);
      });
      render(<AppRoot />);
      fireEvent.click(nav("Settings"));
      await settle();
      expect(listSitesStatus).toHaveBeenCalledTimes(1);
      expect(sidebarSites().map((s) => s.status)).toEqual(["connected", "idle", "idle"]);

      pass = 1;
      await act(() => vi.advanceTimersByTimeAsync(7999));
      expect(listSitesStatus).toHaveBeenCalledTimes(1);
      await act(() => vi.advanceTimersByTimeAsync(1));
      expect(listSitesStatus).toHaveBeenCalledTimes(2);
      expect(sidebarSites().map((s) => s.status)).toEqual(["connected", "idle", "idle"]);

      pass = 2;
      await act(() => vi.advanceTimersByTimeAsync(8000));
      expect(sidebarSites().map((s) => s.status)).toEqual(["connected", "connected", "idle"]);
      // The Settings view polls nothing: one request per pass, however many sites.
      expect(listSitesStatus).toHaveBeenCalledTimes(3);
      expect(getSiteHealth).not.toHaveBeenCalled();
    });
  });
});
