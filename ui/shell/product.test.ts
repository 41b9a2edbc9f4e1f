import { afterEach, describe, expect, it, vi } from "vitest";
import packageJson from "../../package.json";
import { platformName, productLine } from "./product";

afterEach(() => {
  delete window.__morelHost;
});

describe("platformName", () => {
  it.each([
    ["the host's own word wins", "Linux", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "Linux"],
    ["another shell's word", "Mac", "Mozilla/5.0 (X11; Linux x86_64)", "Mac"],
    ["a browser on a Mac", null, "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "Mac"],
    ["a browser on Windows", null, "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Windows"],
    ["a browser on Linux", null, "Mozilla/5.0 (X11; Linux x86_64)", "Linux"],
    ["an unknown system", null, "Mozilla/5.0 (Toaster)", "desktop"],
  ])("%s", (_, host, agent, name) => {
    if (host) window.__morelHost = { invoke: vi.fn(), windowLabel: "main", webviewLabel: "main", platform: host };
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(agent);
    expect(platformName()).toBe(name);
  });
});

describe("productLine", () => {
  it("carries the build's version", () => {
    window.__morelHost = { invoke: vi.fn(), windowLabel: "main", webviewLabel: "main", platform: "Linux" };
    expect(productLine()).toBe(`Morel for Linux · v${packageJson.version}`);
  });
});
