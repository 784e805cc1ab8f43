// The bridge in use: the transport, the 150 generated wrappers over it, and the
// subscription function. Tests install the fake transport with `useTransport`.
import { createServices } from '../api/generated.js';
import { events } from './events.js';

let transport = null;
let services = null;
let removeDispatch = null;
const handlers = new Map(); // event name -> Set of handlers

function dispatch(name, data) {
  const set = handlers.get(name);
  if (!set) return;
  for (const fn of [...set]) {
    try {
      fn(data);
    } catch (err) {
      // One failing handler never stops the others.
      console.error(`обработчик события ${name}:`, err);
    }
  }
}

export function useTransport(t) {
  if (removeDispatch) removeDispatch();
  transport = t;
  removeDispatch = t.onEvent(dispatch);
  // Each wrapper answers a promise that also offers cancel().
  services = createServices((id, args) => {
    const { promise, cancel } = t.call(id, args);
    promise.cancel = cancel;
    return promise;
  });
}

export function getTransport() {
  if (!transport) throw new Error('мост ядра не подключён');
  return transport;
}

export function api() {
  if (!services) throw new Error('мост ядра не подключён');
  return services;
}

// Registers `fn` for event `name` (a value of the event table); answers its removal.
export function subscribe(name, fn) {
  if (!Object.values(events).includes(name)) throw new Error(`неизвестное событие ${name}`);
  let set = handlers.get(name);
  if (!set) handlers.set(name, (set = new Set()));
  const entry = (data) => fn(data);
  set.add(entry);
  return () => set.delete(entry);
}

// Joins several removals into one.
export function removeAll(removals) {
  return () => {
    for (const off of removals.splice(0)) off();
  };
}

export { events };
