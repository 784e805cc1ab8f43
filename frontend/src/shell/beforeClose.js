// What must happen before the window closes (saving pending edits). The desktop shell calls
// window.__vantrell.beforeClose() when the window is about to close or the program is told to
// quit (SIGTERM, SIGINT, SIGHUP) and waits, for a bounded time, for the promise it answers.
const hooks = new Set();

export function onBeforeClose(hook) {
  hooks.add(hook);
  return () => hooks.delete(hook);
}

// Runs every hook; a failing one does not stop the others.
export async function runBeforeClose() {
  await Promise.allSettled([...hooks].map((h) => Promise.resolve().then(h)));
}

export function installBeforeClose(win = window) {
  win.__vantrell = win.__vantrell ?? {};
  win.__vantrell.beforeClose = runBeforeClose;
}
