// Copying a snippet block to the system clipboard and the short "Copied" confirmation that
// follows. The key names the one button that shows its confirmation.
import { useCallback, useEffect, useRef, useState } from "react";

export const COPY_CONFIRMATION_MS = 1600;

async function writeClipboardText(text: string): Promise<void> {
  const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
  if (!clipboard?.writeText) throw new Error("The clipboard is not available.");
  await clipboard.writeText(text);
}

export interface CopyKeyState {
  copyKey: string | null;
  /** Writes `code`; only a finished write calls `onCopied` and shows the confirmation under `key`. */
  copy: (key: string, code: string) => Promise<void>;
}

export function useCopyKey(onCopied: () => void): CopyKeyState {
  const [copyKey, setCopyKey] = useState<string | null>(null);
  const latestOnCopied = useRef(onCopied);
  latestOnCopied.current = onCopied;
  const timers = useRef(new Set<number>());
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    const pending = timers.current;
    return () => {
      mounted.current = false;
      for (const timer of pending) window.clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const copy = useCallback(async (key: string, code: string) => {
    try {
      await writeClipboardText(code);
    } catch {
      // A refused write leaves everything as it was: nothing copied, nothing to confirm.
      return;
    }
    if (!mounted.current) return;
    latestOnCopied.current();
    setCopyKey(key);
    // Each press clears only its own confirmation, and only if no other press replaced it.
    const timer = window.setTimeout(() => {
      timers.current.delete(timer);
      setCopyKey((current) => (current === key ? null : current));
    }, COPY_CONFIRMATION_MS);
    timers.current.add(timer);
  }, []);

  return { copyKey, copy };
}
