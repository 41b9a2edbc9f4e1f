import { BrowserToolbar } from "../preview/BrowserToolbar";
import { resolvePreviewUrl } from "../preview/previewAddress";
import { usePagePreviewController } from "../preview/usePagePreviewController";
import { CONNECTION_LABELS, type ConnectionState } from "./installRules";

export const BLOCKED_FALLBACK =
  "Preview is blocked in-frame. Install the snippet and open your site in a browser — events will still reach Morel.";

export interface InstallPreviewPanelProps {
  domain: string;
  connectionState: ConnectionState;
  annotation: string;
}

function classes(...names: (string | false)[]): string {
  return names.filter(Boolean).join(" ");
}

export function InstallPreviewPanel({ domain, connectionState, annotation }: InstallPreviewPanelProps) {
  const previewUrl = domain ? resolvePreviewUrl(domain, null) : "";
  const preview = usePagePreviewController(previewUrl, domain !== "");
  const { mode } = preview;
  // The live page is a native view drawn above the whole interface over the viewport's
  // rectangle: nothing of ours can show inside it. While it is up, the pill moves into the
  // toolbar row and the note into a strip under the viewport, both outside that rectangle.
  const outside = mode === "live";

  const pill = (
    <div className={classes("install-browser-chrome-meta", outside && "is-in-toolbar")}>
      <span className={`install-signal install-signal-${connectionState}`} />
      <span className="install-signal-label">{CONNECTION_LABELS[connectionState]}</span>
    </div>
  );
  // Keyed by its text, so a new text replays the entrance.
  const note = annotation ? (
    <div className={classes("install-annotation", outside && "is-below")} key={annotation}>
      <span className="install-annotation-line" aria-hidden="true" />
      <p>{annotation}</p>
    </div>
  ) : null;

  return (
    <div className={classes("install-browser browser-window", connectionState !== "idle" && `is-${connectionState}`)}>
      <div className="install-browser-head">
        <BrowserToolbar address={previewUrl} />
        {outside && pill}
      </div>
      <div
        ref={preview.viewportRef}
        className={classes("browser-content install-browser-viewport", outside && "page-preview-live-native")}
      >
        {mode === "iframe" && (
          <iframe ref={preview.iframeRef} className="page-preview-iframe" src={previewUrl} title={`Preview of ${domain}`} />
        )}
        {mode === "blocked" && (
          <div className="install-browser-placeholder">
            <p className="install-browser-placeholder-title">{domain}</p>
            <p className="install-browser-placeholder-copy">{preview.blockedMessage ?? BLOCKED_FALLBACK}</p>
          </div>
        )}
        {mode === "loading" && (
          <div className="install-browser-placeholder">
            <p className="install-browser-placeholder-copy">Loading your site…</p>
          </div>
        )}
        {!outside && pill}
        {!outside && note}
      </div>
      {outside && note && <div className="install-browser-note-strip">{note}</div>}
    </div>
  );
}
