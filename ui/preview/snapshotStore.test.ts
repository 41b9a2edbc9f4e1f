import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  deleteSiteSnapshots,
  deleteSnapshot,
  loadSnapshot,
  openSnapshotDatabase,
  readFileAsDataUrl,
  readImageSize,
  saveSnapshot,
  snapshotId,
  snapshotPageKey,
  type PageSnapshot,
} from "./snapshotStore";

const SITE = "11111111-0000-4000-8000-000000000001";
const OTHER = "22222222-0000-4000-8000-000000000002";
const PAGE = "https://acme.test/pricing?plan=pro";

/** Just enough of a PNG for the stand-in decoder below: signature and IHDR size. */
function pngFile(width: number, height: number, name = "shot.png"): File {
  const bytes = new Uint8Array(24);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  new DataView(bytes.buffer).setUint32(16, width);
  new DataView(bytes.buffer).setUint32(20, height);
  return new File([bytes], name, { type: "image/png" });
}

/**
 * jsdom decodes no images; this stand-in decodes PNG data URLs far enough to learn the
 * natural size, and fails on anything else, as a browser would on a text file.
 */
class PngOnlyImage {
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  naturalWidth = 0;
  naturalHeight = 0;
  set src(url: string) {
    setTimeout(() => {
      const match = /^data:image\/png;base64,(.*)$/.exec(url);
      const bytes = match ? Uint8Array.from(atob(match[1]), (c) => c.charCodeAt(0)) : new Uint8Array();
      if (bytes.length < 24 || bytes[1] !== 0x50) return this.onerror?.();
      const view = new DataView(bytes.buffer);
      this.naturalWidth = view.getUint32(16);
      this.naturalHeight = view.getUint32(20);
      this.onload?.();
    });
  }
}

async function allRecords(): Promise<PageSnapshot[]> {
  const db = await openSnapshotDatabase();
  try {
    return await new Promise((resolve, reject) => {
      const request = db.transaction("page_snapshots").objectStore("page_snapshots").getAll();
      request.onsuccess = () => resolve(request.result as PageSnapshot[]);
      request.onerror = () => reject(request.error);
    });
  } finally {
    db.close();
  }
}

