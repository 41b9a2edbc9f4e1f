import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deleteSiteSnapshots } from "../preview/snapshotStore";
import { isSnippetCopied, markSnippetCopied } from "../shell/localPreferences";
import { ConfigurationError } from "../backend/client";
import { getSiteHealth } from "../backend/eventsRepository";
import { createSite, deleteSite, renameSite } from "../backend/sitesRepository";
import { SitesView, type SitesViewProps } from "./SitesView";
import { BackendError, type Site, type SiteHealth } from "../backend/types";

const backend = vi.hoisted(() => ({ configured: true }));
vi.mock("../backend/client", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../backend/client")>()),
  isBackendConfigured: () => backend.configured,
}));
vi.mock("../backend/sitesRepository", () => ({ createSite: vi.fn(), renameSite: vi.fn(), deleteSite: vi.fn() }));
vi.mock("../backend/eventsRepository", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../backend/eventsRepository")>()),
  getSiteHealth: vi.fn(),
}));
vi.mock("../preview/snapshotStore", () => ({ deleteSiteSnapshots: vi.fn() }));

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

function renderView(props: Partial<SitesViewProps> = {}) {
  const all: SitesViewProps = {
    sites: [ACME, BLOG],
    selectedSite: ACME,
    onSiteCreated: vi.fn(),
    onSiteUpdated: vi.fn(),
    onSiteDeleted: vi.fn(),
    onSelectSite: vi.fn(),
    ...props,
  };
  const view = render(<SitesView {...all} />);
  return { props: all, ...view };
}

const section = (title: string) => screen.getByRole("heading", { name: title }).closest("section") as HTMLElement;
const statusValue = (label: string) =>
  within(section("Selected site")).getByText(label).closest(".status-line")!.querySelector(".status-value")!;

