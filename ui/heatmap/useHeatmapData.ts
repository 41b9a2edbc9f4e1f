// What the Heatmap view holds for the selected site and page: the loaded events and page
// list, the stored screenshot, and the one error line. Every request belongs to the key
// (site and page) current when it was sent; an answer for any other key, or one that comes
// after the view closed, is dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { failureText } from "../backend/client";
import { listPageUrls, listSiteEvents } from "../backend/eventsRepository";
import type { Site, TrackedEvent } from "../backend/types";
import { ALL_PAGES, deleteSnapshot, loadSnapshot, saveSnapshot, type PageSnapshot } from "../preview/snapshotStore";

export interface HeatmapData {
  key: string;
  events: TrackedEvent[];
  pageList: string[];
  loadedKey: string;
  /** The stored screenshot of the current key, when its lookup has answered. */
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

function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

async function loadEvents(siteId: string, page: string) {
  const [pageList, events] = await Promise.all([
    listPageUrls(siteId),
    listSiteEvents(siteId, page === ALL_PAGES ? null : page),
  ]);
  return { pageList, events };
}

export function useHeatmapData(site: Site | null, page: string): HeatmapData {
  const siteId = site?.id ?? null;
  const key = siteId === null ? "" : `${siteId}:${page}`;
  const [events, setEvents] = useState<TrackedEvent[]>([]);
  const [pageList, setPageList] = useState<string[]>([]);
  const [loadedKey, setLoadedKey] = useState("");
  const [stored, setStored] = useState<{ key: string; snapshot: PageSnapshot | null }>({ key: "", snapshot: null });
  const [refreshing, setRefreshing] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // The key of now, read by answers that arrive later; "" while the view is closed.
  const current = useRef(key);
  const open = useRef(true);
  current.current = open.current ? key : "";
  useEffect(() => {
    open.current = true;
    current.current = key;
    return () => {
      open.current = false;
      current.current = "";
    };
    // Only opening and closing the view matter here; every render keeps the key fresh.
  }, []);

  const applyEvents = useCallback((forKey: string, request: Promise<{ pageList: string[]; events: TrackedEvent[] }>) => {
    return request.then(
      (answer) => {
        if (current.current !== forKey) return;
        setPageList(answer.pageList);
        setEvents(answer.events);
        setLoadedKey(forKey);
        setError(null);
      },
      (failure: unknown) => {
        if (current.current !== forKey) return;
        setError(failureText(failure, "Failed to load events"));
      },
    );
  }, []);

  useEffect(() => {
    if (siteId === null) return;
    const forKey = `${siteId}:${page}`;
    void applyEvents(forKey, loadEvents(siteId, page));
    loadSnapshot(siteId, page).then(
      (snapshot) => {
        if (current.current === forKey) setStored({ key: forKey, snapshot });
      },
      () => {
        if (current.current === forKey) setStored({ key: forKey, snapshot: null });
      },
    );
  }, [siteId, page, applyEvents]);

  const refresh = () => {
    if (siteId === null) return;
    const forKey = key;
    setRefreshing(true);
    setError(null);
    setLoadedKey("");
    void applyEvents(forKey, loadEvents(siteId, page)).finally(() => {
      if (open.current) setRefreshing(false);
    });
  };

  const upload = (file: File) => {
    if (siteId === null) return;
    const forKey = key;
    setUploading(true);
    saveSnapshot(siteId, page, file)
      .then(
        (snapshot) => {
          if (current.current === forKey) setStored({ key: forKey, snapshot });
        },
        (failure: unknown) => {
          if (current.current === forKey) setError(messageOf(failure, "Failed to save snapshot"));
        },
      )
      .finally(() => {
        if (open.current) setUploading(false);
      });
  };

  const removeSnapshot = () => {
    if (siteId === null) return;
    const forKey = key;
    deleteSnapshot(siteId, page).then(
      () => {
        if (current.current === forKey) setStored({ key: forKey, snapshot: null });
      },
      (failure: unknown) => {
        if (current.current === forKey) setError(messageOf(failure, "Failed to remove screenshot"));
      },
    );
  };

  return {
    key,
    events,
    pageList,
    loadedKey,
    snapshot: stored.key === key ? stored.snapshot : null,
    eventsLoading: siteId !== null && loadedKey !== key && error === null,
    snapshotLoading: siteId !== null && stored.key !== key,
    refreshing,
    uploading,
    error,
    refresh,
    upload,
    removeSnapshot,
  };
}
