import { api } from '../bridge/index.js';
import { guard } from '../bridge/error.js';
import { bool, num, record, text, texts } from './normalize.js';

export const STATUSES = [
  'disabled',
  'idle',
  'checking',
  'current',
  'available',
  'failed',
  'downloading',
  'ready',
  'installing',
];

export const updateRelease = (r) => ({
  version: text(r.version),
  notes: text(r.notes),
  publishedAt: text(r.publishedAt),
  size: num(r.size),
  required: bool(r.required),
  skipped: bool(r.skipped),
});

export const updateOutcome = (o) => ({
  kind: o.kind === 'installed' ? 'installed' : 'rolled-back',
  from: text(o.from),
  version: text(o.version),
});

// The update state, copied field by field; an unknown status reads as "idle".
export const updateState = (s) => ({
  status: STATUSES.includes(s.status) ? s.status : 'idle',
  current: text(s.current),
  release: record(s.release, updateRelease),
  downloaded: num(s.downloaded),
  total: num(s.total),
  checkedAt: typeof s.checkedAt === 'string' && s.checkedAt !== '' ? s.checkedAt : null,
  error: text(s.error),
  installable: bool(s.installable),
  installProblem: text(s.installProblem),
  outcome: record(s.outcome, updateOutcome),
});

const s = () => api().UpdateService;
const state = (v) => record(v, updateState);
const nothing = () => undefined;

export const updates = {
  state: () => guard('Состояние обновлений', () => s().State(), state),
  check: () => guard('Проверка обновлений', () => s().Check(), state),
  download: () => guard('Скачивание обновления', () => s().Download(), state),
  install: () => guard('Установка обновления', () => s().Install(), nothing),
  skip: () => guard('Пропуск версии', () => s().Skip(), state),
  dismissOutcome: () => guard('Скрытие итога обновления', () => s().DismissOutcome(), nothing),
  activity: () => guard('Проверка активной работы', () => s().Activity(), texts),
};
