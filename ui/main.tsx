window.__morelHost?.invoke("host_ready", { at: performance.timeOrigin + performance.now() }).catch(() => {}); // start-up measurement
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./shell/AppRoot";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
}
