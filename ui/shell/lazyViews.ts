// The views and the onboarding, each loaded when the shell first shows it. The first screen is
// the shell alone, so the interface's first script does not wait for the views' code, for the
// backend client library behind their data, or for the heatmap engine.
import { lazy, type ComponentType } from "react";

function lazyComponent<P extends object>(load: () => Promise<ComponentType<P>>) {
  return lazy(async () => ({ default: await load() }));
}

export const InstallView = lazyComponent(() => import("../install/InstallView").then((m) => m.InstallView));
export const OnboardingWelcome = lazyComponent(() => import("../install/OnboardingWelcome").then((m) => m.OnboardingWelcome));
export const HeatmapView = lazyComponent(() => import("../heatmap/HeatmapView").then((m) => m.HeatmapView));
export const SitesView = lazyComponent(() => import("../sites/SitesView").then((m) => m.SitesView));
export const EventsView = lazyComponent(() => import("../events/EventsView").then((m) => m.EventsView));
export const SettingsView = lazyComponent(() => import("./SettingsView").then((m) => m.SettingsView));
