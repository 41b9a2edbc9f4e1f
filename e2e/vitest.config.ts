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
    fileParallelism: false,
  },
});
