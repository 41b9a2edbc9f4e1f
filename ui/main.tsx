import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./shell/AppRoot";

const root = document.getElementById("root");
if (root) {
  // Rendered at once rather than on the scheduler's next task: the shell is the first screen.
  flushSync(() =>
    createRoot(root).render(
      <StrictMode>
        <AppRoot />
      </StrictMode>,
    ),
  );
}
// Start-up measurement (the host's --print-ready): the first screen is in the document.
window.__morelHost?.invoke("host_ready", { at: performance.timeOrigin + performance.now() }).catch(() => {});
