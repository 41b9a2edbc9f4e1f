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
  // Playwright gives every launch a fresh temporary profile of its own and removes it on
  // close; it refuses a --user-data-dir flag.
  const browser = await chromium.launch({
    executablePath: process.env.MOREL_CHROMIUM ?? "/usr/bin/chromium",
    args: [...FLAGS, ...extraArgs],
    headless: true,
  });
  return {
    browser,
    async close() {
      await browser.close().catch(() => {});
    },
  };
}
