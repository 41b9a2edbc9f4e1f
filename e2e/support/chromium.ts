import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium, type Browser } from "playwright-core";

// Debian's Chromium, never a downloaded browser. The flags keep it off the network
// (this machine refuses outside connections) and make it run as root.
const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export interface ChromiumHandle {
  browser: Browser;
  close(): Promise<void>;
}

export async function launchChromium(extraArgs: string[] = []): Promise<ChromiumHandle> {
  const profile = mkdtempSync(join(tmpdir(), "morel-chromium-"));
  const browser = await chromium.launch({
    executablePath: process.env.MOREL_CHROMIUM ?? "/usr/bin/chromium",
    args: [...FLAGS, `--user-data-dir=${profile}`, ...extraArgs],
    headless: true,
  });
  return {
    browser,
    async close() {
      await browser.close().catch(() => {});
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
