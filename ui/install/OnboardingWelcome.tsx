import "../design/onboarding.css";
import { useState, type FormEvent } from "react";
import { isBackendConfigured } from "../backend/client";
import { createSite } from "../backend/sitesRepository";
import type { Site } from "../backend/types";
import { BrandLockup } from "../shell/BrandLockup";
import { platformName } from "../shell/product";

export function welcomeSteps(platform: string) {
  return [
    { title: "Install one script", body: "A single defer tag with your data-key — no API keys in your HTML." },
    { title: "Visitors interact", body: "Morel records clicks, scroll, hover, and page URL quietly in the background." },
    { title: `Open Morel on ${platform}`, body: "Heatmaps, scroll depth, and live events aligned to your real pages." },
  ];
}

/** The bare domain the owner meant: no blanks, no lower-case scheme, no single trailing slash. */
export function cleanOnboardingDomain(raw: string): string {
  return raw
    .trim()
    .replace(/^https?:\/\//, "")
    .replace(/\/$/, "");
}

function errorMessage(err: unknown): string {
  if (typeof err === "string" && err !== "") return err;
  if (err && typeof err === "object" && "message" in err) {
    const message = (err as { message: unknown }).message;
    if (typeof message === "string" && message !== "") return message;
  }
  return "Failed to create site";
}

export interface OnboardingWelcomeProps {
  onSiteCreated: (site: Site) => void;
  onSkip?: () => void;
}

export function OnboardingWelcome({ onSiteCreated, onSkip }: OnboardingWelcomeProps) {
  const [siteName, setSiteName] = useState("");
  const [domain, setDomain] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const platform = platformName();

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (!isBackendConfigured()) {
      setError("Configure Supabase in .env.local first.");
      return;
    }
    const name = siteName.trim();
    const cleanDomain = cleanOnboardingDomain(domain);
    if (name === "" || cleanDomain === "") {
      setError("Name and domain are required.");
      return;
    }
    setBusy(true);
    setError(null);
    try {
      onSiteCreated(await createSite(name, cleanDomain));
    } catch (err) {
      setError(errorMessage(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="onboarding-view">
      <header className="onboarding-header">
        <BrandLockup variant="light" className="onboarding-brand" />
      </header>
      <div className="onboarding-body">
        <section className="onboarding-intro">
          <h1>See what users actually do</h1>
          <p className="onboarding-lead">
            Morel is a native {platform} app for click heatmaps, scroll depth, hover attention, and live events — with one
            lightweight script on your site.
          </p>
          <ol className="onboarding-steps">
            {welcomeSteps(platform).map((step, index) => (
              <li key={step.title}>
                <span className="onboarding-step-num">{String(index + 1).padStart(2, "0")}</span>
                <strong>{step.title}</strong>
                <p>{step.body}</p>
              </li>
            ))}
          </ol>
        </section>
        <section className="onboarding-form-card">
          <h2>Create your first site</h2>
          <p className="onboarding-form-lead">We&apos;ll generate your install snippet with a live data-key.</p>
          <form className="onboarding-form" onSubmit={submit}>
            <label className="field">
              <span>Site name</span>
              <input
                type="text"
                placeholder="Acme"
                autoFocus
                value={siteName}
                onChange={(event) => setSiteName(event.target.value)}
              />
            </label>
            <label className="field">
              <span>Domain</span>
              <input
                type="text"
                placeholder="acme.com"
                value={domain}
                onChange={(event) => setDomain(event.target.value)}
              />
            </label>
            {error !== null && <p className="form-error" role="alert">{error}</p>}
            <button type="submit" className="primary-button" disabled={busy}>
              {busy ? "Creating…" : "Continue to Install"}
            </button>
          </form>
          {onSkip && (
            <button type="button" className="onboarding-skip" onClick={onSkip}>
              I already have sites
            </button>
          )}
        </section>
      </div>
    </div>
  );
}
