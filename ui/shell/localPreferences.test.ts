import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  ONBOARDING_RECORDS_KEY,
  clearSiteOnboarding,
  isSnippetCopied,
  markSnippetCopied,
  readOnboardingRecords,
  writeOnboardingRecords,
} from "./localPreferences";

const A = "aaaaaaaa-0000-4000-8000-000000000001";
const B = "bbbbbbbb-0000-4000-8000-000000000002";

const stored = () => localStorage.getItem(ONBOARDING_RECORDS_KEY);

beforeEach(() => {
  localStorage.clear();
});

describe("readOnboardingRecords", () => {
  it.each([
    ["absent", null],
    ["empty", ""],
    ["not JSON", "{snippetCopied"],
    ["JSON null", "null"],
    ["a JSON array", `[{"snippetCopied":true}]`],
    ["a JSON string", `"x"`],
    ["a JSON number", "3"],
  ])("reads %s as no records", (_name, value) => {
    if (value !== null) localStorage.setItem(ONBOARDING_RECORDS_KEY, value);
    expect(readOnboardingRecords()).toEqual({});
    expect(isSnippetCopied(A)).toBe(false);
  });

  it("reads no records when the storage cannot be read", () => {
    localStorage.setItem(ONBOARDING_RECORDS_KEY, JSON.stringify({ [A]: { snippetCopied: true } }));
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(readOnboardingRecords()).toEqual({});
    expect(isSnippetCopied(A)).toBe(false);
  });

  it("reads afresh on every call", () => {
    expect(isSnippetCopied(A)).toBe(false);
    localStorage.setItem(ONBOARDING_RECORDS_KEY, JSON.stringify({ [A]: { snippetCopied: true } }));
    expect(isSnippetCopied(A)).toBe(true);
  });
});

describe("isSnippetCopied", () => {
  it.each([
    [{ [A]: { snippetCopied: true } }, true],
    [{ [A]: { snippetCopied: "true" } }, false],
    [{ [A]: { snippetCopied: false } }, false],
    [{ [A]: {} }, false],
    [{ [A]: true }, false],
    [{ [B]: { snippetCopied: true } }, false],
  ])("%j → %s", (records, copied) => {
    localStorage.setItem(ONBOARDING_RECORDS_KEY, JSON.stringify(records));
    expect(isSnippetCopied(A)).toBe(copied);
  });
});

describe("markSnippetCopied", () => {
  it("replaces a damaged value with just the marked site", () => {
    localStorage.setItem(ONBOARDING_RECORDS_KEY, "not json");
    markSnippetCopied(A);
    expect(JSON.parse(stored()!)).toEqual({ [A]: { snippetCopied: true } });
  });

  it("keeps the record's other members and the other sites", () => {
    localStorage.setItem(ONBOARDING_RECORDS_KEY, JSON.stringify({ [A]: { stack: "react" }, [B]: { snippetCopied: true } }));
    markSnippetCopied(A);
    expect(JSON.parse(stored()!)).toEqual({ [A]: { stack: "react", snippetCopied: true }, [B]: { snippetCopied: true } });
  });

  it("lets a failure to store reach the caller", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(() => markSnippetCopied(A)).toThrow("full");
    expect(() => writeOnboardingRecords({})).toThrow("full");
  });
});

describe("clearSiteOnboarding", () => {
  it("removes only that site", () => {
    markSnippetCopied(A);
    markSnippetCopied(B);
    clearSiteOnboarding(B);
    expect(isSnippetCopied(A)).toBe(true);
    expect(isSnippetCopied(B)).toBe(false);
    expect(JSON.parse(stored()!)).toEqual({ [A]: { snippetCopied: true } });
  });

  it("rewrites the key with the same content when the site has no record", () => {
    localStorage.setItem(ONBOARDING_RECORDS_KEY, ` { "${A}" : { "snippetCopied" : true } } `);
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    clearSiteOnboarding(B);
    expect(setItem).toHaveBeenCalledWith(ONBOARDING_RECORDS_KEY, JSON.stringify({ [A]: { snippetCopied: true } }));
  });

  it("writes an empty object when nothing was stored", () => {
    clearSiteOnboarding(A);
    expect(stored()).toBe("{}");
  });
});