beforeEach(() => {
  vi.stubGlobal("indexedDB", new IDBFactory());
  vi.stubGlobal("Image", PngOnlyImage);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("keys", () => {
  it.each([
    ["all", "__default__"],
    [PAGE, PAGE],
    ["", ""],
  ])("page %j is stored under %j", (page, key) => {
    expect(snapshotPageKey(page)).toBe(key);
  });

  it("joins site id and page key with ::", () => {
    expect(snapshotId(SITE, "__default__")).toBe(`${SITE}::__default__`);
  });
});

describe("openSnapshotDatabase", () => {
  it("creates the store keyed by id in database morel version 1", async () => {
    const db = await openSnapshotDatabase();
    expect([db.name, db.version, [...db.objectStoreNames]]).toEqual(["morel", 1, ["page_snapshots"]]);
    expect(db.transaction("page_snapshots").objectStore("page_snapshots").keyPath).toBe("id");
    db.close();
  });

  it.each([
    { name: "without an error of its own", error: null, message: "Failed to open storage" },
    { name: "with its own error", error: new DOMException("disk I/O error", "UnknownError"), message: "disk I/O error" },
  ])("fails $name", async ({ error, message }) => {
    vi.stubGlobal("indexedDB", {
      open() {
        const request = { error } as unknown as IDBOpenDBRequest;
        setTimeout(() => request.onerror?.(new Event("error")));
        return request;
      },
    });
    await expect(loadSnapshot(SITE, "all")).rejects.toThrow(message);
  });

  it("fails plainly where there is no database at all", async () => {
    vi.stubGlobal("indexedDB", undefined);
    await expect(openSnapshotDatabase()).rejects.toThrow("Failed to open storage");
  });
});

describe("reading files", () => {
  it("gives the file as a Base64 data URL with its media type", async () => {
    const file = new File(["hi!"], "a.txt", { type: "text/plain" });
    await expect(readFileAsDataUrl(file)).resolves.toBe("data:text/plain;base64,aGkh");
  });

  it("fails with the reader's own error", async () => {
    class FailingReader {
      onerror: (() => void) | null = null;
      error = new DOMException("The file could not be read", "NotReadableError");
      readAsDataURL() {
        setTimeout(() => this.onerror?.());
      }
    }
    vi.stubGlobal("FileReader", FailingReader);
    await expect(readFileAsDataUrl(pngFile(1, 1))).rejects.toThrow("The file could not be read");
  });

  it("gives an image's natural size, or fails with “Invalid image file”", async () => {
    const dataUrl = await readFileAsDataUrl(pngFile(640, 4800));
    await expect(readImageSize(dataUrl)).resolves.toEqual({ width: 640, height: 4800 });
    await expect(readImageSize("data:text/plain;base64,aGkh")).rejects.toThrow("Invalid image file");
  });
});

describe("save and load", () => {
  it("stores one record per site and page, found only under its own page", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-12-15T08:09:10.011Z"));
    const saved = await saveSnapshot(SITE, "all", pngFile(1280, 3000));
    expect(saved).toEqual({
      id: `${SITE}::__default__`,
      siteId: SITE,
      pageKey: "__default__",
      dataUrl: expect.stringMatching(/^data:image\/png;base64,/),
      width: 1280,
      height: 3000,
      updatedAt: "2026-12-15T08:09:10.011Z",
    });
    await expect(loadSnapshot(SITE, "all")).resolves.toEqual(saved);
    await expect(loadSnapshot(SITE, PAGE)).resolves.toBeNull();

    const pageShot = await saveSnapshot(SITE, PAGE, pngFile(800, 600));
    expect(pageShot.id).toBe(`${SITE}::${PAGE}`);
    await expect(loadSnapshot(SITE, PAGE)).resolves.toEqual(pageShot);
    await expect(loadSnapshot(SITE, "all")).resolves.toEqual(saved);
    await expect(loadSnapshot(OTHER, "all")).resolves.toBeNull();
  });

  it("replaces an earlier save of the same page", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-12-15T08:00:00.000Z"));
    await saveSnapshot(SITE, PAGE, pngFile(100, 100));
    vi.setSystemTime(new Date("2026-12-15T08:00:05.000Z"));
    const second = await saveSnapshot(SITE, PAGE, pngFile(200, 300));
    expect(await allRecords()).toEqual([second]);
    expect(second).toMatchObject({ width: 200, height: 300, updatedAt: "2026-12-15T08:00:05.000Z" });
  });

  it("writes nothing for a file that is not an image, keeping the earlier screenshot", async () => {
    const earlier = await saveSnapshot(SITE, "all", pngFile(10, 20));
    const text = new File(["just text"], "notes.txt", { type: "text/plain" });
    await expect(saveSnapshot(SITE, "all", text)).rejects.toThrow("Invalid image file");
    expect(await allRecords()).toEqual([earlier]);
  });

  it("reports a failed write with the database's error and keeps the store as it was", async () => {
    const earlier = await saveSnapshot(SITE, "all", pngFile(10, 20));
    vi.spyOn(IDBObjectStore.prototype, "put").mockImplementation(() => {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    });
    await expect(saveSnapshot(SITE, "all", pngFile(30, 40))).rejects.toThrow("The quota has been exceeded.");
    vi.mocked(IDBObjectStore.prototype.put).mockRestore();
    expect(await allRecords()).toEqual([earlier]);
  });

  it("reports a write the database refuses with the database's own message", async () => {
    const earlier = await saveSnapshot(SITE, "all", pngFile(10, 20));
    // `add` refuses an existing key asynchronously, as a real constraint failure would.
    vi.spyOn(IDBObjectStore.prototype, "put").mockImplementation(function (this: IDBObjectStore, value: unknown) {
      return this.add(value);
    });
    const error = await saveSnapshot(SITE, "all", pngFile(30, 40)).catch((caught: unknown) => caught);
    vi.mocked(IDBObjectStore.prototype.put).mockRestore();
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).not.toBe("Failed to save snapshot");
    expect((error as Error).message).toMatch(/key|constraint/i);
    expect(await allRecords()).toEqual([earlier]);
  });

  it("lets a delete issued during a save take effect first", async () => {
    await saveSnapshot(SITE, "all", pngFile(10, 20));
    const saving = saveSnapshot(SITE, "all", pngFile(30, 40));
    const deleting = deleteSnapshot(SITE, "all");
    await Promise.all([saving, deleting]);
    await expect(loadSnapshot(SITE, "all")).resolves.toMatchObject({ width: 30, height: 40 });
  });
});

describe("deleting", () => {
  it("deleteSnapshot removes one page's record and succeeds when there is none", async () => {
    await saveSnapshot(SITE, "all", pngFile(1, 1));
    const kept = await saveSnapshot(SITE, PAGE, pngFile(2, 2));
    await deleteSnapshot(SITE, "all");
    await deleteSnapshot(SITE, "all");
    expect(await allRecords()).toEqual([kept]);
  });

  it("deleteSiteSnapshots removes every record of the site and nothing of others", async () => {
    // One site id being the start of another must not drag the other along.
    const prefixSite = SITE.slice(0, 8);
    await saveSnapshot(SITE, "all", pngFile(1, 1));
    await saveSnapshot(SITE, PAGE, pngFile(1, 1));
    await saveSnapshot(SITE, "https://acme.test/", pngFile(1, 1));
    const others = [
      await saveSnapshot(OTHER, "all", pngFile(2, 2)),
      await saveSnapshot(OTHER, PAGE, pngFile(2, 2)),
      await saveSnapshot(prefixSite, "all", pngFile(3, 3)),
    ];
    await deleteSiteSnapshots(SITE);
    expect(await allRecords()).toEqual(expect.arrayContaining(others));
    expect(await allRecords()).toHaveLength(3);
    await expect(deleteSiteSnapshots(SITE)).resolves.toBeUndefined();
  });
});

it("leaves no connection open after an operation", async () => {
  await saveSnapshot(SITE, "all", pngFile(1, 1));
  await loadSnapshot(SITE, "all");
  await deleteSiteSnapshots(SITE);
  const blocked = vi.fn();
  await new Promise<void>((resolve, reject) => {
    const request = indexedDB.deleteDatabase("morel");
    request.onblocked = blocked;
    request.onsuccess = () => resolve();
    request.onerror = () => reject(request.error);
  });
  expect(blocked).not.toHaveBeenCalled();
});
