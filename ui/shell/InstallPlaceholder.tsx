import "../design/install.css";
import type { Site } from "../backend/types";
import type { ViewId } from "./views";

// Holds the Install view's place in the shell until the install workbench lands: the
// view's own empty states, and an empty workbench container for a selected site.
export interface InstallPlaceholderProps {
  sites: Site[];
  selectedSite: Site | null;
  onChangeView: (view: ViewId) => void;
}

export function InstallPlaceholder({ sites, selectedSite, onChangeView }: InstallPlaceholderProps) {
  if (sites.length === 0) {
    return (
      <div className="install-workbench-shell install-workbench-empty">
        <img className="install-empty-mark" src="/brand/morel-mark-mono-white.svg" alt="" />
        <h1>Add a site to begin</h1>
        <p>Morel needs a domain before you can install the snippet.</p>
        <button type="button" className="install-dock-copy" onClick={() => onChangeView("sites")}>
          Go to Sites
        </button>
      </div>
    );
  }
  if (!selectedSite) {
    return (
      <div className="install-workbench-shell install-workbench-empty">
        <img className="install-empty-mark" src="/brand/morel-mark-mono-white.svg" alt="" />
        <p>Select a site from the sidebar.</p>
      </div>
    );
  }
  return <div className="install-workbench-shell" data-site-id={selectedSite.id} />;
}
