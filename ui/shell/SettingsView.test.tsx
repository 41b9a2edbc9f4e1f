import { render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { supportContact, trackerScriptUrl } from "../settings";
import { SettingsView } from "./SettingsView";

const backend = vi.hoisted(() => ({ configured: true }));
vi.mock("../backend/client", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../backend/client")>()),
  isBackendConfigured: () => backend.configured,
}));

function rowValue(term: string): HTMLElement {
  const row = screen.getByText(term, { selector: "dt" }).closest(".settings-row") as HTMLElement;
  return within(row).getByRole("definition");
}

describe("SettingsView", () => {
  beforeEach(() => {
    backend.configured = true;
  });

  it("names the product and shows the connection without contacting anything", () => {
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    const { container } = render(<SettingsView />);
    expect(screen.getByRole("heading", { level: 1, name: "Settings" })).toBeInTheDocument();
    expect(screen.getByText(/^Morel for \S+ · v0\.1\.0$/)).toHaveClass("view-header-lead");
    expect(container.querySelector("img.settings-brand-mark")).toHaveAttribute(
      "src",
      "/brand/morel-mark-mono-white.svg",
    );
    expect(rowValue("Backend")).toHaveTextContent(/^Connected$/);
    expect(rowValue("Tracking script")).toHaveTextContent(trackerScriptUrl.replace(/^https?:\/\//, ""));
    expect(rowValue("Tracking script")).toHaveClass("settings-mono");
    expect(rowValue("Tracking script").textContent).not.toMatch(/^https?:/);
    expect(container.querySelector(".settings-hint")).toBeNull();
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it("says how to configure the backend when it is not", () => {
    backend.configured = false;
    const { container } = render(<SettingsView />);
    expect(rowValue("Backend")).toHaveTextContent(/^Not configured$/);
    const hint = container.querySelector("p.muted-copy.settings-hint");
    expect(hint).toHaveTextContent(
      "Add VITE_SUPABASE_URL, VITE_SUPABASE_ANON_KEY and VITE_MOREL_APP_TOKEN to .env.local, then restart the app.",
    );
    expect(Array.from(hint!.querySelectorAll("code"), (c) => c.textContent)).toEqual([
      "VITE_SUPABASE_URL",
      "VITE_SUPABASE_ANON_KEY",
      "VITE_MOREL_APP_TOKEN",
      ".env.local",
    ]);
  });

  it("links to the docs in a new context without referrer and to support by mail", () => {
    render(<SettingsView />);
    const docs = screen.getByRole("link", { name: "Installation docs" });
    expect(docs).toHaveAttribute("href", `https://${supportContact.domain}/docs`);
    expect(docs).toHaveAttribute("target", "_blank");
    expect(docs).toHaveAttribute("rel", "noreferrer");
    expect(screen.getByRole("link", { name: supportContact.email })).toHaveAttribute(
      "href",
      `mailto:${supportContact.email}`,
    );
  });
});
