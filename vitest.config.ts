import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { overlayScriptPlugin } from "./ui/heatmap/overlayScriptPlugin";

// Unit tests of the interface: beside their modules, in jsdom.
export default defineConfig({
  plugins: [react(), overlayScriptPlugin()],
  test: {
    include: ["ui/**/*.test.{ts,tsx}", "tracker/**/*.test.{ts,js}"],
    environment: "jsdom",
    setupFiles: ["ui/test-setup.ts"],
    restoreMocks: true,
  },
});
