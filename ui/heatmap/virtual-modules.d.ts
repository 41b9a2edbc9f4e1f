// Modules made at build time by plugins of vite.config.ts and vitest.config.ts.
declare module "virtual:morel-overlay-script" {
  /** The overlay runtime bundled into one classic script (overlayScriptPlugin.ts). */
  const script: string;
  export default script;
}
