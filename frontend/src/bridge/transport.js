// The page's side of the bridge. One interface over three adapters (the desktop's WebKit
// message handler, a WebSocket to the page's own host for the test harness, and an
// in-memory fake for unit tests):
//   call(id, args) -> { promise, cancel }
//   onEvent(fn(name, data)) -> remove
//   setWindowTitle(text) -> promise
//   copyText(text) -> promise
//   upload(text) -> { promise of a key, cancel }   (the desktop and the harness)
// Messages are JSON objects: {"t":"call","c","m","a"}, {"t":"cancel","c"},
// {"t":"title","c","text"}, {"t":"clipboard","c","text"}; answers {"t":"reply","c","ok",
// "result"|"error"} and events {"t":"event","name","data"}.

export const CANCELLED_MESSAGE = 'call cancelled';

// A request body this long or longer goes to the back end as an upload beside the call that
// names it: inside the call's JSON text it would cost the page seconds at tens of megabytes.
export const UPLOAD_FROM = 64 * 1024;

// Uploads `text` (as UTF-8) to the page's own origin, "POST /upload"; answers the key that a
// call then names. Both the desktop's scheme and the harness's server take it.
export function uploadBody(text, fetchImpl = (...a) => fetch(...a)) {
  const abort = new AbortController();
  const promise = (async () => {
    let res;
    try {
      res = await fetchImpl(`/upload?chars=${text.length}`, {
        method: 'POST',
        body: text,
        headers: { 'Content-Type': 'text/plain; charset=utf-8' },
        credentials: 'same-origin',
        cache: 'no-store',
        signal: abort.signal,
      });
    } catch (err) {
      if (abort.signal.aborted) throw new Error(CANCELLED_MESSAGE);
      throw new Error(`не удалось передать тело запроса ядру приложения: ${err?.message ?? err}`);
    }
    if (!res.ok) {
      const why = (await res.text().catch(() => '')).trim();
      throw new Error(why || `не удалось передать тело запроса ядру приложения (${res.status})`);
    }
    const answer = await res.json().catch(() => null);
    if (typeof answer?.key !== 'string' || answer.key === '') {
      throw new Error('ядро приложения не назвало ключ переданного тела запроса');
    }
    return answer.key;
  })();
  return { promise, cancel: () => abort.abort() };
}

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
