// How the app names itself to the owner: the system it runs on and its version. The desktop
// host names its own system (each platform shell knows what it is); the version is the
// build's, never a literal kept in step by hand.
import { version } from "../../package.json";
import { hostPlatform } from "../preview/hostBridge";

export const APP_VERSION: string = version;

const BROWSER_SYSTEMS: [RegExp, string][] = [
  [/Mac/, "Mac"],
  [/Win/, "Windows"],
  [/Linux|X11|CrOS/i, "Linux"],
];

/** "Linux", "Mac", …: the host's word, else (the interface in a browser) the browser's system. */
export function platformName(): string {
  const fromHost = hostPlatform();
  if (fromHost) return fromHost;
  const agent = typeof navigator === "undefined" ? "" : navigator.userAgent;
  return BROWSER_SYSTEMS.find(([pattern]) => pattern.test(agent))?.[1] ?? "desktop";
}

/** The settings header's product line, as in "Morel for Linux · v0.1.0". */
export function productLine(): string {
  return `Morel for ${platformName()} · v${APP_VERSION}`;
}
