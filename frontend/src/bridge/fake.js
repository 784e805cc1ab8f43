// The in-memory adapter for unit tests: handlers keyed by "Service.Method", events emitted
// by the test, and a record of every call, title and clipboard write.
import { methodIds } from '../api/generated.js';
import { CANCELLED_MESSAGE } from './transport.js';

const names = new Map(Object.entries(methodIds).map(([name, id]) => [id, name]));

export function createFakeTransport(handlers = {}) {
  const listeners = new Set();
  const fake = {
    handlers: { ...handlers },
    calls: [],
    titles: [],
    clipboard: [],
    cancelled: [],
    emit(name, data = null) {
      for (const fn of [...listeners]) fn(name, data);
    },
    call(id, args) {
      const name = names.get(id) ?? String(id);
      fake.calls.push({ name, args });
      let settled = false;
      let rejectNow;
      const promise = new Promise((resolve, reject) => {
        rejectNow = reject;
        const handler = fake.handlers[name];
        if (!handler) {
          reject(new Error(`no fake handler for ${name}`));
          return;
        }
        Promise.resolve()
          .then(() => handler(...(args ?? [])))
          .then(
            (v) => {
              if (!settled) resolve(v === undefined ? null : v);
            },
            (e) => {
              if (!settled) reject(e instanceof Error ? e : new Error(String(e ?? '')));
            },
          );
      });
      return {
        promise,
        cancel() {
          if (settled) return;
          settled = true;
          fake.cancelled.push(name);
          rejectNow(new Error(CANCELLED_MESSAGE));
        },
      };
    },
    onEvent(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    async setWindowTitle(text) {
      fake.titles.push(text);
      return null;
    },
    async copyText(text) {
      fake.clipboard.push(text);
      return null;
    },
    // Uploaded bodies by key; an upload waits for `uploadGate` (a promise) when a test sets it.
    uploads: new Map(),
    uploadGate: null,
    upload(text) {
      const key = `upload-${fake.uploads.size + 1}`;
      let cancelled = false;
      let rejectNow;
      const promise = new Promise((resolve, reject) => {
        rejectNow = reject;
        Promise.resolve(fake.uploadGate).then(() => {
          if (cancelled) return;
          fake.uploads.set(key, text);
          resolve(key);
        });
      });
      return {
        promise,
        cancel() {
          if (cancelled) return;
          cancelled = true;
          fake.cancelled.push('upload');
          rejectNow(new Error(CANCELLED_MESSAGE));
        },
      };
    },
    // Calls of one method, for assertions.
    callsOf(name) {
      return fake.calls.filter((c) => c.name === name);
    },
  };
  return fake;
}
