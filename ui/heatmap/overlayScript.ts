// The program sent into the live preview's page: the overlay runtime (overlayRuntime.ts)
// bundled at build time by overlayScriptPlugin.ts into one classic script with no imports.
// Running it twice is harmless: it installs itself once per page.
import script from "virtual:morel-overlay-script";

/** The fixed overlay program. */
export const overlayScript: string = script;
