import type { RefObject } from "react";

export const SNAPSHOT_ACCEPT = "image/png,image/jpeg,image/webp";

export interface SnapshotFileInputProps {
  inputRef: RefObject<HTMLInputElement | null>;
  onFile: (file: File) => void;
  label: string;
}

/** A hidden file chooser for screenshots; cleared after each choice so the same file can be chosen again. */
export function SnapshotFileInput({ inputRef, onFile, label }: SnapshotFileInputProps) {
  return (
    <input
      ref={inputRef}
      type="file"
      className="snapshot-file-input"
      accept={SNAPSHOT_ACCEPT}
      aria-label={label}
      tabIndex={-1}
      onChange={(event) => {
        const file = event.currentTarget.files?.[0];
        event.currentTarget.value = "";
        if (file) onFile(file);
      }}
    />
  );
}
