// @vitest-environment node
import { resolve } from "node:path";
import { resolveConfig } from "vite";
import { afterEach, describe, expect, it, vi } from "vitest";
import { trackerAddressProblem } from "./trackerAddressCheck";

const HOSTED = "https://abcd.supabase.co";

describe("trackerAddressProblem", () => {
  it.each([
    ["", ""],
    ["http://127.0.0.1:54321", ""],
    ["http://localhost:54321", "http://127.0.0.1:54321/morel.js"],
    ["http://[::1]:54321", ""],
    [HOSTED, "https://cdn.example.com/morel.js"],
  ])("allows backend %j with tracker address %j", (backend, tracker) => {
    expect(trackerAddressProblem(backend, tracker)).toBeNull();
  });

  it.each([
    ["", "is not set"],
    ["http://127.0.0.1:54321/morel.js", "is on loopback"],
    ["https://localhost/morel.js", "is on loopback"],
    ["http://cdn.example.com/morel.js", "is not https"],
    ["cdn.example.com/morel.js", "is not an address"],
  ])("refuses tracker address %j for a hosted backend: %s", (tracker, reason) => {
    const problem = trackerAddressProblem(HOSTED, tracker);
    expect(problem).toContain(`VITE_MOREL_TRACKER_URL`);
    expect(problem).toContain(reason);
    expect(problem).toContain(HOSTED);
  });
});

describe("the interface's build configuration", () => {
  afterEach(() => vi.unstubAllEnvs());

  const resolveBuild = (env: Record<string, string>) => {
    for (const [name, value] of Object.entries(env)) vi.stubEnv(name, value);
    return resolveConfig({ configFile: resolve(__dirname, "../vite.config.ts"), logLevel: "silent" }, "build");
  };

  it("refuses a build for a hosted backend without a tracker address", async () => {
    await expect(resolveBuild({ VITE_SUPABASE_URL: HOSTED, VITE_MOREL_TRACKER_URL: "" })).rejects.toThrow(
      /VITE_MOREL_TRACKER_URL is not set/,
    );
  });

  it("builds for a hosted backend with a public https tracker address, and for a loopback backend without one", async () => {
    await expect(
      resolveBuild({ VITE_SUPABASE_URL: HOSTED, VITE_MOREL_TRACKER_URL: "https://cdn.example.com/morel.js" }),
    ).resolves.toBeTruthy();
    await expect(resolveBuild({ VITE_SUPABASE_URL: "http://127.0.0.1:54321", VITE_MOREL_TRACKER_URL: "" })).resolves.toBeTruthy();
  });
});
