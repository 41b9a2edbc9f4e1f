// The application's own onboarding record. Read and written afresh every time: another
// window or a failed write must never leave a cached answer behind.

export const APP_ONBOARDING_KEY = "morel:app-onboarding:v2";

export function isAppOnboardingDone(): boolean {
  try {
    return window.localStorage.getItem(APP_ONBOARDING_KEY) === "1";
  } catch {
    return false;
  }
}

export function markAppOnboardingDone(): void {
  try {
    window.localStorage.setItem(APP_ONBOARDING_KEY, "1");
  } catch {
    // Storage full or unavailable: the welcome screen may simply return at the next start.
  }
}
