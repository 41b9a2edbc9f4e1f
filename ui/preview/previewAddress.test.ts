import { describe, expect, it } from "vitest";
import { displayAddress, resolvePreviewUrl, withoutScheme } from "./previewAddress";

describe("resolvePreviewUrl", () => {
  it.each([
    ["acme.com", "all", "https://acme.com"],
    ["acme.com", null, "https://acme.com"],
    ["https://acme.com/shop", "all", "https://acme.com/shop"],
    ["HTTPS://acme.com", "all", "https://HTTPS://acme.com"],
    ["acme.com", "http://acme.com/pricing?plan=pro#top", "http://acme.com/pricing?plan=pro#top"],
    ["acme.com", "acme.com/pricing", "https://acme.com/pricing"],
    // A development server answers plain http only.
    ["localhost:5173", "all", "http://localhost:5173"],
    ["localhost", "all", "http://localhost"],
    ["127.0.0.1:54321/demo/?site=abc", "all", "http://127.0.0.1:54321/demo/?site=abc"],
    ["[::1]:8080/app", "all", "http://[::1]:8080/app"],
    ["acme.com", "localhost:3000/cart", "http://localhost:3000/cart"],
    ["localhost.acme.com", "all", "https://localhost.acme.com"],
    ["127.0.0.10", "all", "https://127.0.0.10"],
  ])("domain %s, page %s → %s", (domain, page, expected) => {
    expect(resolvePreviewUrl(domain, page)).toBe(expected);
  });
});

describe("displayAddress", () => {
  it.each([
    ["", "about:blank"],
    ["https://", "about:blank"],
    ["https://acme.com/pricing", "acme.com/pricing"],
    ["http://localhost:5173/", "localhost:5173/"],
    ["HTTPS://acme.com", "HTTPS://acme.com"],
  ])("%s → %s", (address, shown) => {
    expect(displayAddress(address)).toBe(shown);
  });

  it("withoutScheme keeps query and fragment", () => {
    expect(withoutScheme("https://acme.com/a?b=1#c")).toBe("acme.com/a?b=1#c");
  });
});
