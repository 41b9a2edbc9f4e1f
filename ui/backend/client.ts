// The one backend client of the running UI, and how its answers become results or failures.
//
// The client is created by the first operation that needs it and kept until the UI closes.
// Nobody signs in: it keeps no session, refreshes no token, reads nothing from the page
// address and opens no change stream, so creating it sends nothing.
//
// A hosted project's gateway lets only the project's API keys through in `apikey`, so that
// header carries the public key, and the app token (role `morel_app`) travels only as the
// bearer token.

import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import {
  APP_TOKEN_MISSING_MESSAGE,
  ConfigurationError,
  NOT_CONFIGURED_MESSAGE,
  backendSettings,
  missingSetting,
  overrideBackendSettings,
  type BackendSettings,
} from "./configuration";
import { BackendError } from "./types";

export {
  APP_TOKEN_MISSING_MESSAGE,
  ConfigurationError,
  NOT_CONFIGURED_MESSAGE,
  failureText,
  isBackendConfigured,
  isConfigurationError,
  missingSetting,
  type BackendSettings,
} from "./configuration";

let client: SupabaseClient | null = null;

/**
 * Drops the kept client so that the next operation creates a new one, from `settings`
 * when given or else from the build-time settings. For tests; the app never calls it.
 */
export function resetBackendClient(settings?: BackendSettings): void {
  overrideBackendSettings(settings ?? null);
  client = null;
}

// The app subscribes to no change streams. Handing the realtime part a socket class that
// refuses to be built guarantees no connection is ever opened, and spares runtimes without
// a global WebSocket (Node 20 in the integration tests) a polyfill.
class NoRealtimeSocket {
  constructor() {
    throw new Error("Morel opens no realtime connection");
  }
}

/** The shared client, created on first use. Throws a ConfigurationError when it cannot be. */
export function backendClient(): SupabaseClient {
  if (client) return client;
  const settings = backendSettings();
  const missing = missingSetting();
  if (missing === "VITE_SUPABASE_URL") throw new ConfigurationError(NOT_CONFIGURED_MESSAGE);
  if (missing === "VITE_MOREL_APP_TOKEN") throw new ConfigurationError(APP_TOKEN_MISSING_MESSAGE);
  const token = settings.appToken;
  try {
    client = createClient(settings.supabaseUrl, settings.supabaseKey, {
      accessToken: async () => token,
      auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
      realtime: { transport: NoRealtimeSocket as never },
    });
  } catch (error) {
    // The library checks the URL and key itself; its texts are the ones the owner sees.
    throw new ConfigurationError(error instanceof Error ? error.message : String(error));
  }
  return client;
}

export function isBackendError(error: unknown): error is BackendError {
  return error instanceof BackendError;
}

function nullableText(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  return typeof value === "string" ? value : JSON.stringify(value);
}

/**
 * Builds the BackendError of an error answer. An object body is taken field by field;
 * any other JSON body (a string, a number, null) becomes the message as its JSON text.
 */
export function toBackendError(raw: unknown): BackendError {
  if (raw !== null && typeof raw === "object" && !Array.isArray(raw)) {
    const body = raw as Record<string, unknown>;
    return new BackendError({
      message: nullableText(body.message) ?? "",
      details: nullableText(body.details),
      hint: nullableText(body.hint),
      code: typeof body.code === "string" ? body.code : "",
    });
  }
  return new BackendError({ message: JSON.stringify(raw) ?? "" });
}

/** The parts of a query result that decide between data and failure. */
export interface QueryResult {
  data: unknown;
  error: unknown;
  status: number;
}

/** The answer's data, or the request's BackendError thrown. */
export function resultData(result: QueryResult): unknown {
  if (result.error !== null && result.error !== undefined) throw toBackendError(result.error);
  // An error status whose body parsed to JSON null carries no error object; it is still a failure.
  if (result.status >= 300) throw toBackendError(null);
  return result.data;
}
