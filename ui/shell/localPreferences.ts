// Per-site records kept on the owner's machine: whether a site's install snippet was copied.
// Every call reads the storage afresh, so nothing here can go stale against another view.

export const ONBOARDING_RECORDS_KEY = "morel:onboarding:v1";

/** One site's record. Members other than `snippetCopied` are kept as found. */
export interface SiteOnboardingRecord {
  snippetCopied?: boolean;
  [member: string]: unknown;
}

/** The per-site records, by site id. */
export type LocalPreferences = Record<string, SiteOnboardingRecord>;

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** The stored records; empty when nothing usable is stored or the storage cannot be read. */
export function readOnboardingRecords(): LocalPreferences {
  let text: string | null;
  try {
    text = window.localStorage.getItem(ONBOARDING_RECORDS_KEY);
  } catch {
    return {};
  }
  if (!text) return {};
  try {
    const parsed: unknown = JSON.parse(text);
    return isPlainObject(parsed) ? (parsed as LocalPreferences) : {};
  } catch {
    return {};
  }
}

/** Stores the records. A storage failure (full, unavailable) reaches the caller. */
export function writeOnboardingRecords(records: LocalPreferences): void {
  window.localStorage.setItem(ONBOARDING_RECORDS_KEY, JSON.stringify(records));
}

export function isSnippetCopied(siteId: string): boolean {
  const record: unknown = readOnboardingRecords()[siteId];
  return isPlainObject(record) && record.snippetCopied === true;
}

export function markSnippetCopied(siteId: string): void {
  const records = readOnboardingRecords();
  const record: unknown = records[siteId];
  records[siteId] = { ...(isPlainObject(record) ? record : {}), snippetCopied: true };
  writeOnboardingRecords(records);
}

/** Forgets a deleted site. Writes the records back even when the site had none. */
export function clearSiteOnboarding(siteId: string): void {
  const records = readOnboardingRecords();
  delete records[siteId];
  writeOnboardingRecords(records);
}
