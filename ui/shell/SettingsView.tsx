import "../design/settings.css";
import { isBackendConfigured } from "../backend/client";
import { supportContact, trackerScriptUrl } from "../settings";
import { productLine } from "./product";

export function SettingsView() {
  const configured = isBackendConfigured();
  const trackerAddress = trackerScriptUrl.replace(/^https?:\/\//, "");
  return (
    <div className="settings-view">
      <header className="view-header">
        <img className="settings-brand-mark" src="/brand/morel-mark-mono-white.svg" alt="" />
        <h1>Settings</h1>
        <p className="view-header-lead">{productLine()}</p>
      </header>
      <section className="settings-card">
        <h2 className="settings-card-title">Connection</h2>
        <dl className="settings-rows">
          <div className="settings-row">
            <dt>Backend</dt>
            <dd>{configured ? "Connected" : "Not configured"}</dd>
          </div>
          <div className="settings-row">
            <dt>Tracking script</dt>
            <dd className="settings-mono">{trackerAddress}</dd>
          </div>
        </dl>
        {!configured && (
          <p className="muted-copy settings-hint">
            Add <code>VITE_SUPABASE_URL</code>, <code>VITE_SUPABASE_ANON_KEY</code> and <code>VITE_MOREL_APP_TOKEN</code>{" "}
            to <code>.env.local</code>, then restart the app.
          </p>
        )}
      </section>
      <section className="settings-card">
        <h2 className="settings-card-title">Support</h2>
        <ul className="settings-links">
          <li>
            <a href={`https://${supportContact.domain}/docs`} target="_blank" rel="noreferrer">
              Installation docs
            </a>
          </li>
          <li>
            <a href={`mailto:${supportContact.email}`}>{supportContact.email}</a>
          </li>
        </ul>
      </section>
    </div>
  );
}
