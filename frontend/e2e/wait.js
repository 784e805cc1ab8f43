// Polling with a bound, for what the page or the harness reports without an event.
export const LIMIT_MS = 30000;

// Waits until `check` answers true (it may be async), failing with `what` after the limit.
export async function until(check, what) {
  const end = Date.now() + LIMIT_MS;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
