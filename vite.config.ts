import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { overlayScriptPlugin } from "./ui/heatmap/overlayScriptPlugin";
import { trackerAddressCheckPlugin } from "./ui/trackerAddressCheck";

/**
 * The interface's Content-Security-Policy, written into index.html as a meta element when it is
 * built. The backend's address is a build setting (VITE_SUPABASE_URL) and index.html is built
 * with it, so the policy travels with the files it protects: the same document carries it in
 * the host, in Chromium and from any static server, and the host's scheme handler stays a plain
 * file server. Only build output gets it: the dev server needs inline scripts and a websocket.
 * Frames may show http(s) pages because a browser previews customers' pages in a frame (the host
 * uses child web views and refuses frames of other addresses itself).
 */
export function contentSecurityPolicy(backendUrl: string | undefined): string {
  let backend = "";
  try {
    if (backendUrl) backend = " " + new URL(backendUrl).origin;
  } catch {
    // not an address: the interface runs unconfigured and talks to no backend
  }
  return [
    "default-src 'self'",
    "script-src 'self'",
    // The heatmap overlay draws in a shadow root styled by its own <style> element, also when
    // it runs over a framed page in a browser.
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data: blob:",
    "font-src 'self'",
    `connect-src 'self'${backend}`,
    "frame-src http: https:",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join("; ");
}

function contentSecurityPolicyPlugin(): Plugin {
  let backendUrl: string | undefined;
  return {
    name: "morel-content-security-policy",
    apply: "build",
    configResolved(config) {
      backendUrl = config.env.VITE_SUPABASE_URL as string | undefined;
    },
    transformIndexHtml: () => [
      { tag: "meta", attrs: { "http-equiv": "Content-Security-Policy", content: contentSecurityPolicy(backendUrl) }, injectTo: "head-prepend" },
    ],
  };
}

// The UI is served to the host from its embedded asset table and, in development,
// from a loopback dev server on port 1420.
export default defineConfig({
  root: "ui",
  publicDir: "public",
  envDir: "..",
  plugins: [react(), overlayScriptPlugin(), trackerAddressCheckPlugin(), contentSecurityPolicyPlugin()],
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
  },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  preview: { host: "127.0.0.1", port: 1420, strictPort: true },
});
