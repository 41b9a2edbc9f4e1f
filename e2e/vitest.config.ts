import { defineConfig } from "vitest/config";
import { overlayScriptPlugin } from "../ui/heatmap/overlayScriptPlugin";

// Browser and host end-to-end suites. Each file starts what it needs (backend, static
// servers, Chromium, the host under Xvfb) on free loopback ports and stops it again.
export default defineConfig({
  plugins: [overlayScriptPlugin()],
  test: {
    root: ".",
    include: ["e2e/**/*.test.ts"],
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 120_000,
    // A state the page reaches within a second on a quiet machine may take several on a busy
    // one (CI shares its cores); a poll returns as soon as the state is there.
    expect: { poll: { timeout: 10_000 } },
    fileParallelism: false,
  },
});
