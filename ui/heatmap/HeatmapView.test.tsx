import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConfigurationError } from "../backend/client";
import { heatmapCounts, listPageUrls } from "../backend/eventsRepository";
import { BackendError, type Site, type TrackedEvent } from "../backend/types";
import { deleteSnapshot, loadSnapshot, saveSnapshot, type PageSnapshot } from "../preview/snapshotStore";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { countEvents, type HeatmapCounts } from "./counts";
import { HeatmapView } from "./HeatmapView";
import { deferred } from "../testing/deferred";

vi.mock("../backend/eventsRepository", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../backend/eventsRepository")>()),
  heatmapCounts: vi.fn(),
  listPageUrls: vi.fn(),
}));
vi.mock("../preview/snapshotStore", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../preview/snapshotStore")>()),
  loadSnapshot: vi.fn(),
  saveSnapshot: vi.fn(),
  deleteSnapshot: vi.fn(),
}));

const ACME: Site = { id: "site-acme", name: "Acme", domain: "acme.com", created_at: "2026-01-02T00:00:00Z" };
const PRICING = "https://acme.com/pricing?plan=pro#top";

function event(fields: Partial<TrackedEvent>): TrackedEvent {
  return {
    id: "e",
    site_id: ACME.id,
    type: "click",
    source: "real",
    x: 0.5,
    y: 0.1,
    scroll_depth: null,
    page_url: "https://acme.com/",
    timestamp: "2026-01-02T10:00:00Z",
    ...fields,
  };
}

const SHOT: PageSnapshot = {
  id: "site-acme::__default__",
  siteId: ACME.id,
  pageKey: "__default__",
  dataUrl: "data:image/png;base64,AAAA",
  width: 1440,
  height: 5000,
  updatedAt: "2026-01-02T10:00:00.000Z",
};


const settle = () => act(async () => {});
const status = () => document.querySelector(".lens-dock-status");
const content = () => document.querySelector<HTMLElement>(".page-preview-content");
const frameInput = () => document.querySelector<HTMLInputElement>(".page-preview .snapshot-file-input")!;

/** Outside the host a frame that loads nothing readable turns the preview into the blocked state. */
async function blockFrame() {
  fireEvent.load(document.querySelector("iframe.page-preview-iframe")!);
  await settle();
}

beforeEach(() => {
  for (const fn of [listPageUrls, heatmapCounts, loadSnapshot, saveSnapshot, deleteSnapshot]) vi.mocked(fn).mockReset();
  vi.mocked(listPageUrls).mockResolvedValue(["https://acme.com/", PRICING]);
  vi.mocked(heatmapCounts).mockResolvedValue(countEvents([event({})]));
  vi.mocked(loadSnapshot).mockResolvedValue(null);
});

