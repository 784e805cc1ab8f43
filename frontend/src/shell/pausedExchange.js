// The paused-exchange dialog's logic: the editor filled from a pause, the countdown and the
// three decisions sent back.
import { parseRfc3339 } from '../kit/time.js';
import { METHODS } from '../shared/http.js';

// Editor state of one pause; header rows in the key-value editor's shape.
export function editorFrom(p) {
  return {
    method: p.method,
    url: p.url,
    status: String(p.statusCode),
    headers: p.headers.map((h) => ({ key: h.name, value: h.value, enabled: true })),
    body: p.body,
  };
}

// The nine methods, plus the pause's own when it is another.
export function methodChoices(current) {
  const all = METHODS.includes(current) || current === '' ? [...METHODS] : [...METHODS, current];
  return all.map((m) => ({ value: m, label: m }));
}

// Minutes and two-digit seconds left until the deadline, never below 0:00.
export function remaining(deadline, now) {
  const end = parseRfc3339(deadline);
  const left = end === null ? 0 : Math.max(0, Math.round((end - now) / 1000));
  return `${Math.floor(left / 60)}:${String(left % 60).padStart(2, '0')}`;
}

const ownHeaders = (p) => p.headers.map((h) => ({ name: h.name, value: h.value }));

export const abortDecision = () => ({
  abort: true,
  method: '',
  url: '',
  statusCode: 0,
  headers: [],
  body: '',
  bodyChanged: false,
});

export const unchangedDecision = (p) => ({
  abort: false,
  method: p.method,
  url: p.url,
  statusCode: p.statusCode,
  headers: ownHeaders(p),
  body: '',
  bodyChanged: false,
});

export function editedDecision(p, edit) {
  const status = Number.parseInt(String(edit.status).trim(), 10);
  return {
    abort: false,
    method: edit.method,
    url: edit.url.trim(),
    statusCode: Number.isFinite(status) && status !== 0 ? status : p.statusCode,
    headers: edit.headers
      .filter((r) => r.enabled && r.key.trim() !== '')
      .map((r) => ({ name: r.key.trim(), value: r.value })),
    body: edit.body,
    bodyChanged: p.bodyEditable && edit.body !== p.body,
  };
}
