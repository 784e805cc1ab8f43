// The rule editor's field rules, kept apart from the component so they can be tested alone.

export const isApple = (agent = globalThis.navigator?.userAgent ?? '') =>
  /Mac|iPhone|iPad|iPod/.test(agent);

export const saveTooltip = (agent) => `Сохранить · ${isApple(agent) ? '⌘' : 'Ctrl+'}S`;

// Ctrl+S, or ⌘+S on Apple systems, by the key's place so that any keyboard layout works.
export const isSaveKey = (e) =>
  (e.ctrlKey || e.metaKey) && !e.altKey && (e.code === 'KeyS' || e.key?.toLowerCase() === 's');

export const STATUS_SUGGESTIONS = [200, 201, 204, 400, 401, 403, 404, 409, 422, 429, 500, 502, 503];

// A status that is not a number becomes 0, which the back end saves as 200.
export function statusFrom(value) {
  const n = Number.parseInt(String(value), 10);
  return Number.isFinite(n) ? n : 0;
}

// A delay that is not a number or negative becomes 0.
export function delayFrom(value) {
  const n = Number.parseInt(String(value), 10);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

// Header rows of the key-value editor and the headers they stand for: rows switched on with
// a name, in order.
export const rowsFrom = (headers) => headers.map((h) => ({ key: h.name, value: h.value, enabled: true }));
export const headersOf = (rows) =>
  rows.filter((r) => r.enabled && r.key.trim() !== '').map((r) => ({ name: r.key, value: r.value }));