describe("HeatmapView", () => {
  it("asks for a site when none is selected", () => {
    render(<HeatmapView site={null} />);
    expect(screen.getByText("Select a site in the sidebar to open the heatmap.").parentElement).toHaveClass("heatmap-view heatmap-view-empty");
  });

  it("a site without events: Loading…, then No events yet, the waiting headline and a bare gauge", async () => {
    const counts = deferred<HeatmapCounts>();
    vi.mocked(heatmapCounts).mockReturnValue(counts.promise);
    render(<HeatmapView site={ACME} />);
    await settle();
    expect(status()).toHaveTextContent("Loading…");
    counts.resolve(countEvents([]));
    await settle();
    expect(status()).toHaveTextContent("No events yet");
    expect(document.querySelector(".inspector-headline")).toHaveTextContent("Waiting for interaction data.");
    expect(document.querySelector(".scroll-depth-label")).toHaveTextContent("0%");
    expect(document.querySelectorAll(".click-marker")).toHaveLength(0);
  });

  it("frames the site's page over https with the overlay above it, aligned to the live preview", async () => {
    render(<HeatmapView site={ACME} />);
    await settle();
    const frame = document.querySelector("iframe.page-preview-iframe")!;
    expect(frame).toHaveAttribute("src", "https://acme.com");
    expect(frame).toHaveAttribute("title", "Preview of acme.com");
    expect(document.querySelector(".browser-address-url")).toHaveTextContent("acme.com");
    expect(content()).toHaveStyle({ width: "1200px", height: "3200px" });
    expect(document.querySelector(".page-preview-overlay .heatmap-layer")).toHaveClass("heatmap-layer-on-snapshot");
    await userEvent.click(screen.getByRole("button", { name: "Insights" }));
    expect(document.querySelector(".heatmap-inspector")).toHaveClass("is-open");
    expect(document.querySelector(".heatmap-stage")).toHaveClass("heatmap-stage-insights-open");
    expect(document.querySelector(".inspector-note")).toHaveTextContent("Aligned to live preview.");
  });

  it("lists pages without their scheme and loads only the chosen page's events", async () => {
    render(<HeatmapView site={ACME} />);
    await settle();
    const select = screen.getByRole("combobox", { name: "Page" });
    expect(within(select).getAllByRole("option").map((o) => [o.textContent, (o as HTMLOptionElement).value])).toEqual([
      ["All", "all"],
      ["acme.com/", "https://acme.com/"],
      ["acme.com/pricing?plan=pro#top", PRICING],
    ]);
    await userEvent.selectOptions(select, PRICING);
    await settle();
    expect(heatmapCounts).toHaveBeenLastCalledWith(ACME.id, PRICING, "all", "all");
    expect(loadSnapshot).toHaveBeenLastCalledWith(ACME.id, PRICING);
    expect(document.querySelector("iframe.page-preview-iframe")).toHaveAttribute("src", PRICING);
  });

  it("offers every time range and device, all time and all devices at first, and asks for the choice", async () => {
    render(<HeatmapView site={ACME} />);
    await settle();
    expect(heatmapCounts).toHaveBeenCalledTimes(1);
    expect(heatmapCounts).toHaveBeenLastCalledWith(ACME.id, null, "all", "all");
    const options = (name: string) =>
      within(screen.getByRole("combobox", { name })).getAllByRole("option").map((o) => [o.textContent, (o as HTMLOptionElement).value]);
    expect(options("Range")).toEqual([
      ["All time", "all"],
      ["Last 30 days", "30d"],
      ["Last 7 days", "7d"],
      ["Last 24 hours", "24h"],
    ]);
    expect(options("Device")).toEqual([
      ["All devices", "all"],
      ["Desktop", "desktop"],
      ["Tablet", "tablet"],
      ["Phone", "phone"],
    ]);
    expect(screen.getByRole("combobox", { name: "Range" })).toHaveValue("all");
    expect(screen.getByRole("combobox", { name: "Device" })).toHaveValue("all");

    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Range" }), "24h");
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Device" }), "phone");
    await settle();
    expect(vi.mocked(heatmapCounts).mock.calls.slice(1)).toEqual([
      [ACME.id, null, "24h", "all"],
      [ACME.id, null, "24h", "phone"],
    ]);
    // The screenshot belongs to the page, whatever the range and device.
    expect(loadSnapshot).toHaveBeenCalledTimes(1);
    // The choices stay when the page changes.
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Page" }), PRICING);
    await settle();
    expect(heatmapCounts).toHaveBeenLastCalledWith(ACME.id, PRICING, "24h", "phone");
  });

  // Each case changes one part of the key twice; the answer for the middle key comes last.
  it.each([
    ["page", "Page", PRICING, "all"],
    ["range", "Range", "7d", "24h"],
    ["device", "Device", "tablet", "phone"],
  ])("drops an answer that comes after the %s changed again", async (_, control, middle, last) => {
    render(<HeatmapView site={ACME} />);
    await settle();
    expect(document.querySelector(".inspector-headline")).toHaveTextContent("Visitors clicked most");
    const slow = deferred<HeatmapCounts>();
    vi.mocked(heatmapCounts).mockReturnValueOnce(slow.promise).mockResolvedValueOnce(countEvents([]));
    const select = screen.getByRole("combobox", { name: control });
    await userEvent.selectOptions(select, middle);
    await userEvent.selectOptions(select, last);
    await settle();
    expect(status()).toHaveTextContent("No events yet");
    slow.resolve(countEvents([event({ x: 0.2, y: 0.2 }), event({ x: 0.2, y: 0.2 })]));
    await settle();
    expect(status()).toHaveTextContent("No events yet");
    expect(document.querySelector(".inspector-headline")).toHaveTextContent("Waiting for interaction data.");
  });

  it("drops an answer that comes after the site changed", async () => {
    const slow = deferred<HeatmapCounts>();
    vi.mocked(heatmapCounts).mockReturnValueOnce(slow.promise).mockResolvedValueOnce(countEvents([]));
    const { rerender } = render(<HeatmapView site={ACME} />);
    await settle();
    rerender(<HeatmapView site={{ ...ACME, id: "site-beta", domain: "beta.com" }} />);
    await settle();
    expect(heatmapCounts).toHaveBeenLastCalledWith("site-beta", null, "all", "all");
    slow.resolve(countEvents([event({})]));
    await settle();
    expect(status()).toHaveTextContent("No events yet");
  });

  it.each([
    ["all", null],
    ["desktop", null],
    ["tablet", "820px"],
    ["phone", "390px"],
  ])("device %s lays the preview out at %s, centred", async (device, width) => {
    render(<HeatmapView site={ACME} />);
    await settle();
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Device" }), device);
    const window = document.querySelector<HTMLElement>(".heatmap-viewport > .browser-window")!;
    expect(window.classList.contains("browser-window-device")).toBe(width !== null);
    expect(window.style.getPropertyValue("--device-width")).toBe(width ?? "");
  });

  it.each([
    ["a backend failure", new BackendError({ message: "permission denied for table events" }), "Failed to load events"],
    ["a configuration error, verbatim", new ConfigurationError("supabaseUrl is required."), "supabaseUrl is required."],
  ])("shows %s as the dock's error until Refresh succeeds", async (_, failure, text) => {
    vi.mocked(heatmapCounts).mockRejectedValueOnce(failure);
    render(<HeatmapView site={ACME} />);
    await settle();
    expect(status()).toHaveTextContent(text);
    expect(status()).toHaveClass("is-error");
    const again = deferred<HeatmapCounts>();
    vi.mocked(heatmapCounts).mockReturnValueOnce(again.promise);
    await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
    expect(status()).toHaveTextContent("Loading…");
    expect(screen.getByRole("button", { name: "Refresh" })).toBeEnabled();
    again.resolve(countEvents([event({})]));
    await settle();
    expect(status()).toBeNull();
  });

  describe("screenshots", () => {
    it("a blocked page takes an upload; the screenshot sizes the content; Delete brings the panel back", async () => {
      vi.mocked(saveSnapshot).mockResolvedValue(SHOT);
      vi.mocked(deleteSnapshot).mockResolvedValue();
      render(<HeatmapView site={ACME} />);
      await settle();
      await blockFrame();
      expect(screen.getByText("Preview unavailable")).toBeInTheDocument();
      expect(document.querySelector(".page-preview-blocked-copy")).toHaveTextContent("This site blocks embedded previews.");
      expect(frameInput()).toHaveAttribute("accept", "image/png,image/jpeg,image/webp");

      const file = new File(["png"], "shot.png", { type: "image/png" });
      await userEvent.upload(frameInput(), file);
      await settle();
      expect(saveSnapshot).toHaveBeenCalledWith(ACME.id, "all", file);
      expect(frameInput().value).toBe("");
      expect(document.querySelector("img.page-preview-snapshot")).toHaveAttribute("alt", "Snapshot of acme.com");
      expect(content()).toHaveClass("page-preview-content page-preview-content-snapshot page-preview-content-has-activity");
      expect(content()).toHaveStyle({ width: "1440px", height: "5000px" });
      expect(screen.getByRole("button", { name: "Replace screenshot" })).toBeEnabled();
      expect(document.querySelector(".inspector-note")).toHaveTextContent("Aligned to screenshot.");

      await userEvent.click(screen.getByRole("button", { name: "Delete screenshot" }));
      await settle();
      expect(deleteSnapshot).toHaveBeenCalledWith(ACME.id, "all");
      expect(screen.getByText("Preview unavailable")).toBeInTheDocument();
      expect(screen.queryByRole("button", { name: "Replace screenshot" })).toBeNull();
    });

    it("shows Uploading… while saving and the store's message when the file is not an image", async () => {
      const saving = deferred<PageSnapshot>();
      vi.mocked(saveSnapshot).mockReturnValue(saving.promise);
      render(<HeatmapView site={ACME} />);
      await settle();
      await blockFrame();
      await userEvent.upload(frameInput(), new File(["no"], "notes.png", { type: "image/png" }));
      expect(screen.getByRole("button", { name: "Uploading…" })).toBeDisabled();
      saving.reject(new Error("Invalid image file"));
      await settle();
      expect(status()).toHaveTextContent("Invalid image file");
      expect(status()).toHaveClass("is-error");
      expect(screen.getByRole("button", { name: "Upload snapshot" })).toBeEnabled();
    });

    it.each([
      ["save", "Failed to save snapshot"],
      ["remove", "Failed to remove screenshot"],
    ])("a failed %s without a message of its own shows %s", async (what, text) => {
      vi.mocked(loadSnapshot).mockResolvedValue(SHOT);
      vi.mocked(saveSnapshot).mockRejectedValue({});
      vi.mocked(deleteSnapshot).mockRejectedValue({});
      render(<HeatmapView site={ACME} />);
      await settle();
      await blockFrame();
      if (what === "save") await userEvent.upload(document.querySelector<HTMLInputElement>(".heatmap-stage > .snapshot-file-input")!, new File(["x"], "a.png", { type: "image/png" }));
      else await userEvent.click(screen.getByRole("button", { name: "Delete" }));
      await settle();
      expect(status()).toHaveTextContent(text);
      expect(document.querySelector("img.page-preview-snapshot")).toBeInTheDocument();
    });

    it("a screenshot saved for a page the owner has left is not shown on the new one", async () => {
      const saving = deferred<PageSnapshot>();
      vi.mocked(saveSnapshot).mockReturnValue(saving.promise);
      render(<HeatmapView site={ACME} />);
      await settle();
      await blockFrame();
      await userEvent.upload(frameInput(), new File(["png"], "shot.png", { type: "image/png" }));
      await userEvent.selectOptions(screen.getByRole("combobox", { name: "Page" }), PRICING);
      await settle();
      saving.resolve(SHOT);
      await settle();
      expect(document.querySelector("img.page-preview-snapshot")).toBeNull();
    });
  });

  describe("inside the host", () => {
    let host: FakeHost;
    beforeEach(() => {
      host = installFakeHost();
    });
    afterEach(() => host.uninstall());

    it("lays the live page over the viewport and draws into it only once the page's size is known", async () => {
      vi.useFakeTimers();
      try {
        render(<HeatmapView site={{ ...ACME, domain: "localhost:5173" }} />);
        await act(async () => {
          await vi.advanceTimersByTimeAsync(0);
        });
        expect(host.commands("webview_create")[0].args.url).toBe("http://localhost:5173");
        expect(document.querySelector(".page-preview")).toHaveClass("browser-content page-preview page-preview-live-native");
        expect(document.querySelector(".page-preview-scroll")).toBeNull();
        const renders = () => host.commands("preview_eval").filter((c) => String(c.args.script).startsWith("window.__morelRenderHeatmap"));
        expect(renders()).toEqual([]);

        host.pageState = { scrollTop: 0, scrollLeft: 0, docWidth: 1024, docHeight: 2000, viewportWidth: 1024, viewportHeight: 700, ready: true };
        await act(async () => {
          await vi.advanceTimersByTimeAsync(250);
        });
        expect(renders()).toHaveLength(1);
        expect(JSON.parse(String(renders()[0].args.script).replace(/^[^(]*\(/, "").replace(/\);$/, ""))).toMatchObject({
          contentWidth: 1024,
          contentHeight: 2000,
        });
        // The same numbers again change nothing; only a new size re-sends.
        await act(async () => {
          await vi.advanceTimersByTimeAsync(1000);
        });
        expect(renders()).toHaveLength(1);
        host.pageState = { ...host.pageState, docHeight: 1500 };
        await act(async () => {
          await vi.advanceTimersByTimeAsync(250);
        });
        expect(renders()).toHaveLength(2);
      } finally {
        vi.useRealTimers();
      }
    });

    it("a page the host refuses shows the blocked panel with the host's text", async () => {
      host.fail("webview_create", new Error("a child web view can only show an http or https address"));
      render(<HeatmapView site={ACME} />);
      await settle();
      expect(screen.getByText("Preview unavailable")).toBeInTheDocument();
      expect(document.querySelector(".page-preview-blocked-copy")).toHaveTextContent("a child web view can only show an http or https address");
      expect(screen.getByRole("button", { name: "Upload snapshot" })).toBeInTheDocument();
    });
  });
});
