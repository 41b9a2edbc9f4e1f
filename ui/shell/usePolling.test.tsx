import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { usePolling } from "./usePolling";

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (err: unknown) => void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (err: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

// Each call of `request` gets its own pending answer, settled by the test.
function controlledRequests() {
  const calls: { key: string; answer: Deferred<string> }[] = [];
  const request = vi.fn((key: string) => {
    const answer = deferred<string>();
    calls.push({ key, answer });
    return answer.promise;
  });
  return { calls, request };
}

describe("usePolling", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("asks at once and then on every tick, without waiting for earlier answers", async () => {
    const { calls, request } = controlledRequests();
    renderHook(() => usePolling({ key: "a", intervalMs: 5000, request, onResult: vi.fn() }));
    expect(calls.map((c) => c.key)).toEqual(["a"]);
    await act(() => vi.advanceTimersByTimeAsync(4999));
    expect(calls).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    await act(() => vi.advanceTimersByTimeAsync(5000));
    // Nothing has answered, yet every tick started its own request.
    expect(calls.map((c) => c.key)).toEqual(["a", "a", "a"]);
  });

  it("delivers answers with their key, in the order they arrive", async () => {
    const { calls, request } = controlledRequests();
    const onResult = vi.fn();
    renderHook(() => usePolling({ key: "a", intervalMs: 1000, request, onResult }));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    await act(async () => {
      calls[1].answer.resolve("second");
      calls[0].answer.resolve("first");
    });
    expect(onResult.mock.calls).toEqual([
      ["second", "a"],
      ["first", "a"],
    ]);
  });

  it("drops answers for a key that is no longer polled and restarts at once for the new key", async () => {
    const { calls, request } = controlledRequests();
    const onResult = vi.fn();
    const onError = vi.fn();
    const { rerender } = renderHook(({ key }) => usePolling({ key, intervalMs: 1000, request, onResult, onError }), {
      initialProps: { key: "a" },
    });
    rerender({ key: "b" });
    expect(calls.map((c) => c.key)).toEqual(["a", "b"]);
    await act(async () => {
      calls[0].answer.resolve("late");
      calls[1].answer.resolve("fresh");
    });
    expect(onResult.mock.calls).toEqual([["fresh", "b"]]);

    rerender({ key: "c" });
    await act(async () => calls[2].answer.reject(new Error("gone")));
    await act(async () => calls[1].answer.reject(new Error("ignored")));
    expect(onError).toHaveBeenCalledTimes(1);
    expect(onError.mock.calls[0][1]).toBe("c");
  });

  it("stops on unmount and ignores what arrives afterwards", async () => {
    const { calls, request } = controlledRequests();
    const onResult = vi.fn();
    const { unmount } = renderHook(() => usePolling({ key: "a", intervalMs: 1000, request, onResult }));
    unmount();
    await act(async () => calls[0].answer.resolve("late"));
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(onResult).not.toHaveBeenCalled();
    expect(calls).toHaveLength(1);
  });

  it("does not poll without a key, and a new render does not restart the loop", async () => {
    const { calls, request } = controlledRequests();
    const { rerender } = renderHook(({ key }) => usePolling({ key, intervalMs: 1000, request, onResult: vi.fn() }), {
      initialProps: { key: null as string | null },
    });
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(calls).toHaveLength(0);
    rerender({ key: "a" });
    rerender({ key: "a" });
    expect(calls).toHaveLength(1);
  });

  it("reports a request that throws synchronously as a failure of that tick", async () => {
    const onError = vi.fn();
    const request = vi.fn(() => {
      throw new Error("not configured");
    });
    renderHook(() => usePolling({ key: "a", intervalMs: 1000, request, onResult: vi.fn(), onError }));
    await act(async () => {});
    expect(onError).toHaveBeenCalledWith(new Error("not configured"), "a");
  });
});
