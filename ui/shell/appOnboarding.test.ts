import { afterEach, describe, expect, it, vi } from "vitest";
import { APP_ONBOARDING_KEY, isAppOnboardingDone, markAppOnboardingDone } from "./appOnboarding";

describe("app onboarding record", () => {
  afterEach(() => window.localStorage.clear());

  it.each([
    ["1", true],
    ["true", false],
    ["1 ", false],
    ["", false],
    ["yes", false],
  ])("stored %j counts as done: %s", (value, done) => {
    window.localStorage.setItem(APP_ONBOARDING_KEY, value);
    expect(isAppOnboardingDone()).toBe(done);
  });

  it("is not done when absent or when the storage cannot be read", () => {
    expect(isAppOnboardingDone()).toBe(false);
    window.localStorage.setItem(APP_ONBOARDING_KEY, "1");
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(isAppOnboardingDone()).toBe(false);
  });

  it("marks done with exactly \"1\" and ignores a failing store", () => {
    markAppOnboardingDone();
    expect(window.localStorage.getItem(APP_ONBOARDING_KEY)).toBe("1");
    window.localStorage.clear();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(() => markAppOnboardingDone()).not.toThrow();
    expect(isAppOnboardingDone()).toBe(false);
  });
});
