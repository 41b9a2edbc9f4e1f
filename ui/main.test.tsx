import { screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("./backend/configuration", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./backend/configuration")>()),
  isBackendConfigured: () => false,
  missingSetting: () => "VITE_SUPABASE_URL",
}));

afterEach(() => {
  delete window.__morelHost;
  document.body.innerHTML = "";
});

describe("the interface's start", () => {
  it("reports ready to the host once the shell is in the document; the view's code follows", async () => {
    document.body.innerHTML = '<div id="root"></div>';
    const seenAtReady: { nav: boolean; banner: boolean; view: boolean }[] = [];
    const invoke = vi.fn(async (command: string) => {
      if (command === "host_ready")
        seenAtReady.push({
          nav: document.querySelector("nav") !== null,
          banner: document.querySelector(".config-banner") !== null,
          view: screen.queryByRole("heading", { name: "Add a site to begin" }) !== null,
        });
      return null;
    });
    window.__morelHost = { invoke, windowLabel: "main", webviewLabel: "main", platform: "Linux" };

    await import("./main");

    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith("host_ready", { at: expect.any(Number) });
    // The first screen is the shell itself; the Install view's code had not arrived yet.
    expect(seenAtReady).toEqual([{ nav: true, banner: true, view: false }]);
    expect(within(document.querySelector<HTMLElement>(".main-panel-view")!).getByText("Loading…")).toHaveClass("panel-loading");
    expect(await screen.findByRole("heading", { name: "Add a site to begin" })).toBeInTheDocument();
    expect(screen.queryByText("Loading…")).toBeNull();
  });
});
