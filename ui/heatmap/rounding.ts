/**
 * Nearest integer with halves going upwards: 2.5 → 3, −2.5 → −2. Every displayed
 * percentage and count in the heatmap goes through here so that the app, the painter and
 * the overlay script agree on the same numbers. (`Math.round` already has exactly this
 * tie rule; a hand-written `floor(x + 0.5)` would not, since 0.49999999999999994 + 0.5
 * rounds up to 1 in double precision.)
 */
export function roundHalfUp(value: number): number {
  return Math.round(value);
}
