// Whether the app has a backend, decided from the build-time settings alone. Kept apart from
// the client so that the first screen can ask without loading the client library.

import { appToken, supabaseKey, supabaseUrl } from "../settings";

export const NOT_CONFIGURED_MESSAGE =
  "Supabase is not configured. Set VITE_SUPABASE_URL and VITE_SUPABASE_ANON_KEY.";

export const APP_TOKEN_MISSING_MESSAGE =
  "The app token is missing. Set VITE_MOREL_APP_TOKEN; the README's section “Using a hosted Supabase project” says how to make it.";

/** The backend settings are missing or unusable. Its message is shown to the owner as it stands. */
export class ConfigurationError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ConfigurationError";
  }
}

export interface BackendSettings {
  supabaseUrl: string;
  /** The project's public API key. */
  supabaseKey: string;
  /** The app token (role `morel_app`). */
  appToken: string;
}

let overrideSettings: BackendSettings | null = null;

/** The settings in force: the build-time ones unless a test replaced them. */
export function backendSettings(): BackendSettings {
  return overrideSettings ?? { supabaseUrl, supabaseKey, appToken };
}

/** Replaces the build-time settings (null: back to them). For tests, through resetBackendClient. */
export function overrideBackendSettings(settings: BackendSettings | null): void {
  overrideSettings = settings;
}

/**
 * The setting whose absence keeps the app in its not-configured state, or null. Without the
 * app token every request would run as the public key, which may read nothing.
 */
export function missingSetting(): "VITE_SUPABASE_URL" | "VITE_MOREL_APP_TOKEN" | null {
  const settings = backendSettings();
  if (settings.supabaseUrl === "") return "VITE_SUPABASE_URL";
  if (settings.appToken === "") return "VITE_MOREL_APP_TOKEN";
  return null;
}

/** True when a backend URL and the app token were given at build time; the key is not looked at. */
export function isBackendConfigured(): boolean {
  return missingSetting() === null;
}

export function isConfigurationError(error: unknown): error is ConfigurationError {
  return error instanceof ConfigurationError;
}

/** What a view shows for a failed operation: a configuration error's own text, else its fallback. */
export function failureText(error: unknown, fallback: string): string {
  return isConfigurationError(error) ? error.message : fallback;
}
