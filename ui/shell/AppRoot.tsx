// Placeholder root until the shell lands.
export function AppRoot() {
  return <main className="app-root">Morel</main>;
}
