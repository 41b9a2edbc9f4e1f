// Types for embedded-host.mjs, used by the host suites and the benchmark.
export declare function buildHostWithUi(options: {
  supabaseUrl: string;
  supabaseKey: string;
  /** Build folder, relative to the repository root; default build/e2e-host. */
  buildDir?: string;
}): Promise<string>;
