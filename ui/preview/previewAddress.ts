// Which address a preview shows, and how the toolbar writes it. Pure rules.

import { ALL_PAGES } from "./snapshotStore";

function hasWebScheme(address: string): boolean {
  // Case-sensitive on purpose: an address written "HTTPS://…" is not trusted as a scheme.
  return address.startsWith("http://") || address.startsWith("https://");
}

/**
 * A development server on the owner's own machine answers plain http only, so loopback
 * hosts (with or without a port or path) are previewed over http://; everything else
 * over https://.
 */
export function isLoopbackAddress(address: string): boolean {
  return /^(localhost|127\.0\.0\.1|\[::1\])(?=$|[:/?#])/i.test(address);
}

function withScheme(address: string): string {
  if (hasWebScheme(address)) return address;
  return `${isLoopbackAddress(address) ? "http" : "https"}://${address}`;
}

/** The address to show for a site's domain and the selected page ("all" or a page address). */
export function resolvePreviewUrl(domain: string, page: string | null): string {
  if (page && page !== ALL_PAGES) return withScheme(page);
  return withScheme(domain);
}

/** An address without its leading web scheme, as the page list shows it. */
export function withoutScheme(address: string): string {
  return address.replace(/^https?:\/\//, "");
}

/** The address as the toolbar shows it: "about:blank" when nothing is left of it. */
export function displayAddress(address: string): string {
  return withoutScheme(address) || "about:blank";
}
