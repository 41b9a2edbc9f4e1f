import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, type ChromiumHandle } from "../support/chromium";
import { buildAndServeUi, type BuiltUi } from "./harness";

// A build without backend settings: it explains how to configure itself, disables every
// backend action and sends nothing at all beyond loading its own files.
describe("the interface built without backend settings", () => {
  let ui: BuiltUi;
  let chromium: ChromiumHandle;
  let context: BrowserContext;
  let page: Page;
  const requests: string[] = [];

  beforeAll(async () => {
    ui = await buildAndServeUi({ supabaseUrl: "", supabaseKey: "", appToken: "" });
    chromium = await launchChromium();
    context = await chromium.browser.newContext({ viewport: { width: 1440, height: 920 } });
    page = await context.newPage();
    page.on("request", (request) => requests.push(request.url()));
    await page.goto(ui.url);
    await page.locator(".top-bar").waitFor();
  });

  afterAll(async () => {
    await context?.close();
    await chromium?.close();
    await ui?.close();
  });

  const nav = (name: string) => page.locator(".sidebar-nav").getByRole("button", { name, exact: true });

  it("opens the shell on Install with the configuration banner and no error banner", async () => {
    expect(await page.locator(".onboarding-view").count()).toBe(0);
    expect(await page.locator(".config-banner").textContent()).toBe("Configure Supabase in .env — see .env.example");
    expect(await page.locator(".config-banner-error").count()).toBe(0);
    expect(await page.locator(".sidebar-nav-item.is-active").textContent()).toBe("Install");
    expect(await page.getByRole("heading", { name: "Add a site to begin" }).isVisible()).toBe(true);
  });

  it("disables the backend actions", async () => {
    expect(await nav("Events").isDisabled()).toBe(true);
    await nav("Sites").click();
    expect(await page.getByRole("button", { name: "Create site" }).isDisabled()).toBe(true);
    await nav("Settings").click();
    expect(await page.locator(".settings-row dd").first().textContent()).toBe("Not configured");
    expect(await page.locator(".settings-hint").isVisible()).toBe(true);
  });

  it("asks for nothing but its own files", async () => {
    // A fresh start as well as the use above: neither may reach out.
    await page.reload();
    await page.getByRole("button", { name: "Go to Sites" }).click();
    await page.waitForLoadState("networkidle");
    expect(requests.length).toBeGreaterThan(0);
    expect(requests.filter((url) => !url.startsWith(`${ui.url}/`))).toEqual([]);
  });
});
