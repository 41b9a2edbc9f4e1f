import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startBackend, type BackendHandle } from "../support/backend";
import { launchChromium, type ChromiumHandle } from "../support/chromium";
import { buildAndServeUi, screenshot, texts, type BuiltUi } from "./harness";

// One owner's road through the app against the real local backend, in order: first run,
// first site, rename, test events, deletion, and finally a backend that has gone away.
describe("the interface against the local backend", () => {
  let backend: BackendHandle;
  let ui: BuiltUi;
  let chromium: ChromiumHandle;
  let context: BrowserContext;
  let page: Page;
  let siteId = "";

  beforeAll(async () => {
    backend = await startBackend();
    ui = await buildAndServeUi({ supabaseUrl: backend.url, supabaseKey: backend.anonKey, appToken: backend.appKey });
    chromium = await launchChromium();
    context = await chromium.browser.newContext({ viewport: { width: 1440, height: 920 } });
    page = await context.newPage();
  });

  afterAll(async () => {
    await context?.close();
    await chromium?.close();
    await ui?.close();
    await backend?.stop();
  });

  const nav = (name: string) => page.locator(".sidebar-nav").getByRole("button", { name, exact: true });
  const activeView = () => page.locator(".sidebar-nav-item.is-active").textContent();
  const selectedSite = () => page.locator(".sidebar-site-item.is-selected .sidebar-site-name").textContent();

  it("shows the onboarding screen on first run", async () => {
    await page.goto(ui.url);
    await page.getByRole("heading", { name: "See what users actually do" }).waitFor();
    expect(await page.locator("main").getAttribute("class")).toBe("morel-shell morel-shell-onboarding");
    expect(await page.locator(".top-bar, .app-sidebar").count()).toBe(0);
    expect(await page.getByRole("textbox", { name: "Site name" }).evaluate((el) => el === document.activeElement)).toBe(
      true,
    );
    // The brand images must really load from the app's own assets.
    await page.waitForFunction(() => {
      const img = document.querySelector<HTMLImageElement>(".onboarding-brand img");
      return img !== null && img.complete && img.naturalWidth > 0;
    });
    await screenshot(page, "ui-onboarding.png");
  });

  it("creating the first site lands in the shell with it selected", async () => {
    await page.getByRole("textbox", { name: "Site name" }).fill("Acme");
    await page.getByRole("textbox", { name: "Domain" }).fill(" https://acme.example/ ");
    await page.getByRole("button", { name: "Continue to Install" }).click();
    await page.locator(".top-bar").waitFor();
    expect(await selectedSite()).toBe("Acme");
    expect(await activeView()).toBe("Install");
    const rows = await backend.sql<{ id: string; name: string; domain: string }>("select id, name, domain from sites");
    expect(rows.map((r) => [r.name, r.domain])).toEqual([["Acme", "acme.example"]]);
    siteId = rows[0].id;
    expect(await page.locator(".sidebar-site-item .sidebar-site-domain").textContent()).toBe("acme.example");
  });

  it("renames the site", async () => {
    await nav("Sites").click();
    const rename = page.locator("form.site-rename-form");
    await rename.getByRole("textbox", { name: "New name" }).fill("  Acme Shop ");
    await rename.getByRole("button", { name: "Save name" }).click();
    await page.locator(".sidebar-site-item.is-selected .sidebar-site-name", { hasText: "Acme Shop" }).waitFor();
    expect(await page.locator(".site-summary-name").textContent()).toBe("Acme Shop");
    expect(await backend.sql("select name from sites where id = $1", [siteId])).toEqual([{ name: "Acme Shop" }]);
  });

  it("\"Send test event\" raises the test count and lists only real events", async () => {
    await backend.sql(
      `insert into events (site_id, type, source, x, y, scroll_depth, page_url)
       values ($1, 'click', 'real', 0.25, 0.5, 40, 'https://acme.example/pricing')`,
      [siteId],
    );
    await nav("Events").click();
    const meta = page.locator(".events-status-meta");
    await meta.filter({ hasText: "1 real · 0 test" }).waitFor();
    expect(await page.locator(".events-status-pill").textContent()).toBe("Receiving real events");
    expect(await texts(page, ".events-raw-item .events-raw-url")).toEqual(["acme.example/pricing"]);

    await page.getByRole("button", { name: "Send test event" }).click();
    await page.getByText("Test events sent. These do not affect install progress.").waitFor();
    await meta.filter({ hasText: "1 real · 3 test" }).waitFor();
    expect(await page.locator(".events-raw-item").count()).toBe(1);
    expect(await page.locator(".events-summary-grid dd").first().textContent()).toBe("1");
    // The sidebar dot follows the root's poll of real events.
    await page.locator(".sidebar-site-status-connected").waitFor({ timeout: 12_000 });
    await screenshot(page, "ui-shell.png");
  });

  it("deletes the site after confirmation and returns to the Sites view", async () => {
    await nav("Sites").click();
    const dialogs: string[] = [];
    page.once("dialog", (dialog) => {
      dialogs.push(dialog.message());
      void dialog.dismiss();
    });
    await page.getByRole("button", { name: "Delete site" }).click();
    await expect.poll(() => dialogs.length).toBe(1);
    expect(dialogs[0]).toBe('Delete "Acme Shop"?\n\nThis removes the site, all events, and saved screenshots.');
    expect(await backend.sql("select count(*)::int as n from sites")).toEqual([{ n: 1 }]);

    page.once("dialog", (dialog) => void dialog.accept());
    await page.getByRole("button", { name: "Delete site" }).click();
    await page.getByText("Add a site to begin.").waitFor();
    expect(await activeView()).toBe("Sites");
    expect(await page.getByRole("button", { name: "Create site" }).isVisible()).toBe(true);
    expect(await backend.sql("select count(*)::int as n from sites")).toEqual([{ n: 0 }]);
    expect(await backend.sql("select count(*)::int as n from events")).toEqual([{ n: 0 }]);
  });

  it("with the backend stopped shows \"Failed to load sites\" and stays usable", async () => {
    await backend.stopRest();
    // Same profile: onboarding is recorded, so the shell opens and tries to load the list.
    await page.reload();
    await page.locator(".panel-loading").waitFor();
    // Reads are retried three times (1 + 2 + 4 s) before the failure shows.
    const banner = page.locator(".config-banner.config-banner-error");
    await banner.waitFor({ timeout: 20_000 });
    expect(await banner.textContent()).toBe("Failed to load sites");
    // Views load when first shown: wait for this one before looking for a loading line.
    await page.getByRole("heading", { name: "Add a site to begin" }).waitFor();
    expect(await page.locator(".panel-loading").count()).toBe(0);

    await nav("Settings").click();
    expect(await page.locator(".settings-row dd").first().textContent()).toBe("Connected");
    await nav("Sites").click();
    await page.getByRole("heading", { name: "Sites", level: 1 }).waitFor();
  });
});
