import type { JourneyStep } from "./installRules";

export function InstallJourney({ steps }: { steps: JourneyStep[] }) {
  return (
    <ol className="install-journey" aria-label="Install progress">
      {steps.map((step) => (
        <li
          key={step.id}
          className={["install-journey-step", step.done && "is-done", step.active && "is-active"].filter(Boolean).join(" ")}
        >
          <span className="install-journey-dot" aria-hidden="true" />
          <span className="install-journey-label">{step.label}</span>
        </li>
      ))}
    </ol>
  );
}
