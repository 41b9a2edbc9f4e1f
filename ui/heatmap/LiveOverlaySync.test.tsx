import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { HostBridge } from "../preview/hostBridge";
import { aggregateHeatmap } from "./aggregate";
import { LiveOverlaySync, type OverlayPreviewMode } from "./LiveOverlaySync";
import { overlayScript } from "./overlayScript";
import type { HeatmapLayer } from "./painter";
import { click } from "./testEvents";

/** A host bridge whose answers the test releases one by one. */
function fakeHost() {
  const sent: { script: string; answer: (ok: boolean) => void }[] = [];
  const host: HostBridge = {
    windowLabel: "main",
    webviewLabel: "main",
    invoke: (command, args) => {
      expect(command).toBe("preview_eval");
      return new Promise((resolve, reject) => {
        sent.push({ script: String(args?.script), answer: (ok) => (ok ? resolve(null) : reject(new Error("no preview"))) });
      });
    },
  };
  window.__morelHost = host;
  const kinds = () => sent.map((s) => (s.script === overlayScript ? "script" : s.script.startsWith("window.__morelRenderHeatmap && ") ? `render ${JSON.parse(s.script.slice(s.script.indexOf("(") + 1, -2)).layer}` : "?"));
  return { sent, kinds };
}

afterEach(() => {
  delete window.__morelHost;
});

const result = aggregateHeatmap([click(0.5, 0.5)]);
const view = (mode: OverlayPreviewMode, layer: HeatmapLayer = "both", r: ReturnType<typeof aggregateHeatmap> | null = result) => <LiveOverlaySync mode={mode} layer={layer} heatmapResult={r} />;
const settle = () => act(async () => {});

describe("LiveOverlaySync", () => {
  it("sends the script as soon as the preview is live, before any heatmap is ready", async () => {
    const host = fakeHost();
    const { rerender } = render(view("live", "both", null));
    expect(host.kinds()).toEqual(["script"]);
    rerender(view("live", "clicks", null));
    await settle();
    expect(host.kinds()).toEqual(["script"]);
  });

  it("sends the script, waits for it, then the render call", async () => {
    const host = fakeHost();
    render(view("live"));
    // The early send, then the round's own.
    expect(host.kinds()).toEqual(["script", "script"]);
    host.sent[1].answer(true);
    await settle();
    expect(host.kinds()).toEqual(["script", "script", "render both"]);
    expect(host.sent[2].script).toContain('"scrollDepthPercent":0');
  });

  it("still sends the render call when the script's send fails, and reports nothing", async () => {
    const host = fakeHost();
    render(view("live"));
    host.sent[0].answer(false);
    host.sent[1].answer(false);
    await settle();
    expect(host.kinds()).toEqual(["script", "script", "render both"]);
    host.sent[2].answer(false);
    await settle();
  });

  it("drops a round's render call when the layer, result or mode changes meanwhile", async () => {
    const host = fakeHost();
    const { rerender } = render(view("live"));
    rerender(view("live", "clicks"));
    expect(host.kinds()).toEqual(["script", "script", "script"]);
    host.sent[1].answer(true);
    host.sent[2].answer(true);
    await settle();
    expect(host.kinds()).toEqual(["script", "script", "script", "render clicks"]);

    rerender(view("live", "clicks", aggregateHeatmap([])));
    rerender(view("blocked", "clicks", aggregateHeatmap([])));
    host.sent[4].answer(true);
    await settle();
    expect(host.kinds()).toEqual(["script", "script", "script", "render clicks", "script"]);
  });

  it("drops the render call when the view closes", async () => {
    const host = fakeHost();
    const { unmount } = render(view("live"));
    unmount();
    host.sent[1].answer(true);
    await settle();
    expect(host.kinds()).toEqual(["script", "script"]);
  });

  it.each(["loading", "iframe", "blocked"] as const)("sends nothing in mode %s", async (mode) => {
    const host = fakeHost();
    render(view(mode));
    await settle();
    expect(host.sent).toEqual([]);
  });

  it("sends nothing outside the host", async () => {
    expect(() => render(view("live"))).not.toThrow();
    await settle();
  });
});
