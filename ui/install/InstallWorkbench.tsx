import type { SiteHealth } from "../backend/types";
import { useState } from "react";
import { InstallDock } from "./InstallDock";
import { InstallJourney } from "./InstallJourney";
import { InstallPreviewPanel } from "./InstallPreviewPanel";
import { buildJourneySteps, connectionStateFor, installAnnotation, journeyFlags } from "./installRules";
import { getInstallGuide, listInstallGuides } from "./snippets";
import { useCopyKey } from "./useCopyKey";

export interface InstallWorkbenchProps {
  siteId: string;
  siteName: string;
  domain: string;
  health: SiteHealth | null;
  healthError: string | null;
  snippetCopied: boolean;
  onCopied: () => void;
}

export function InstallWorkbench(props: InstallWorkbenchProps) {
  const { siteId, siteName, domain, health, healthError, snippetCopied, onCopied } = props;
  const [platformId, setPlatformId] = useState("html");
  const [dockOpen, setDockOpen] = useState(true);
  const { copyKey, copy } = useCopyKey(onCopied);
  const guide = getInstallGuide(siteId, platformId);

  return (
    <div className="install-workbench">
      <header className="install-workbench-bar">
        <div className="install-workbench-title">
          <h1>{siteName}</h1>
          <span className="install-workbench-domain">{domain}</span>
        </div>
        <InstallJourney steps={buildJourneySteps(journeyFlags(health, snippetCopied))} />
        {healthError && <p className="install-workbench-error">{healthError}</p>}
      </header>
      <div className="install-workbench-body">
        <section className="install-preview-stage" aria-label="Site preview">
          <InstallPreviewPanel
            domain={domain}
            connectionState={connectionStateFor(health, snippetCopied)}
            annotation={installAnnotation(snippetCopied, health, guide.instruction)}
          />
        </section>
        <InstallDock
          guides={listInstallGuides(siteId)}
          guide={guide}
          open={dockOpen}
          copyKey={copyKey}
          onToggle={() => setDockOpen((open) => !open)}
          onSelectGuide={setPlatformId}
          onCopy={(key, code) => void copy(key, code)}
        />
      </div>
    </div>
  );
}
