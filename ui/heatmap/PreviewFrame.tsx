import { useRef, type CSSProperties, type ReactNode, type RefObject } from "react";
import { BrowserToolbar } from "../preview/BrowserToolbar";
import { isInsideHost } from "../preview/hostBridge";
import type { PreviewMode } from "../preview/previewHost";
import type { PageSnapshot } from "../preview/snapshotStore";
import { SnapshotFileInput } from "./SnapshotFileInput";
import { previewPlacement } from "./viewRules";

export interface PreviewFrameProps {
  previewUrl: string;
  pageLabel: string;
  mode: PreviewMode;
  blockedMessage: string | null;
  snapshot: PageSnapshot | null;
  contentWidth: number;
  contentHeight: number;
  uploading: boolean;
  /** The width to lay the page out at, centred; null for the whole width. */
  deviceWidth: number | null;
  hasActivity: boolean;
  viewportRef: RefObject<HTMLDivElement | null>;
  scrollRef: RefObject<HTMLDivElement | null>;
  iframeRef: RefObject<HTMLIFrameElement | null>;
  onScroll: () => void;
  onUpload: (file: File) => void;
  onRemoveSnapshot: () => void;
  /** The in-app overlay layer. */
  children?: ReactNode;
}

function classes(...names: (string | false)[]): string {
  return names.filter(Boolean).join(" ");
}

export function PreviewFrame(props: PreviewFrameProps) {
  const { previewUrl, pageLabel, mode, blockedMessage, snapshot, contentWidth, contentHeight, uploading, hasActivity } = props;
  const fileInput = useRef<HTMLInputElement | null>(null);
  const place = previewPlacement(isInsideHost(), mode, snapshot !== null);
  const chooseFile = () => fileInput.current?.click();
  // The host lays the live page over the viewport element's box, so narrowing the window
  // narrows the page's own layout viewport too.
  const deviceStyle = props.deviceWidth === null ? undefined : ({ "--device-width": `${props.deviceWidth}px` } as CSSProperties);

  return (
    <div className={classes("browser-window", deviceStyle !== undefined && "browser-window-device")} style={deviceStyle}>
      <BrowserToolbar address={previewUrl || pageLabel} />
      <div
        ref={props.viewportRef}
        className={classes("browser-content page-preview", place.liveInsideHost && "page-preview-live-native")}
      >
        {place.frameMode && (
          <iframe
            ref={props.iframeRef}
            className="page-preview-iframe"
            src={previewUrl}
            title={`Preview of ${pageLabel}`}
          />
        )}
        {place.showBlockedPanel && (
          <div className="page-preview-blocked">
            <h2 className="page-preview-blocked-title">Preview unavailable</h2>
            <p className="page-preview-blocked-copy">
              {blockedMessage ?? "This site blocks embedded previews. Upload a snapshot to align the heatmap."}
            </p>
            <button type="button" className="btn btn-primary" disabled={uploading} onClick={chooseFile}>
              {uploading ? "Uploading…" : "Upload snapshot"}
            </button>
          </div>
        )}
        {place.showScrollContainer && (
          <div ref={props.scrollRef} className="page-preview-scroll" onScroll={props.onScroll}>
            <div
              className={classes(
                "page-preview-content",
                place.showScreenshot && "page-preview-content-snapshot",
                hasActivity && "page-preview-content-has-activity",
              )}
              style={{ width: `${contentWidth}px`, height: `${contentHeight}px` }}
            >
              {place.showScreenshot && snapshot && (
                <>
                  <img
                    className="page-preview-snapshot"
                    src={snapshot.dataUrl}
                    alt={`Snapshot of ${pageLabel}`}
                    width={snapshot.width}
                    height={snapshot.height}
                  />
                  <div className="page-preview-snapshot-actions">
                    <button type="button" className="btn btn-ghost snapshot-action-btn" disabled={uploading} onClick={chooseFile}>
                      Replace
                    </button>
                    <button
                      type="button"
                      className="btn btn-ghost snapshot-action-btn"
                      disabled={uploading}
                      onClick={props.onRemoveSnapshot}
                    >
                      Delete
                    </button>
                  </div>
                </>
              )}
              <div className="page-preview-overlay">{props.children}</div>
            </div>
          </div>
        )}
        {mode === "loading" && !place.showScreenshot && <div className="page-preview-loading">Loading preview…</div>}
        <SnapshotFileInput inputRef={fileInput} onFile={props.onUpload} label="Upload snapshot file" />
      </div>
    </div>
  );
}
