import "../design/preview.css";
import { displayAddress } from "./previewAddress";

/** The browser-like bar above every preview; its dots are decoration only. */
export function BrowserToolbar({ address }: { address: string }) {
  return (
    <div className="browser-toolbar">
      <div className="browser-toolbar-leading" aria-hidden="true">
        <span className="browser-dot browser-dot-close" />
        <span className="browser-dot browser-dot-minimize" />
        <span className="browser-dot browser-dot-expand" />
      </div>
      <div className="browser-address">
        <svg className="browser-address-icon" width="10" height="12" viewBox="0 0 10 12" aria-hidden="true">
          <path
            d="M5 0C2.79 0 1 1.79 1 4v4c0 2.21 1.79 4 4 4s4-1.79 4-4V4C9 1.79 7.21 0 5 0Z"
            fill="currentColor"
            opacity="0.45"
          />
          <rect x="4" y="9" width="2" height="3" rx="1" fill="currentColor" opacity="0.35" />
        </svg>
        <span className="browser-address-url" title={address}>
          {displayAddress(address)}
        </span>
      </div>
    </div>
  );
}
