// What the Heatmap view holds for the selected site, page, time range and device: the
// database's counts for them and the site's page list, the stored screenshot of the page, and
// the one error line. The counts belong to the whole key (site, page, range, device), the
// screenshot to site and page; an answer for any other key than the current one, or one that
// comes after the view closed, is dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { failureText } from "../backend/client";
import { heatmapCounts, listPageUrls, type HeatmapDevice, type HeatmapPeriod } from "../backend/eventsRepository";
import type { Site } from "../backend/types";
import { ALL_PAGES, deleteSnapshot, loadSnapshot, saveSnapshot, type PageSnapshot } from "../preview/snapshotStore";
import type { HeatmapCounts } from "./counts";

export interface HeatmapData {
  /** Site, page, range and device of the counts now wanted ("" without a site). */
  key: string;
  counts: HeatmapCounts;
  pageList: string[];
  loadedKey: string;
  /** The stored screenshot of the current site and page, when its lookup has answered. */
  snapshot: PageSnapshot | null;
  eventsLoading: boolean;
  snapshotLoading: boolean;
  refreshing: boolean;
  uploading: boolean;
  error: string | null;
  refresh: () => void;
  upload: (file: File) => void;
  removeSnapshot: () => void;
}

export const NO_COUNTS: HeatmapCounts = { events: 0, max_scroll_depth: 0, cells: [], click_order: [] };

function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

interface Loaded {
  pageList: string[];
  counts: HeatmapCounts;
}

async function loadCounts(siteId: string, page: string, period: HeatmapPeriod, device: HeatmapDevice): Promise<Loaded> {
  const [pageList, counts] = await Promise.all([
    listPageUrls(siteId),
    heatmapCounts(siteId, page === ALL_PAGES ? null : page, period, device),
  ]);
  return { pageList, counts };
}

export function useHeatmapData(
  site: Site | null,
  page: string,
  period: HeatmapPeriod,
  device: HeatmapDevice,
): HeatmapData {
  const siteId = site?.id ?? null;
  const snapshotKey = siteId === null ? "" : `${siteId}:${page}`;
  const key = siteId === null ? "" : `${snapshotKey}:${period}:${device}`;
  const [loaded, setLoaded] = useState<Loaded>({ pageList: [], counts: NO_COUNTS });
  const [loadedKey, setLoadedKey] = useState("");
  const [stored, setStored] = useState<{ key: string; snapshot: PageSnapshot | null }>({ key: "", snapshot: null });
  const [refreshing, setRefreshing] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // The keys of now, read by answers that arrive later; empty while the view is closed.
  const current = useRef({ key, snapshotKey });
  const open = useRef(true);
  current.current = open.current ? { key, snapshotKey } : { key: "", snapshotKey: "" };
  useEffect(() => {
    open.current = true;
    current.current = { key, snapshotKey };
    return () => {
      open.current = false;
      current.current = { key: "", snapshotKey: "" };
    };
    // Only opening and closing the view matter here; every render keeps the keys fresh.
  }, []);

  const applyCounts = useCallback((forKey: string, request: Promise<Loaded>) => {
    return request.then(
      (answer) => {
        if (current.current.key !== forKey) return;
        setLoaded(answer);
        setLoadedKey(forKey);
        setError(null);
      },
      (failure: unknown) => {
        if (current.current.key !== forKey) return;
        setError(failureText(failure, "Failed to load events"));
      },
    );
  }, []);

  useEffect(() => {
    if (siteId === null) return;
    void applyCounts(`${siteId}:${page}:${period}:${device}`, loadCounts(siteId, page, period, device));
  }, [siteId, page, period, device, applyCounts]);

  useEffect(() => {
    if (siteId === null) return;
    const forKey = `${siteId}:${page}`;
    const apply = (snapshot: PageSnapshot | null) => {
      if (current.current.snapshotKey === forKey) setStored({ key: forKey, snapshot });
    };
    loadSnapshot(siteId, page).then(apply, () => apply(null));
  }, [siteId, page]);

  const refresh = () => {
    if (siteId === null) return;
    const forKey = key;
    setRefreshing(true);
    setError(null);
    setLoadedKey("");
    void applyCounts(forKey, loadCounts(siteId, page, period, device)).finally(() => {
      if (open.current) setRefreshing(false);
    });
  };

  const upload = (file: File) => {
    if (siteId === null) return;
    const forKey = snapshotKey;
    setUploading(true);
    saveSnapshot(siteId, page, file)
      .then(
        (snapshot) => {
          if (current.current.snapshotKey === forKey) setStored({ key: forKey, snapshot });
        },
        (failure: unknown) => {
          if (current.current.snapshotKey === forKey) setError(messageOf(failure, "Failed to save snapshot"));
        },
      )
      .finally(() => {
        if (open.current) setUploading(false);
      });
  };

  const removeSnapshot = () => {
    if (siteId === null) return;
    const forKey = snapshotKey;
    deleteSnapshot(siteId, page).then(
      () => {
        if (current.current.snapshotKey === forKey) setStored({ key: forKey, snapshot: null });
      },
      (failure: unknown) => {
        if (current.current.snapshotKey === forKey) setError(messageOf(failure, "Failed to remove screenshot"));
      },
    );
  };

  return {
    key,
    counts: loaded.counts,
    pageList: loaded.pageList,
    loadedKey,
    snapshot: stored.key === snapshotKey ? stored.snapshot : null,
    eventsLoading: siteId !== null && loadedKey !== key && error === null,
    snapshotLoading: siteId !== null && stored.key !== snapshotKey,
    refreshing,
    uploading,
    error,
    refresh,
    upload,
    removeSnapshot,
  };
}
