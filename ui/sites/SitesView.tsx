import "../design/sites.css";
import { useState, type FormEvent } from "react";
import { deleteSiteSnapshots } from "../preview/snapshotStore";
import { clearSiteOnboarding } from "../shell/localPreferences";
import { usePolling } from "../shell/usePolling";
import { failureText, isBackendConfigured } from "../backend/client";
import { formatDateTime, getSiteHealth } from "../backend/eventsRepository";
import { createSite, deleteSite, renameSite } from "../backend/sitesRepository";
import type { Site, SiteHealth } from "../backend/types";

export const SITE_HEALTH_POLL_MS = 5000;

export interface SitesViewProps {
  sites: Site[];
  selectedSite: Site | null;
  onSiteCreated: (site: Site) => void;
  onSiteUpdated: (site: Site) => void;
  onSiteDeleted: (siteId: string) => void;
  onSelectSite: (siteId: string) => void;
}

interface StatusLineProps {
  label: string;
  value: string;
  valueClass?: string;
  /** Announce changes of the value (the site's status) to screen readers. */
  live?: boolean;
}

function StatusLine({ label, value, valueClass, live = false }: StatusLineProps) {
  return (
    <div className="status-line">
      <span className="status-label">{label}</span>
      <span className={valueClass ? `status-value ${valueClass}` : "status-value"} role={live ? "status" : undefined}>
        {value}
      </span>
    </div>
  );
}

export function SitesView({
  sites,
  selectedSite,
  onSiteCreated,
  onSiteUpdated,
  onSiteDeleted,
  onSelectSite,
}: SitesViewProps) {
  const configured = isBackendConfigured();
  const [name, setName] = useState("");
  const [domain, setDomain] = useState("");
  const [creating, setCreating] = useState(false);
  const [saving, setSaving] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [formError, setFormError] = useState<string | null>(null);
  const [health, setHealth] = useState<SiteHealth | null>(null);
  const [statusError, setStatusError] = useState(false);

  const siteId = selectedSite?.id ?? null;
  // Another site selected: the status shown belonged to the previous one.
  const [shownSite, setShownSite] = useState(siteId);
  if (shownSite !== siteId) {
    setShownSite(siteId);
    setHealth(null);
    setStatusError(false);
  }

  usePolling({
    key: configured ? siteId : null,
    intervalMs: SITE_HEALTH_POLL_MS,
    request: getSiteHealth,
    onResult: (answer: SiteHealth) => {
      setHealth(answer);
      setStatusError(false);
    },
    onError: () => setStatusError(true),
  });

  const addSite = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    setFormError(null);
    const cleanName = name.trim();
    const cleanDomain = domain.trim();
    // Blanks pass the fields' own required check; an empty site is never what was meant.
    if (cleanName === "" || cleanDomain === "") {
      setFormError("Name and domain are required.");
      return;
    }
    setCreating(true);
    try {
      const site = await createSite(cleanName, cleanDomain);
      onSiteCreated(site);
      onSelectSite(site.id);
      setName("");
      setDomain("");
    } catch (err) {
      setFormError(failureText(err, "Failed to create site"));
    } finally {
      setCreating(false);
    }
  };

  const renameSelected = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (!selectedSite) return;
    const field = event.currentTarget.elements.namedItem("siteName");
    const newName = field instanceof HTMLInputElement ? field.value.trim() : "";
    if (newName === "" || newName === selectedSite.name) return;
    setSaving(true);
    setFormError(null);
    try {
      onSiteUpdated(await renameSite(selectedSite.id, newName));
    } catch (err) {
      setFormError(failureText(err, "Failed to rename site"));
    } finally {
      setSaving(false);
    }
  };

  const deleteSelected = async () => {
    if (!selectedSite) return;
    const site = selectedSite;
    const confirmed = window.confirm(
      `Delete "${site.name}"?\n\nThis removes the site, all events, and saved screenshots.`,
    );
    if (!confirmed) return;
    setDeleting(true);
    setFormError(null);
    try {
      // Each step only after the previous one succeeded; what is done stays done.
      await deleteSiteSnapshots(site.id);
      await deleteSite(site.id);
      clearSiteOnboarding(site.id);
      onSiteDeleted(site.id);
    } catch (err) {
      setFormError(failureText(err, "Failed to delete site"));
    } finally {
      setDeleting(false);
    }
  };

  const live = health?.hasRealEvents === true;
  const statusText = statusError ? "Error" : live ? "Receiving events" : "Waiting for events";

  return (
    <div className="sites-view sites-management-view">
      <header className="view-header">
        <h1>Sites</h1>
        <p className="view-header-lead">Add and manage tracked sites.</p>
      </header>
      <section className="sites-section">
        <h2 className="sites-section-title">Add site</h2>
        <form className="site-form" onSubmit={addSite}>
          <label className="field">
            <span>Name</span>
            <input type="text" placeholder="Acme" required value={name} onChange={(e) => setName(e.target.value)} />
          </label>
          <label className="field">
            <span>Domain</span>
            <input
              type="text"
              placeholder="acme.com"
              required
              value={domain}
              onChange={(e) => setDomain(e.target.value)}
            />
          </label>
          {formError !== null && (
            <p className="form-error" role="alert">
              {formError}
            </p>
          )}
          <button type="submit" className="btn btn-primary" disabled={creating || !configured}>
            {creating ? "Creating…" : sites.length === 0 ? "Create site" : "Add site"}
          </button>
        </form>
      </section>
      {selectedSite ? (
        <>
          <section className="sites-section">
            <h2 className="sites-section-title">Selected site</h2>
            <div className="site-summary-card">
              <p className="site-summary-name">{selectedSite.name}</p>
              <p className="site-summary-domain">{selectedSite.domain}</p>
            </div>
            <StatusLine label="Status" value={statusText} valueClass={live ? "is-live" : "is-waiting"} live />
            {health && (
              <>
                <StatusLine label="Real events" value={String(health.totalEvents)} />
                {health.testEventCount > 0 && <StatusLine label="Test events" value={String(health.testEventCount)} />}
                <StatusLine label="Last event" value={formatDateTime(health.lastEventAt)} />
              </>
            )}
          </section>
          <section className="sites-section">
            <h2 className="sites-section-title">Rename</h2>
            <form className="site-form site-rename-form" onSubmit={renameSelected}>
              <label className="field">
                <span>Name</span>
                {/* Keyed by site: selecting another site discards what was typed. */}
                {/* The add form's box is also labelled Name: this one is told apart by its purpose. */}
                <input
                  key={selectedSite.id}
                  type="text"
                  name="siteName"
                  aria-label="New name"
                  required
                  defaultValue={selectedSite.name}
                />
              </label>
              <button type="submit" className="btn btn-ghost" disabled={saving}>
                {saving ? "Saving…" : "Save name"}
              </button>
            </form>
          </section>
          <section className="sites-section">
            <h2 className="sites-section-title">Delete</h2>
            <p className="muted-copy sites-delete-copy">Permanently removes the site, all events, and saved screenshots.</p>
            <div className="sites-actions">
              <button
                type="button"
                className="btn btn-danger"
                disabled={deleting || !configured}
                onClick={deleteSelected}
              >
                {deleting ? "Deleting…" : "Delete site"}
              </button>
            </div>
          </section>
        </>
      ) : (
        sites.length > 0 && <p className="muted-copy">Select a site from the sidebar.</p>
      )}
    </div>
  );
}
