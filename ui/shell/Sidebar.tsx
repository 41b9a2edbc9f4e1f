import type { Site, SiteHealth } from "../backend/types";
import { HeatmapMark } from "./HeatmapMark";
import { SITE_STATUS_TOOLTIPS, siteStatusFor } from "./siteStatus";
import { VIEW_DEFINITIONS, type ViewId } from "./views";

export interface SidebarProps {
  sites: Site[];
  selectedSiteId: string | null;
  activeView: ViewId;
  siteHealth: ReadonlyMap<string, SiteHealth>;
  onSelectSite: (siteId: string) => void;
  onChangeView: (view: ViewId) => void;
}

export function Sidebar({ sites, selectedSiteId, activeView, siteHealth, onSelectSite, onChangeView }: SidebarProps) {
  return (
    <aside className="app-sidebar">
      <div className="sidebar-brand">
        <HeatmapMark size={24} />
      </div>
      <nav className="sidebar-nav">
        {VIEW_DEFINITIONS.map((view) => (
          <button
            key={view.id}
            type="button"
            className={view.id === activeView ? "sidebar-nav-item is-active" : "sidebar-nav-item"}
            disabled={view.requiresSite && selectedSiteId === null}
            aria-current={view.id === activeView ? "page" : undefined}
            onClick={() => onChangeView(view.id)}
          >
            {view.label}
          </button>
        ))}
      </nav>
      <div className="sidebar-section">
        <p className="sidebar-section-label">Sites</p>
        <ul className="sidebar-site-list">
          {sites.length === 0 ? (
            <li className="sidebar-empty">Add a site to begin.</li>
          ) : (
            sites.map((site) => {
              const status = siteStatusFor(site.id, siteHealth.get(site.id));
              return (
                <li key={site.id}>
                  <button
                    type="button"
                    className={site.id === selectedSiteId ? "sidebar-site-item is-selected" : "sidebar-site-item"}
                    aria-current={site.id === selectedSiteId ? "true" : undefined}
                    onClick={() => onSelectSite(site.id)}
                  >
                    <span
                      className={`sidebar-site-status sidebar-site-status-${status}`}
                      title={SITE_STATUS_TOOLTIPS[status]}
                      // A dot's colour alone tells nothing to a screen reader.
                      role="img"
                      aria-label={SITE_STATUS_TOOLTIPS[status]}
                    />
                    <span className="sidebar-site-text">
                      <span className="sidebar-site-name">{site.name}</span>
                      <span className="sidebar-site-domain">{site.domain}</span>
                    </span>
                  </button>
                </li>
              );
            })
          )}
        </ul>
      </div>
    </aside>
  );
}
