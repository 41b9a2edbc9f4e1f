// Refuses a build whose install snippets would point every visitor at an address that only
// works on the owner's machine: with a backend elsewhere, the tracker address must be set,
// public and https. Builds for a loopback backend (development, the test suites) may leave
// it unset and get the local stack's copy.
import type { Plugin } from "vite";

function hostOf(address: string): string | null {
  try {
    return new URL(address).hostname.toLowerCase().replace(/^\[|\]$/g, "");
  } catch {
    return null;
  }
}

function isLoopback(host: string): boolean {
  return host === "localhost" || host.endsWith(".localhost") || host === "::1" || /^127(\.\d{1,3}){3}$/.test(host);
}

/** Why a build with these settings must not be made, or null when it may. */
export function trackerAddressProblem(backendUrl: string, trackerUrl: string): string | null {
  const backendHost = hostOf(backendUrl);
  if (backendUrl === "" || backendHost === null || isLoopback(backendHost)) return null;
  const needed = `the backend ${backendUrl} is not on this machine, so VITE_MOREL_TRACKER_URL must be the public https address websites load morel.js from`;
  if (trackerUrl === "") return `VITE_MOREL_TRACKER_URL is not set: ${needed}.`;
  const trackerHost = hostOf(trackerUrl);
  if (trackerHost === null) return `VITE_MOREL_TRACKER_URL (${trackerUrl}) is not an address: ${needed}.`;
  if (isLoopback(trackerHost)) return `VITE_MOREL_TRACKER_URL (${trackerUrl}) is on loopback: ${needed}.`;
  if (!trackerUrl.toLowerCase().startsWith("https://")) return `VITE_MOREL_TRACKER_URL (${trackerUrl}) is not https: ${needed}.`;
  return null;
}

/** Fails `vite build` with the problem's text; the dev server is left alone. */
export function trackerAddressCheckPlugin(): Plugin {
  return {
    name: "morel-tracker-address-check",
    configResolved(config) {
      if (config.command !== "build") return;
      const text = (value: unknown) => (typeof value === "string" ? value.trim() : "");
      const problem = trackerAddressProblem(text(config.env.VITE_SUPABASE_URL), text(config.env.VITE_MOREL_TRACKER_URL));
      if (problem !== null) throw new Error(`Morel build refused: ${problem}`);
    },
  };
}
