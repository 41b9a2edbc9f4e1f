import "../design/install.css";
import { useState } from "react";
import { failureText, isBackendConfigured } from "../backend/client";
import { getSiteHealth } from "../backend/eventsRepository";
import type { Site, SiteHealth } from "../backend/types";
import { isSnippetCopied, markSnippetCopied } from "../shell/localPreferences";
import { usePolling } from "../shell/usePolling";
import type { ViewId } from "../shell/views";
import { InstallWorkbench } from "./InstallWorkbench";

export const HEALTH_POLL_MS = 5000;

export interface InstallViewProps {
  sites: Site[];
  selectedSite: Site | null;
  onChangeView: (view: ViewId) => void;
}

interface HealthState {
  siteId: string | null;
  health: SiteHealth | null;
  error: string | null;
}

export function InstallView({ sites, selectedSite, onChangeView }: InstallViewProps) {
  const [status, setStatus] = useState<HealthState>({ siteId: null, health: null, error: null });
  const [copiedSiteId, setCopiedSiteId] = useState<string | null>(null);
  const siteId = selectedSite?.id ?? null;

  usePolling<string, SiteHealth>({
    key: siteId !== null && isBackendConfigured() ? siteId : null,
    intervalMs: HEALTH_POLL_MS,
    request: getSiteHealth,
    onResult: (health, key) => setStatus({ siteId: key, health, error: null }),
    onError: (error, key) =>
      setStatus((current) => ({
        siteId: key,
        health: current.siteId === key ? current.health : null,
        // A backend's own message is never shown; a configuration error's text is.
        error: failureText(error, "Failed to load status"),
      })),
  });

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

  // Another site's health says nothing about this one: it is not shown while the new site's
  // first answer is pending.
  const own = status.siteId === selectedSite.id;
  const snippetCopied = copiedSiteId === selectedSite.id || isSnippetCopied(selectedSite.id);
  const onCopied = () => {
    const copied = selectedSite.id;
    setCopiedSiteId(copied);
    try {
      markSnippetCopied(copied);
    } catch {
      // Storage refused: the copy still counts for this visit.
    }
  };

  return (
    <div className="install-workbench-shell">
      <InstallWorkbench
        siteId={selectedSite.id}
        siteName={selectedSite.name}
        domain={selectedSite.domain}
        health={own ? status.health : null}
        healthError={own ? status.error : null}
        snippetCopied={snippetCopied}
        onCopied={onCopied}
      />
    </div>
  );
}
