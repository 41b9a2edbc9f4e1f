import { CodeBlock } from "./CodeBlock";
import { copyKeyFor } from "./installRules";
import type { InstallGuide } from "./snippets";

export interface InstallDockProps {
  guides: InstallGuide[];
  guide: InstallGuide;
  open: boolean;
  copyKey: string | null;
  onToggle: () => void;
  onSelectGuide: (platformId: string) => void;
  onCopy: (key: string, code: string) => void;
}

/** The dock beside the stage: stack tabs, the highlighted primary block and its copy buttons. */
export function InstallDock({ guides, guide, open, copyKey, onToggle, onSelectGuide, onCopy }: InstallDockProps) {
  const [primary, ...alternates] = guide.blocks;
  const primaryKey = copyKeyFor(guide.id, 0);
  return (
    <aside className={open ? "install-dock is-open" : "install-dock"}>
      <button type="button" className="install-dock-toggle" aria-expanded={open} onClick={onToggle}>
        {open ? "Hide panel" : "Install panel"}
      </button>
      <div className="install-dock-panel" hidden={!open} inert={!open}>
        <section className="install-dock-section">
          <p className="install-dock-heading">Stack</p>
          <div className="install-stack-tabs" role="tablist" aria-label="Install platform">
            {guides.map((entry) => (
              <button
                key={entry.id}
                type="button"
                role="tab"
                aria-selected={entry.id === guide.id}
                className={entry.id === guide.id ? "install-stack-tab is-active" : "install-stack-tab"}
                onClick={() => onSelectGuide(entry.id)}
              >
                {entry.label}
              </button>
            ))}
          </div>
        </section>
        <section className="install-dock-section install-dock-snippet">
          <div className="install-dock-snippet-head">
            <p className="install-dock-heading">Snippet</p>
            <span className="install-dock-path">{primary.filePath}</span>
          </div>
          <div className="install-dock-code">
            <CodeBlock code={primary.code} filePath={primary.filePath} />
          </div>
          <button type="button" className="install-dock-copy" onClick={() => onCopy(primaryKey, primary.code)}>
            {copyKey === primaryKey ? "Copied" : "Copy snippet"}
          </button>
          {alternates.length > 0 && (
            <details className="install-dock-alt">
              <summary>Alternate file</summary>
              {alternates.map((block, at) => {
                const key = copyKeyFor(guide.id, at + 1);
                return (
                  <div className="install-dock-alt-block" key={key}>
                    <span className="install-dock-path">{block.filePath}</span>
                    <div className="install-dock-code">
                      <CodeBlock code={block.code} filePath={block.filePath} />
                    </div>
                    <button
                      type="button"
                      className="install-dock-copy install-dock-copy-secondary"
                      onClick={() => onCopy(key, block.code)}
                    >
                      {copyKey === key ? "Copied" : "Copy"}
                    </button>
                  </div>
                );
              })}
            </details>
          )}
        </section>
      </div>
    </aside>
  );
}
