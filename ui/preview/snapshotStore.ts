// Uploaded page screenshots, one per site and page, kept in the web view's IndexedDB (never
// on the backend). Every operation opens the database afresh and closes it when done, and
// every write is a single transaction, so a failure leaves the store as it was.

export const SNAPSHOT_DATABASE = "morel";
export const SNAPSHOT_DATABASE_VERSION = 1;
export const SNAPSHOT_STORE = "page_snapshots";

/** Page key of the "all pages" selection. */
export const DEFAULT_PAGE_KEY = "__default__";

/** The page selection that stands for every page of the site. */
export const ALL_PAGES = "all";

export interface PageSnapshot {
  /** `snapshotId` of site and page key; the record's key. */
  id: string;
  siteId: string;
  pageKey: string;
  /** The file's bytes as a Base64 data URL with the file's media type. */
  dataUrl: string;
  /** Natural size of the decoded image, in pixels. */
  width: number;
  height: number;
  /** Time of the save, ISO 8601 UTC with milliseconds. */
  updatedAt: string;
}

export function snapshotPageKey(page: string): string {
  return page === ALL_PAGES ? DEFAULT_PAGE_KEY : page;
}

export function snapshotId(siteId: string, pageKey: string): string {
  return `${siteId}::${pageKey}`;
}

function failure(error: unknown, fallback: string): Error {
  if (error instanceof Error) return error;
  // DOMException is an Error in browsers, but not in every runtime's typings.
  if (error && typeof (error as { message?: unknown }).message === "string") {
    const message = (error as { message: string }).message;
    if (message) return new Error(message);
  }
  return new Error(fallback);
}

/** Opens the screenshot database, creating its store on first open. */
export function openSnapshotDatabase(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    if (typeof indexedDB === "undefined") {
      reject(new Error("Failed to open storage"));
      return;
    }
    let request: IDBOpenDBRequest;
    try {
      request = indexedDB.open(SNAPSHOT_DATABASE, SNAPSHOT_DATABASE_VERSION);
    } catch (error) {
      reject(failure(error, "Failed to open storage"));
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains(SNAPSHOT_STORE)) db.createObjectStore(SNAPSHOT_STORE, { keyPath: "id" });
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(failure(request.error, "Failed to open storage"));
  });
}

/**
 * Runs `work` in one transaction on a fresh connection and settles when the transaction
 * does; the connection is closed either way. `work` may hand back a value to resolve with.
 */
async function inTransaction<T>(
  mode: IDBTransactionMode,
  fallback: string,
  work: (store: IDBObjectStore, done: (value: T) => void) => void,
): Promise<T> {
  const db = await openSnapshotDatabase();
  try {
    return await new Promise<T>((resolve, reject) => {
      let value: T | undefined;
      let tx: IDBTransaction;
      try {
        tx = db.transaction(SNAPSHOT_STORE, mode);
        work(tx.objectStore(SNAPSHOT_STORE), (result) => {
          value = result;
        });
      } catch (error) {
        reject(failure(error, fallback));
        return;
      }
      tx.oncomplete = () => resolve(value as T);
      // A failed request reaches the transaction's error handler before the abort that
      // sets `tx.error`, so the request that failed is what carries the database's message.
      tx.onerror = (event) => reject(failure((event.target as IDBRequest | null)?.error ?? tx.error, fallback));
      tx.onabort = () => reject(failure(tx.error, fallback));
    });
  } finally {
    db.close();
  }
}

export function readFileAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      if (typeof reader.result === "string") resolve(reader.result);
      else reject(new Error("Failed to read file"));
    };
    reader.onerror = () => reject(failure(reader.error, "Failed to read file"));
    reader.readAsDataURL(file);
  });
}

/** Decodes a data URL as an image and gives its natural size. */
export function readImageSize(dataUrl: string): Promise<{ width: number; height: number }> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve({ width: image.naturalWidth, height: image.naturalHeight });
    image.onerror = () => reject(new Error("Invalid image file"));
    image.src = dataUrl;
  });
}

/** The screenshot of a site's page, or null when none is stored. */
export function loadSnapshot(siteId: string, page: string): Promise<PageSnapshot | null> {
  const key = snapshotId(siteId, snapshotPageKey(page));
  return inTransaction<PageSnapshot | null>("readonly", "Failed to load snapshot", (store, done) => {
    const request = store.get(key);
    request.onsuccess = () => done((request.result as PageSnapshot | undefined) ?? null);
  });
}

/**
 * Stores `file` as the screenshot of a site's page, replacing any earlier one, and gives
 * the stored record. The file is read and decoded before the transaction starts, so a bad
 * file writes nothing and a delete issued meanwhile takes effect first.
 */
export async function saveSnapshot(siteId: string, page: string, file: Blob): Promise<PageSnapshot> {
  const dataUrl = await readFileAsDataUrl(file);
  const { width, height } = await readImageSize(dataUrl);
  const pageKey = snapshotPageKey(page);
  const record: PageSnapshot = {
    id: snapshotId(siteId, pageKey),
    siteId,
    pageKey,
    dataUrl,
    width,
    height,
    updatedAt: new Date().toISOString(),
  };
  await inTransaction<void>("readwrite", "Failed to save snapshot", (store) => {
    store.put(record);
  });
  return record;
}

/** Removes the screenshot of a site's page; removing one that is not there succeeds. */
export function deleteSnapshot(siteId: string, page: string): Promise<void> {
  const key = snapshotId(siteId, snapshotPageKey(page));
  return inTransaction<void>("readwrite", "Failed to delete snapshot", (store) => {
    store.delete(key);
  });
}

/** Removes every screenshot of a site, in one transaction. */
export function deleteSiteSnapshots(siteId: string): Promise<void> {
  const prefix = `${siteId}::`;
  return inTransaction<void>("readwrite", "Failed to delete site snapshots", (store) => {
    const request = store.openCursor();
    request.onsuccess = () => {
      const cursor = request.result;
      if (!cursor) return;
      if (String(cursor.key).startsWith(prefix)) cursor.delete();
      cursor.continue();
    };
  });
}
