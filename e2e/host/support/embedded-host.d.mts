// Types for embedded-host.mjs, used by the host suites and the benchmark.
export declare function buildHostWithUi(options: {
  supabaseUrl: string;
  /** The project's public API key (VITE_SUPABASE_ANON_KEY). */
  supabaseKey: string;
  /** The app's morel_app token (VITE_MOREL_APP_TOKEN). */
  appToken: string;
  /** Build folder, relative to the repository root; default build/e2e-host. */
  buildDir?: string;
}): Promise<string>;
