import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { createSite } from "../backend/sitesRepository";
import { BackendError, type Site } from "../backend/types";
import { OnboardingWelcome } from "./OnboardingWelcome";

const backend = vi.hoisted(() => ({ configured: true }));
vi.mock("../backend/client", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../backend/client")>()),
  isBackendConfigured: () => backend.configured,
}));
vi.mock("../backend/sitesRepository", () => ({ createSite: vi.fn() }));

const create = vi.mocked(createSite);
const SITE: Site = { id: "0b6c1f52-1111-4a4a-8888-123456789abc", name: "Acme", domain: "acme.com", created_at: "2026-01-01T00:00:00Z" };

async function fill(name: string, domain: string) {
  const user = userEvent.setup();
  if (name) await user.type(screen.getByRole("textbox", { name: "Site name" }), name);
  if (domain) await user.type(screen.getByRole("textbox", { name: "Domain" }), domain);
  return user;
}

describe("OnboardingWelcome", () => {
  beforeEach(() => {
    backend.configured = true;
    create.mockReset();
  });

  it("explains the three steps and focuses the site name", () => {
    window.__morelHost = { invoke: vi.fn(), windowLabel: "main", webviewLabel: "main", platform: "Linux" };
    onTestFinished(() => {
      delete window.__morelHost;
    });
    const { container } = render(<OnboardingWelcome onSiteCreated={vi.fn()} onSkip={vi.fn()} />);
    expect(screen.getByRole("heading", { level: 1, name: "See what users actually do" })).toBeInTheDocument();
    const steps = within(container.querySelector("ol.onboarding-steps") as HTMLElement).getAllByRole("listitem");
    expect(steps.map((li) => li.querySelector(".onboarding-step-num")?.textContent)).toEqual(["01", "02", "03"]);
    expect(steps.map((li) => li.querySelector("strong")?.textContent)).toEqual([
      "Install one script",
      "Visitors interact",
      "Open Morel on Linux",
    ]);
    expect(screen.getByText(/^Morel is a native Linux app/)).toHaveClass("onboarding-lead");
    expect(screen.getByRole("textbox", { name: "Site name" })).toHaveFocus();
    expect(screen.getByRole("textbox", { name: "Site name" })).toHaveAttribute("placeholder", "Acme");
    expect(screen.getByRole("img", { name: "Morel" }).parentElement).toHaveAttribute("class", "onboarding-brand");
  });

  it.each([
    ["  https://acme.com/  ", "acme.com"],
    ["http://acme.com", "acme.com"],
    ["HTTPS://acme.com/", "HTTPS://acme.com"],
    ["acme.com/shop/", "acme.com/shop"],
    ["acme.com//", "acme.com/"],
    ["Acme.COM", "Acme.COM"],
  ])("sends domain %j as %j", async (typed, sent) => {
    create.mockResolvedValue(SITE);
    const onSiteCreated = vi.fn();
    render(<OnboardingWelcome onSiteCreated={onSiteCreated} />);
    const user = await fill("  Acme  ", typed);
    await user.click(screen.getByRole("button", { name: "Continue to Install" }));
    expect(create).toHaveBeenCalledWith("Acme", sent);
    expect(onSiteCreated).toHaveBeenCalledWith(SITE);
  });

  it.each([
    ["a name of blanks", "   ", "acme.com"],
    ["a domain that is only a scheme", "Acme", "https://"],
    ["an empty domain", "Acme", ""],
  ])("refuses %s without sending", async (_case, name, domain) => {
    render(<OnboardingWelcome onSiteCreated={vi.fn()} />);
    const user = await fill(name, domain);
    await user.click(screen.getByRole("button", { name: "Continue to Install" }));
    expect(screen.getByRole("alert")).toHaveTextContent("Name and domain are required.");
    expect(screen.getByText("Name and domain are required.")).toHaveClass("form-error");
    expect(create).not.toHaveBeenCalled();
  });

  it("asks for configuration first when there is no backend", async () => {
    backend.configured = false;
    render(<OnboardingWelcome onSiteCreated={vi.fn()} />);
    const user = await fill("Acme", "acme.com");
    await user.keyboard("{Enter}");
    expect(screen.getByText("Configure Supabase in .env.local first.")).toBeInTheDocument();
    expect(create).not.toHaveBeenCalled();
  });

  it("is busy while creating, clears the old error first and keeps the fields after a failure", async () => {
    let fail!: (err: unknown) => void;
    create.mockImplementationOnce(() => new Promise<Site>((_ok, reject) => (fail = reject)));
    render(<OnboardingWelcome onSiteCreated={vi.fn()} />);
    const user = await fill("Acme", "");
    await user.click(screen.getByRole("button", { name: "Continue to Install" }));
    expect(screen.getByText("Name and domain are required.")).toBeInTheDocument();

    await user.type(screen.getByRole("textbox", { name: "Domain" }), "acme.com");
    await user.click(screen.getByRole("button", { name: "Continue to Install" }));
    expect(screen.queryByText("Name and domain are required.")).toBeNull();
    expect(screen.getByRole("button", { name: "Creating…" })).toBeDisabled();

    fail(new BackendError({ message: "duplicate key value", code: "23505" }));
    expect(await screen.findByText("duplicate key value")).toHaveClass("form-error");
    expect(screen.getByRole("button", { name: "Continue to Install" })).toBeEnabled();
    expect(screen.getByRole("textbox", { name: "Domain" })).toHaveValue("acme.com");
  });

  it("falls back to a fixed text when the failure has no message", async () => {
    create.mockRejectedValueOnce(new BackendError({ message: "" }));
    render(<OnboardingWelcome onSiteCreated={vi.fn()} />);
    const user = await fill("Acme", "acme.com");
    await user.keyboard("{Enter}");
    expect(await screen.findByText("Failed to create site")).toBeInTheDocument();
  });

  it("offers the skip button only when it can be handled", async () => {
    const onSkip = vi.fn();
    const { unmount } = render(<OnboardingWelcome onSiteCreated={vi.fn()} onSkip={onSkip} />);
    await userEvent.click(screen.getByRole("button", { name: "I already have sites" }));
    expect(onSkip).toHaveBeenCalledTimes(1);
    unmount();
    render(<OnboardingWelcome onSiteCreated={vi.fn()} />);
    expect(screen.queryByRole("button", { name: "I already have sites" })).toBeNull();
  });
});
