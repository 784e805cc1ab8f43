// Polling with a bound, for what the page or the harness reports without an event.
// Generous: a loaded machine (CI may have two processors) is slow, never wrong.
export const LIMIT_MS = 90000;

// Waits until `check` answers true (it may be async), failing with `what` after the limit
// (`limit` ms when given, for what takes long by its nature).
export async function until(check, what, limit = LIMIT_MS) {
  const end = Date.now() + limit;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Whether a save button tells that its save has ended with nothing left to save: it is
// disabled while the save runs too, and busy (aria-busy) until the save has answered.
export async function savedBy(button) {
  return (await button.isDisabled()) && (await button.getAttribute('aria-busy')) === null;
}
