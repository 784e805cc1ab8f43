// The monitor editor's choices and the rules its fields follow.
import { formatSeconds } from './monitorFormats.js';

export const DEFAULT_TIMEOUT_MS = 30000;
export const INTERVALS = Object.freeze([20, 30, 60, 120, 300, 600, 900, 1800, 3600]);
export const RETRY_INTERVALS = Object.freeze([20, 30, 60, 120, 300]);
export const RETRIES = Object.freeze([
  { value: '0', label: 'Без повторов' },
  { value: '1', label: '1' },
  { value: '2', label: '2' },
  { value: '3', label: '3' },
  { value: '5', label: '5' },
]);

export const KINDS = Object.freeze([
  { value: 'status', label: 'Код ответа' },
  { value: 'json', label: 'Значение JSON' },
  { value: 'body', label: 'Тело' },
  { value: 'header', label: 'Заголовок' },
]);

export const OPERATOR_LABELS = Object.freeze({
  equals: 'равно',
  notEquals: 'не равно',
  contains: 'содержит',
  notContains: 'не содержит',
  exists: 'есть',
  notExists: 'нет',
  greater: 'больше',
  less: 'меньше',
});

export const OPERATORS = Object.freeze({
  status: [],
  json: ['equals', 'notEquals', 'contains', 'exists', 'notExists', 'greater', 'less'],
  body: ['contains', 'notContains', 'equals'],
  header: ['exists', 'notExists', 'equals', 'contains'],
});

export const operatorOptions = (kind) =>
  (OPERATORS[kind] ?? []).map((op) => ({ value: op, label: OPERATOR_LABELS[op] }));

export const hasTarget = (kind) => kind === 'json' || kind === 'header';
export const hasOperator = (kind) => kind !== 'status';
export const hasValue = (a) => a.operator !== 'exists' && a.operator !== 'notExists';
export const targetPlaceholder = (kind) => (kind === 'json' ? 'data.status' : 'Content-Type');
export const valuePlaceholder = (kind) =>
  kind === 'status' ? '200-299, 304' : kind === 'json' ? 'ok' : 'Текст';

// An assertion after its kind changed: the kind's first operator, no target, and the
// status range for a status test.
export const withKind = (kind) => ({
  kind,
  target: '',
  operator: OPERATORS[kind]?.[0] ?? '',
  value: kind === 'status' ? '200-299' : '',
});
export const newAssertion = () => ({ kind: 'json', target: '', operator: 'equals', value: '' });

// A schedule choice: the fixed values plus the current one, sorted, in the seconds format.
export function secondsOptions(values, current) {
  const all = new Set(values);
  if (Number.isFinite(current) && current > 0) all.add(current);
  return [...all].sort((a, b) => a - b).map((s) => ({ value: String(s), label: formatSeconds(s) }));
}

export function retryOptions(current) {
  if (RETRIES.some((r) => Number(r.value) === current) || !(current > 0)) return RETRIES;
  return [...RETRIES, { value: String(current), label: String(current) }].sort(
    (a, b) => Number(a.value) - Number(b.value),
  );
}

const positive = (raw) => {
  const n = Number(raw);
  return String(raw).trim() !== '' && Number.isFinite(n) && n > 0 ? Math.round(n) : null;
};
// The time-out field: a positive number rounded, anything else the default.
export const timeoutField = (raw) => positive(raw) ?? DEFAULT_TIMEOUT_MS;
// The remark fields: a positive number rounded, anything else 0 (the test is off).
export const remarkField = (raw) => positive(raw) ?? 0;

// The first problem that keeps the monitor from being saved, or ''.
export function editorProblem(m) {
  if (m.name.trim() === '') return 'У монитора должно быть имя';
  if (m.request.url.trim() === '') return 'Укажите адрес запроса';
  return '';
}

// The name the monitor form's unsaved edits are kept under in browser storage.
export const MONITOR_DRAFT = 'monitor-editor';
