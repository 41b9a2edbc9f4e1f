// Builds the interface with given backend settings into a throwaway folder and serves it
// on a free loopback port, the way a browser would load the app outside the host.

import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import type { Page } from "playwright-core";
import { serveStatic, type Route, type StaticServer } from "../support/static-server";

const run = promisify(execFile);
export const ROOT = fileURLToPath(new URL("../..", import.meta.url));
export const TEST_OUTPUT = join(ROOT, "test-output");

export interface BuiltUi {
  url: string;
  close(): Promise<void>;
}

/**
 * `supabaseKey` is the public API key, `appToken` the app's morel_app token; `routes` answer
 * before the interface's files: pages of the interface's own origin.
 */
export async function buildAndServeUi(settings: { supabaseUrl: string; supabaseKey: string; appToken: string; routes?: Route[] }): Promise<BuiltUi> {
  const outDir = mkdtempSync(join(tmpdir(), "morel-ui-e2e-"));
  // Values given here win over any .env file of the checkout (an empty one included).
  await run(process.execPath, [join(ROOT, "node_modules/vite/bin/vite.js"), "build", "--outDir", outDir, "--emptyOutDir", "--logLevel", "error"], {
    cwd: ROOT,
    env: {
      ...process.env,
      VITE_SUPABASE_URL: settings.supabaseUrl,
      VITE_SUPABASE_ANON_KEY: settings.supabaseKey,
      VITE_MOREL_APP_TOKEN: settings.appToken,
    },
  });
  let server: StaticServer;
  try {
    server = await serveStatic(outDir, { spaFallback: true, routes: settings.routes });
  } catch (err) {
    rmSync(outDir, { recursive: true, force: true });
    throw err;
  }
  return {
    url: server.url,
    async close() {
      await server.close();
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}

export async function screenshot(page: Page, name: string): Promise<string> {
  mkdirSync(TEST_OUTPUT, { recursive: true });
  const path = join(TEST_OUTPUT, name);
  await page.screenshot({ path });
  return path;
}

/** Text of every element matching `selector`, in document order. */
export function texts(page: Page, selector: string): Promise<string[]> {
  return page.locator(selector).allTextContents();
}
