// A stand-in for the desktop host's bridge: it keeps child web views by label the way the
// host does (a second create under a taken label is refused), records every call, and lets a
// test hold any command's answer to play out late replies.

export interface HostCall {
  command: string;
  args: Record<string, unknown>;
}

interface Held {
  command: string;
  release: () => void;
}

export interface FakeHost {
  calls: HostCall[];
  /** Labels of the child web views that exist now. */
  views: string[];
  /** Commands whose answers wait until `release` is called. */
  hold(command: string): void;
  /** Lets the oldest held answer of `command` go. */
  release(command: string): Promise<void>;
  /** Answers `command` with this error text from now on. */
  fail(command: string, error: unknown): void;
  /** What `preview_get_page_state` answers (an error while null). */
  pageState: Record<string, unknown> | null;
  commands(name: string): HostCall[];
  uninstall(): void;
}

export function installFakeHost(): FakeHost {
  const calls: HostCall[] = [];
  const views: string[] = [];
  const holding = new Set<string>();
  const held: Held[] = [];
  const failures = new Map<string, unknown>();

  const answer = (command: string, args: Record<string, unknown>): unknown => {
    if (failures.has(command)) throw failures.get(command);
    switch (command) {
      case "webview_list":
        return [{ label: "main", windowLabel: "main" }, ...views.map((label) => ({ label, windowLabel: "main" }))];
      case "webview_create": {
        const label = String(args.label);
        if (views.includes(label)) throw new Error(`a web view with label ${label} already exists`);
        views.push(label);
        return null;
      }
      case "webview_close": {
        const at = views.indexOf(String(args.label));
        if (at >= 0) views.splice(at, 1);
        return null;
      }
      case "preview_get_page_state":
        if (!fake.pageState) throw new Error("no page is loaded in the preview");
        return fake.pageState;
      default:
        return null;
    }
  };

  const fake: FakeHost = {
    calls,
    views,
    pageState: null,
    hold: (command) => holding.add(command),
    async release(command) {
      const at = held.findIndex((h) => h.command === command);
      if (at < 0) throw new Error(`no held ${command}`);
      held.splice(at, 1)[0].release();
      await Promise.resolve();
    },
    fail: (command, error) => failures.set(command, error),
    commands: (name) => calls.filter((call) => call.command === name),
    uninstall: () => {
      delete window.__morelHost;
    },
  };

  window.__morelHost = Object.freeze({
    windowLabel: "main",
    webviewLabel: "main",
    invoke(command: string, args: Record<string, unknown> = {}) {
      calls.push({ command, args });
      const run = () => Promise.resolve().then(() => answer(command, args));
      if (!holding.has(command)) return run();
      // The host acts when it answers: a held create takes effect only once released.
      return new Promise((resolve, reject) => {
        held.push({ command, release: () => run().then(resolve, reject) });
      });
    },
  });
  return fake;
}
