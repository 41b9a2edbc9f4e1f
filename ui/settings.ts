// Build-time settings: the only place that reads import.meta.env. Vite fixes the values
// when the interface is built; nothing is read at run time.

const env = import.meta.env;

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** Base URL of the backend project (empty: the app runs not configured). */
export const supabaseUrl = text(env.VITE_SUPABASE_URL);

/** The project's public API key: its legacy `anon` key or an `sb_publishable_…` key. */
export const supabaseKey = text(env.VITE_SUPABASE_ANON_KEY);

/** The owner's app token (a JWT with role `morel_app`), sent only as the bearer token. */
export const appToken = text(env.VITE_MOREL_APP_TOKEN);

/** Public address the tracker is loaded from; the local stack serves it by default. */
export const trackerScriptUrl = text(env.VITE_MOREL_TRACKER_URL) || "http://127.0.0.1:54321/morel.js";

export interface SupportContact {
  domain: string;
  email: string;
}

export const supportContact: SupportContact = {
  domain: text(env.VITE_MOREL_SUPPORT_DOMAIN) || "docs.morel.dev",
  email: text(env.VITE_MOREL_SUPPORT_EMAIL) || "support@morel.dev",
};
