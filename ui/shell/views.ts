// The five main views in sidebar order. `requiresSite` only governs whether the sidebar
// button is enabled; the root shows any active view and each view handles "no site" itself.

export type ViewId = "install" | "heatmap" | "sites" | "events" | "settings";

export interface ViewDefinition {
  id: ViewId;
  label: string;
  requiresSite: boolean;
}

export const VIEW_DEFINITIONS: readonly ViewDefinition[] = [
  { id: "install", label: "Install", requiresSite: true },
  { id: "heatmap", label: "Heatmap", requiresSite: true },
  { id: "sites", label: "Sites", requiresSite: false },
  { id: "events", label: "Events", requiresSite: true },
  { id: "settings", label: "Settings", requiresSite: false },
];