describe("SitesView", () => {
  beforeEach(() => {
    backend.configured = true;
    vi.mocked(getSiteHealth).mockReset().mockReturnValue(NEVER);
    vi.mocked(createSite).mockReset();
    vi.mocked(renameSite).mockReset();
    vi.mocked(deleteSite).mockReset();
    vi.mocked(deleteSiteSnapshots).mockReset().mockResolvedValue(undefined);
  });
  afterEach(() => {
    vi.useRealTimers();
    window.localStorage.clear();
  });

  describe("what it shows", () => {
    it("with no sites: only the add form, whose button reads Create site", () => {
      const { container } = renderView({ sites: [], selectedSite: null });
      expect(screen.getByRole("heading", { level: 1, name: "Sites" })).toBeInTheDocument();
      expect(screen.getByText("Add and manage tracked sites.")).toHaveClass("view-header-lead");
      expect(screen.getByRole("button", { name: "Create site" })).toHaveClass("btn", "btn-primary");
      expect(container.querySelectorAll(".sites-section")).toHaveLength(1);
      expect(screen.queryByText("Select a site from the sidebar.")).toBeNull();
      expect(getSiteHealth).not.toHaveBeenCalled();
    });

    it("with sites but none selected: the add form and a hint", () => {
      const { container } = renderView({ selectedSite: null });
      expect(screen.getByRole("button", { name: "Add site" })).toBeEnabled();
      expect(screen.getByText("Select a site from the sidebar.")).toHaveClass("muted-copy");
      expect(container.querySelectorAll(".sites-section")).toHaveLength(1);
    });

    it("with a selected site: summary, status, rename and delete sections in order", () => {
      const { container } = renderView();
      expect(Array.from(container.querySelectorAll(".sites-section-title"), (h) => h.textContent)).toEqual([
        "Add site",
        "Selected site",
        "Rename",
        "Delete",
      ]);
      expect(container.querySelector(".site-summary-name")).toHaveTextContent("Acme");
      expect(container.querySelector(".site-summary-domain")).toHaveTextContent("acme.com");
      expect(statusValue("Status")).toHaveTextContent("Waiting for events");
      expect(statusValue("Status")).toHaveClass("is-waiting");
      expect(screen.getByText("Permanently removes the site, all events, and saved screenshots.")).toHaveClass(
        "muted-copy",
        "sites-delete-copy",
      );
      expect(within(section("Rename")).getByRole("textbox", { name: "New name" })).toHaveValue("Acme");
    });

    it("names each text box apart, though both rename and add show the label Name", () => {
      renderView();
      expect(screen.getAllByRole("textbox", { name: "Name" })).toEqual([within(section("Add site")).getByPlaceholderText("Acme")]);
      const rename = within(section("Rename"));
      expect(rename.getByRole("textbox", { name: "New name" })).toHaveValue("Acme");
      expect(rename.getByText("Name")).toBeVisible();
    });

    it("without a backend: create and delete are disabled and nothing is polled", () => {
      backend.configured = false;
      renderView();
      expect(screen.getByRole("button", { name: "Add site" })).toBeDisabled();
      expect(screen.getByRole("button", { name: "Delete site" })).toBeDisabled();
      expect(screen.getByRole("button", { name: "Save name" })).toBeEnabled();
      expect(getSiteHealth).not.toHaveBeenCalled();
    });
  });

  describe("status polling", () => {
    it("polls the selected site every 5000 ms, shows Error on a failure and recovers", async () => {
      vi.useFakeTimers();
      vi.mocked(getSiteHealth)
        .mockResolvedValueOnce(health({ totalEvents: 7, hasRealEvents: true, lastEventAt: null }))
        .mockRejectedValueOnce(new BackendError({ message: "boom" }))
        .mockResolvedValueOnce(health({ totalEvents: 0, testEventCount: 3 }));
      renderView();
      await act(async () => {});
      expect(getSiteHealth).toHaveBeenCalledWith("site-acme");
      expect(statusValue("Status")).toHaveTextContent("Receiving events");
      expect(statusValue("Status")).toHaveClass("is-live");
      expect(statusValue("Real events")).toHaveTextContent("7");
      expect(statusValue("Last event")).toHaveTextContent("—");
      expect(within(section("Selected site")).queryByText("Test events")).toBeNull();

      await act(() => vi.advanceTimersByTimeAsync(5000));
      expect(statusValue("Status")).toHaveTextContent(/^Error$/);
      expect(within(section("Selected site")).getByRole("status")).toBe(statusValue("Status"));
      expect(statusValue("Real events")).toHaveTextContent("7"); // the last health stays shown

      await act(() => vi.advanceTimersByTimeAsync(5000));
      expect(statusValue("Status")).toHaveTextContent("Waiting for events");
      expect(statusValue("Test events")).toHaveTextContent("3");
      expect(getSiteHealth).toHaveBeenCalledTimes(3);
    });

    it("restarts for another selected site and drops the previous site's late answer", async () => {
      let answerAcme!: (h: SiteHealth) => void;
      vi.mocked(getSiteHealth)
        .mockImplementationOnce(() => new Promise((ok) => (answerAcme = ok)))
        .mockResolvedValueOnce(health({ totalEvents: 2, hasRealEvents: true }));
      const { rerender, props } = renderView();
      rerender(<SitesView {...props} selectedSite={BLOG} />);
      expect(vi.mocked(getSiteHealth).mock.calls.map((c) => c[0])).toEqual(["site-acme", "site-blog"]);
      expect(await screen.findByText("Receiving events")).toBeInTheDocument();
      await act(async () => answerAcme(health({ totalEvents: 99 })));
      expect(statusValue("Real events")).toHaveTextContent("2");
    });
  });

  describe("adding", () => {
    it("creates with trimmed texts, reports the site, selects it and empties the form", async () => {
      const created = { ...BLOG, id: "site-new", name: "New" };
      vi.mocked(createSite).mockResolvedValueOnce(created);
      const { props } = renderView();
      const add = section("Add site");
      await userEvent.type(within(add).getByRole("textbox", { name: "Name" }), "  New ");
      await userEvent.type(within(add).getByRole("textbox", { name: "Domain" }), " new.example ");
      await userEvent.click(screen.getByRole("button", { name: "Add site" }));
      expect(createSite).toHaveBeenCalledWith("New", "new.example");
      expect(props.onSiteCreated).toHaveBeenCalledWith(created);
      expect(props.onSelectSite).toHaveBeenCalledWith("site-new");
      expect(vi.mocked(props.onSiteCreated).mock.invocationCallOrder[0]).toBeLessThan(
        vi.mocked(props.onSelectSite).mock.invocationCallOrder[0],
      );
      expect(within(add).getByRole("textbox", { name: "Name" })).toHaveValue("");
      expect(within(add).getByRole("textbox", { name: "Domain" })).toHaveValue("");
    });

    it.each([
      ["a backend failure", new BackendError({ message: "secret detail" }), "Failed to create site"],
      ["a configuration error", new ConfigurationError("supabaseKey is required."), "supabaseKey is required."],
    ])("shows %s in the form error line", async (_case, failure, text) => {
      vi.mocked(createSite).mockRejectedValueOnce(failure);
      renderView();
      const add = section("Add site");
      await userEvent.type(within(add).getByRole("textbox", { name: "Name" }), "New");
      await userEvent.type(within(add).getByRole("textbox", { name: "Domain" }), "new.example");
      await userEvent.click(screen.getByRole("button", { name: "Add site" }));
      const announced = await within(add).findByRole("alert");
      expect(announced).toHaveTextContent(text);
      expect(announced).toHaveClass("form-error");
      expect(screen.queryByText("secret detail")).toBeNull();
      expect(within(add).getByRole("textbox", { name: "Name" })).toHaveValue("New");
    });

    it("refuses a name or domain of blanks without sending", async () => {
      renderView();
      const add = section("Add site");
      await userEvent.type(within(add).getByRole("textbox", { name: "Name" }), "   ");
      await userEvent.type(within(add).getByRole("textbox", { name: "Domain" }), "acme.com");
      await userEvent.click(screen.getByRole("button", { name: "Add site" }));
      expect(within(add).getByText("Name and domain are required.")).toBeInTheDocument();
      expect(createSite).not.toHaveBeenCalled();
    });
  });

  describe("renaming", () => {
    it.each([
      ["the current name", "Acme"],
      ["blanks only", "   "],
      ["the current name with blanks around it", "  Acme "],
    ])("to %s sends nothing and leaves the error line alone", async (_case, typed) => {
      vi.mocked(createSite).mockRejectedValueOnce(new BackendError({ message: "x" }));
      renderView();
      const add = section("Add site");
      await userEvent.type(within(add).getByRole("textbox", { name: "Name" }), "N");
      await userEvent.type(within(add).getByRole("textbox", { name: "Domain" }), "d");
      await userEvent.click(screen.getByRole("button", { name: "Add site" }));
      await within(add).findByText("Failed to create site");

      const field = within(section("Rename")).getByRole("textbox", { name: "New name" });
      await userEvent.clear(field);
      await userEvent.type(field, typed);
      await userEvent.click(screen.getByRole("button", { name: "Save name" }));
      expect(renameSite).not.toHaveBeenCalled();
      expect(within(add).getByText("Failed to create site")).toBeInTheDocument();
    });

    it("sends the trimmed name and hands back the stored row", async () => {
      const stored = { ...ACME, name: "Acme Shop" };
      vi.mocked(renameSite).mockResolvedValueOnce(stored);
      const { props } = renderView();
      const field = within(section("Rename")).getByRole("textbox", { name: "New name" });
      await userEvent.clear(field);
      await userEvent.type(field, " Acme Shop ");
      await userEvent.click(screen.getByRole("button", { name: "Save name" }));
      expect(renameSite).toHaveBeenCalledWith("site-acme", "Acme Shop");
      expect(props.onSiteUpdated).toHaveBeenCalledWith(stored);
    });

    it("shows Failed to rename site in the add form when the site is gone", async () => {
      vi.mocked(renameSite).mockRejectedValueOnce(new BackendError({ message: "0 rows", code: "PGRST116" }));
      const { props } = renderView();
      const field = within(section("Rename")).getByRole("textbox", { name: "New name" });
      await userEvent.type(field, "2");
      await userEvent.click(screen.getByRole("button", { name: "Save name" }));
      expect(await within(section("Add site")).findByText("Failed to rename site")).toHaveClass("form-error");
      expect(props.onSiteUpdated).not.toHaveBeenCalled();
    });

    it("starts the field afresh from another selected site's name", async () => {
      const { rerender, props } = renderView();
      await userEvent.type(within(section("Rename")).getByRole("textbox", { name: "New name" }), " typed");
      rerender(<SitesView {...props} selectedSite={BLOG} />);
      expect(within(section("Rename")).getByRole("textbox", { name: "New name" })).toHaveValue("Blog");
    });
  });

  describe("deleting", () => {
    it("asks first and does nothing when declined", async () => {
      const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
      const { props } = renderView();
      await userEvent.click(screen.getByRole("button", { name: "Delete site" }));
      expect(confirm).toHaveBeenCalledWith('Delete "Acme"?\n\nThis removes the site, all events, and saved screenshots.');
      expect(deleteSiteSnapshots).not.toHaveBeenCalled();
      expect(deleteSite).not.toHaveBeenCalled();
      expect(props.onSiteDeleted).not.toHaveBeenCalled();
    });

    it("removes screenshots, the row and the local record, in that order, then reports", async () => {
      vi.spyOn(window, "confirm").mockReturnValue(true);
      markSnippetCopied("site-acme");
      markSnippetCopied("site-blog");
      const order: string[] = [];
      vi.mocked(deleteSiteSnapshots).mockImplementationOnce(async () => void order.push("snapshots"));
      vi.mocked(deleteSite).mockImplementationOnce(async () => {
        order.push(`row, copied=${isSnippetCopied("site-acme")}`);
      });
      const { props } = renderView();
      vi.mocked(props.onSiteDeleted).mockImplementation(() => order.push(`reported, copied=${isSnippetCopied("site-acme")}`));
      await userEvent.click(screen.getByRole("button", { name: "Delete site" }));
      expect(order).toEqual(["snapshots", "row, copied=true", "reported, copied=false"]);
      expect(props.onSiteDeleted).toHaveBeenCalledWith("site-acme");
      expect(isSnippetCopied("site-blog")).toBe(true);
    });

    it("keeps what was done when the row deletion fails and shows Failed to delete site", async () => {
      vi.spyOn(window, "confirm").mockReturnValue(true);
      markSnippetCopied("site-acme");
      vi.mocked(deleteSite).mockRejectedValueOnce(new BackendError({ message: "denied" }));
      const { props } = renderView();
      await userEvent.click(screen.getByRole("button", { name: "Delete site" }));
      expect(await within(section("Add site")).findByText("Failed to delete site")).toBeInTheDocument();
      expect(deleteSiteSnapshots).toHaveBeenCalledWith("site-acme");
      expect(isSnippetCopied("site-acme")).toBe(true);
      expect(props.onSiteDeleted).not.toHaveBeenCalled();
      expect(screen.getByRole("button", { name: "Delete site" })).toBeEnabled();
    });

    it("stops before the row when the screenshots cannot be removed", async () => {
      vi.spyOn(window, "confirm").mockReturnValue(true);
      vi.mocked(deleteSiteSnapshots).mockRejectedValueOnce(new Error("Failed to delete site snapshots"));
      renderView();
      await userEvent.click(screen.getByRole("button", { name: "Delete site" }));
      expect(await screen.findByText("Failed to delete site")).toBeInTheDocument();
      expect(deleteSite).not.toHaveBeenCalled();
    });

    it("disables only its own button while deleting", async () => {
      vi.spyOn(window, "confirm").mockReturnValue(true);
      vi.mocked(deleteSiteSnapshots).mockReturnValueOnce(NEVER);
      renderView();
      await userEvent.click(screen.getByRole("button", { name: "Delete site" }));
      expect(screen.getByRole("button", { name: "Deleting…" })).toBeDisabled();
      expect(screen.getByRole("button", { name: "Add site" })).toBeEnabled();
      expect(screen.getByRole("button", { name: "Save name" })).toBeEnabled();
    });
  });
});
