import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { overlayScriptPlugin } from "./ui/heatmap/overlayScriptPlugin";
import { trackerAddressCheckPlugin } from "./ui/trackerAddressCheck";

// The UI is served to the host from its embedded asset table and, in development,
// from a loopback dev server on port 1420.
export default defineConfig({
  root: "ui",
  publicDir: "public",
  envDir: "..",
  plugins: [react(), overlayScriptPlugin(), trackerAddressCheckPlugin()],
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
  },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  preview: { host: "127.0.0.1", port: 1420, strictPort: true },
});
