// Throwaway local backend for tests: a PostgreSQL cluster in a fresh temporary folder with
// the migrations applied, and morel-rest in front of it, both on free loopback ports.
// (Implemented with the backend; this is the interface other suites build on.)

export interface BackendHandle {
  /** Base URL of morel-rest, e.g. http://127.0.0.1:PORT (no trailing slash). */
  url: string;
  /** HS256 key with role `anon`: may only insert real events. */
  anonKey: string;
  /** HS256 key with role `morel_app`: the app's key. */
  appKey: string;
  jwtSecret: string;
  /** Runs SQL as the superuser (fixtures and checks). */
  sql<T = Record<string, unknown>>(text: string, params?: unknown[]): Promise<T[]>;
  /** Stops morel-rest only (to test a vanished backend); `stop` still cleans up. */
  stopRest(): Promise<void>;
  stop(): Promise<void>;
}

export async function startBackend(): Promise<BackendHandle> {
  throw new Error("startBackend: not built yet");
}
