import "../design/tokens.css";
import "../design/controls.css";
import "../design/shell.css";
import { Suspense, useEffect, useRef, useState } from "react";
import { failureText, isBackendConfigured, missingSetting } from "../backend/configuration";
import type { Site } from "../backend/types";
import { isAppOnboardingDone, markAppOnboardingDone } from "./appOnboarding";
import { BrandLockup } from "./BrandLockup";
import { EventsView, HeatmapView, InstallView, OnboardingWelcome, SettingsView, SitesView } from "./lazyViews";
import { Sidebar } from "./Sidebar";
import { useSiteStatusPoll } from "./useSiteStatusPoll";
import type { ViewId } from "./views";

const loading = <p className="panel-loading">Loading…</p>;

function withModifier(base: string, modifiers: Record<string, boolean>): string {
  return [base, ...Object.keys(modifiers).filter((name) => modifiers[name])].join(" ");
}

export function AppRoot() {
  // Fixed at build time, so it cannot change while the app runs.
  const configured = isBackendConfigured();
  const [activeView, setActiveView] = useState<ViewId>("install");
  const [sites, setSites] = useState<Site[]>([]);
  const [selectedSiteId, setSelectedSiteId] = useState<string | null>(null);
  const [isLoadingSites, setIsLoadingSites] = useState(configured);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [showOnboarding, setShowOnboarding] = useState(() => configured && !isAppOnboardingDone());
  const siteHealth = useSiteStatusPoll(sites, configured);

  const selectedSite = sites.find((site) => site.id === selectedSiteId) ?? null;
  // Answers (the first load, creations, deletions) can land in the same tick, before a
  // redraw: each builds on the list the previous one left, not on the last drawn one.
  const latest = useRef({ sites, selectedSiteId });
  latest.current = { sites, selectedSiteId };
  const deletedIds = useRef(new Set<string>());
  const changeSites = (change: (current: Site[]) => Site[]): Site[] => {
    const next = change(latest.current.sites);
    latest.current = { ...latest.current, sites: next };
    setSites(next);
    return next;
  };
  const changeSelection = (siteId: string | null) => {
    latest.current = { ...latest.current, selectedSiteId: siteId };
    setSelectedSiteId(siteId);
  };

  useEffect(() => {
    if (!configured) {
      setIsLoadingSites(false);
      return undefined;
    }
    let cancelled = false;
    // The backend client is loaded here, after the first screen, not with it.
    import("../backend/sitesRepository").then(({ listSites }) => listSites()).then(
      (list) => {
        if (cancelled) return;
        // Sites created while the list was on its way are newer than all of it; sites
        // deleted meanwhile may still be in it.
        const merged = changeSites((current) => {
          const listed = new Set(list.map((entry) => entry.id));
          const created = current.filter((entry) => !listed.has(entry.id));
          return [...created, ...list.filter((entry) => !deletedIds.current.has(entry.id))];
        });
        changeSelection(latest.current.selectedSiteId ?? merged[0]?.id ?? null);
        if (merged.length > 0) {
          markAppOnboardingDone();
          setShowOnboarding(false);
        } else if (!isAppOnboardingDone()) {
          setShowOnboarding(true);
          setActiveView("sites");
        }
        setIsLoadingSites(false);
      },
      (err: unknown) => {
        if (cancelled) return;
        setLoadError(failureText(err, "Failed to load sites"));
        setIsLoadingSites(false);
      },
    );
    return () => {
      cancelled = true;
    };
  }, [configured]);

  const onChangeView = (view: ViewId) => setActiveView(view);
  const onSelectSite = (siteId: string) => setSelectedSiteId(siteId);

  const onSiteCreated = (site: Site) => {
    changeSites((current) => [site, ...current]);
    changeSelection(site.id);
    markAppOnboardingDone();
    setShowOnboarding(false);
    setActiveView("install");
  };

  const onSiteUpdated = (site: Site) => {
    setSites((current) => current.map((entry) => (entry.id === site.id ? site : entry)));
  };

  const onSiteDeleted = (siteId: string) => {
    // A deletion answers late: judge it by the list and selection of now, not of when it began.
    deletedIds.current.add(siteId);
    const remaining = changeSites((current) => current.filter((site) => site.id !== siteId));
    if (latest.current.selectedSiteId === siteId) changeSelection(remaining[0]?.id ?? null);
    if (remaining.length === 0 && !isAppOnboardingDone()) setShowOnboarding(true);
    setActiveView("sites");
  };

  const onSkip = () => {
    markAppOnboardingDone();
    setShowOnboarding(false);
    setActiveView("sites");
  };

  if (showOnboarding && sites.length === 0 && configured) {
    return (
      <main className="morel-shell morel-shell-onboarding">
        <section className="app-surface app-surface-onboarding">
          <Suspense fallback={loading}>
            <OnboardingWelcome onSiteCreated={onSiteCreated} onSkip={onSkip} />
          </Suspense>
        </section>
      </main>
    );
  }

  const inspect = activeView === "heatmap";
  const install = activeView === "install";

  const renderView = () => {
    switch (activeView) {
      case "install":
        return <InstallView sites={sites} selectedSite={selectedSite} onChangeView={onChangeView} />;
      case "heatmap":
        return <HeatmapView site={selectedSite} />;
      case "sites":
        return (
          <SitesView
            sites={sites}
            selectedSite={selectedSite}
            onSiteCreated={onSiteCreated}
            onSiteUpdated={onSiteUpdated}
            onSiteDeleted={onSiteDeleted}
            onSelectSite={onSelectSite}
          />
        );
      case "events":
        return <EventsView selectedSite={selectedSite} />;
      case "settings":
        return <SettingsView />;
    }
  };

  return (
    <main className={withModifier("morel-shell", { "morel-shell-inspect": inspect })}>
      <section
        className={withModifier("app-surface", { "app-surface-inspect": inspect, "app-surface-install": install })}
      >
        <header className="top-bar">
          <div className="window-controls" aria-hidden="true">
            <span className="control control-close" />
            <span className="control control-minimize" />
            <span className="control control-expand" />
          </div>
          <div className="top-bar-title">
            <BrandLockup variant="light" />
          </div>
        </header>
        {!configured && (
          <div className="config-banner">
            {missingSetting() === "VITE_MOREL_APP_TOKEN" ? (
              <>
                Set the app token <code>VITE_MOREL_APP_TOKEN</code> in <code>.env.local</code> — see the README,
                “Using a hosted Supabase project”
              </>
            ) : (
              <>
                Configure Supabase in <code>.env</code> — see <code>.env.example</code>
              </>
            )}
          </div>
        )}
        {loadError !== null && (
          <div className="config-banner config-banner-error" role="alert">
            {loadError}
          </div>
        )}
        <div className="app-body">
          <Sidebar
            sites={sites}
            selectedSiteId={selectedSiteId}
            activeView={activeView}
            siteHealth={siteHealth}
            onSelectSite={onSelectSite}
            onChangeView={onChangeView}
          />
          <section
            className={withModifier("main-panel", { "main-panel-inspect": inspect, "main-panel-install": install })}
          >
            {/* Keyed by view: a switch discards the old view's state and replays the entrance. */}
            <div className="main-panel-view" key={activeView}>
              {isLoadingSites && sites.length === 0 ? loading : <Suspense fallback={loading}>{renderView()}</Suspense>}
            </div>
          </section>
        </div>
      </section>
    </main>
  );
}
