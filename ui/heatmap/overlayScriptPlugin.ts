// Build step that turns the overlay runtime (overlayRuntime.ts and the painter modules it
// imports) into the one classic script sent into the live preview. The app, the unit tests
// and the end-to-end suites all import `virtual:morel-overlay-script`, so the text that runs in
// the page is always bundled from the very modules the in-app layer uses, never a copy.
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build, type Plugin, type Rolldown } from "vite";

export const OVERLAY_SCRIPT_MODULE = "virtual:morel-overlay-script";
const RESOLVED = `\0${OVERLAY_SCRIPT_MODULE}`;
const here = dirname(fileURLToPath(import.meta.url));
export const OVERLAY_RUNTIME_ENTRY = resolve(here, "overlayRuntime.ts");

/** The overlay script's text: one IIFE without imports, and the modules it was made from. */
export async function bundleOverlayScript(): Promise<{ code: string; modules: string[] }> {
  const result = await build({
    configFile: false,
    envFile: false,
    logLevel: "silent",
    root: here,
    publicDir: false,
    build: {
      write: false,
      emptyOutDir: false,
      copyPublicDir: false,
      minify: true,
      // Customers' pages run in the host's own engine, but the script must parse in any
      // page it is sent to; nothing newer than the painter's own syntax is needed.
      target: "es2019",
      lib: { entry: OVERLAY_RUNTIME_ENTRY, formats: ["iife"], name: "__morelOverlay", fileName: "overlay" },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]) as Rolldown.RolldownOutput[];
  const chunk = outputs.flatMap((o) => o.output).find((o): o is Rolldown.OutputChunk => o.type === "chunk");
  if (!chunk) throw new Error("the overlay runtime produced no script");
  return { code: chunk.code, modules: chunk.moduleIds.filter((id) => !id.startsWith("\0")) };
}

export function overlayScriptPlugin(): Plugin {
  return {
    name: "morel-overlay-script",
    resolveId(id) {
      return id === OVERLAY_SCRIPT_MODULE ? RESOLVED : undefined;
    },
    async load(id) {
      if (id !== RESOLVED) return undefined;
      const { code, modules } = await bundleOverlayScript();
      for (const m of modules) this.addWatchFile(m);
      return `export default ${JSON.stringify(code)};`;
    },
  };
}
