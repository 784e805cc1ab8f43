// The page's side of the bridge. One interface over three adapters (the desktop's WebKit
// message handler, a WebSocket to the page's own host for the test harness, and an
// in-memory fake for unit tests):
//   call(id, args) -> { promise, cancel }
//   onEvent(fn(name, data)) -> remove
//   setWindowTitle(text) -> promise
//   copyText(text) -> promise
// Messages are JSON objects: {"t":"call","c","m","a"}, {"t":"cancel","c"},
// {"t":"title","c","text"}, {"t":"clipboard","c","text"}; answers {"t":"reply","c","ok",
// "result"|"error"} and events {"t":"event","name","data"}.

export const CANCELLED_MESSAGE = 'call cancelled';

// The common part: keys, pending calls, replies and events over a `post(text)` function.
// `post` may return a promise of the reply text (WebKit's reply channel) or nothing (the
// reply then comes through `receive`).
export function createChannel(post) {
  let next = 1;
  const pending = new Map();
  const listeners = new Set();

  function settle(message) {
    const entry = pending.get(message.c);
    if (!entry) return; // cancelled or unknown: dropped
    pending.delete(message.c);
    if (message.ok) entry.resolve(message.result ?? null);
    else entry.reject(new Error(typeof message.error === 'string' ? message.error : ''));
  }

  function receive(text) {
    let message;
    try {
      message = typeof text === 'string' ? JSON.parse(text) : text;
    } catch {
      return;
    }
    if (!message || typeof message !== 'object') return;
    if (message.t === 'reply') settle(message);
    else if (message.t === 'event') {
      for (const fn of [...listeners]) fn(String(message.name ?? ''), message.data ?? null);
    }
  }

  function send(message) {
    const c = next++;
    const promise = new Promise((resolve, reject) => {
      pending.set(c, { resolve, reject });
    });
    let answer;
    try {
      answer = post(JSON.stringify({ ...message, c }));
    } catch (err) {
      pending.delete(c);
      return { c, promise: Promise.reject(err) };
    }
    if (answer && typeof answer.then === 'function') {
      answer.then(
        (text) => receive(text),
        (err) => {
          const entry = pending.get(c);
          if (!entry) return;
          pending.delete(c);
          entry.reject(err instanceof Error ? err : new Error(String(err ?? '')));
        },
      );
    }
    return { c, promise };
  }

  return {
    receive,
    // Rejects every waiting call, e.g. when the connection is gone.
    failAll(text) {
      for (const [c, entry] of pending) {
        pending.delete(c);
        entry.reject(new Error(text));
      }
    },
    transport: {
      call(id, args) {
        const { c, promise } = send({ t: 'call', m: id, a: args ?? [] });
        return {
          promise,
          cancel() {
            const entry = pending.get(c);
            if (!entry) return;
            pending.delete(c);
            try {
              post(JSON.stringify({ t: 'cancel', c }));
            } catch {
              // the call is given up either way
            }
            entry.reject(new Error(CANCELLED_MESSAGE));
          },
        };
      },
      onEvent(fn) {
        listeners.add(fn);
        return () => listeners.delete(fn);
      },
      setWindowTitle(text) {
        return send({ t: 'title', text: String(text) }).promise;
      },
      copyText(text) {
        return send({ t: 'clipboard', text: String(text) }).promise;
      },
    },
  };
}
