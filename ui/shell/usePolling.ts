import { useEffect, useRef } from "react";

export interface PollingOptions<K, T> {
  /**
   * What is being polled. `null` means no poll. A new key (by identity) stops the previous
   * loop and starts a new one at once; answers for the old key are dropped.
   */
  key: K | null;
  intervalMs: number;
  /** Started on every tick, whether or not the previous request has answered. */
  request: (key: K) => Promise<T>;
  onResult: (value: T, key: K) => void;
  onError?: (error: unknown, key: K) => void;
}

/**
 * Polls `request` for `key` at once and then every `intervalMs`. Each answer is tied to
 * the loop that asked for it: once the key changes or the component goes away, late
 * answers are ignored, so a slow request can never overwrite newer state.
 */
export function usePolling<K, T>({ key, intervalMs, request, onResult, onError }: PollingOptions<K, T>): void {
  // The callbacks change on every render; the loop must not restart because of that.
  const latest = useRef({ request, onResult, onError });
  latest.current = { request, onResult, onError };

  useEffect(() => {
    if (key === null) return undefined;
    const loopKey = key;
    let stopped = false;
    const tick = () => {
      let pending: Promise<T>;
      try {
        pending = latest.current.request(loopKey);
      } catch (err) {
        pending = Promise.reject(err);
      }
      pending.then(
        (value) => {
          if (!stopped) latest.current.onResult(value, loopKey);
        },
        (err: unknown) => {
          if (!stopped) latest.current.onError?.(err, loopKey);
        },
      );
    };
    tick();
    const timer = window.setInterval(tick, intervalMs);
    return () => {
      stopped = true;
      window.clearInterval(timer);
    };
  }, [key, intervalMs]);
}
