// The monitoring service: the monitors tree, monitor records, folders, pausing, manual checks,
// statistics, beat history and the imports from the API client and from captured traffic.
import { api } from '../bridge/index.js';
import { guard } from '../bridge/error.js';
import { bool, list, num, oneOf, record, text } from './normalize.js';
import { requestRecord } from './client.js';

export const STATUSES = Object.freeze(['up', 'degraded', 'pending', 'down', 'paused', 'unknown']);
const status = (v) => oneOf(v, STATUSES, 'unknown');
const ratio = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export const monitorNodeRecord = (n) => ({
  id: text(n?.id),
  kind: oneOf(n?.kind, ['folder'], 'monitor'),
  name: text(n?.name),
  path: text(n?.path),
  method: text(n?.method),
  url: text(n?.url),
  paused: bool(n?.paused),
  children: list(n?.children, monitorNodeRecord),
  // Why the file is not checked; empty for a monitor that is.
  problem: text(n?.problem),
});

export const assertionRecord = (a) => ({
  kind: text(a?.kind),
  target: text(a?.target),
  operator: text(a?.operator),
  value: text(a?.value),
});

export const monitorRecord = (m) => ({
  id: text(m?.id),
  name: text(m?.name),
  folder: text(m?.folder),
  environmentId: text(m?.environmentId),
  intervalSeconds: num(m?.intervalSeconds),
  retries: num(m?.retries),
  retryIntervalSeconds: num(m?.retryIntervalSeconds),
  slowMs: num(m?.slowMs),
  certificateDays: num(m?.certificateDays),
  assertions: list(m?.assertions, assertionRecord),
  paused: bool(m?.paused),
  request: requestRecord(m?.request ?? {}),
});

export const beatRecord = (b) => ({
  id: num(b?.id),
  monitorId: text(b?.monitorId),
  at: text(b?.at),
  status: status(b?.status),
  statusCode: num(b?.statusCode),
  totalMs: num(b?.totalMs),
  dnsMs: num(b?.dnsMs),
  connectMs: num(b?.connectMs),
  tlsMs: num(b?.tlsMs),
  ttfbMs: num(b?.ttfbMs),
  message: text(b?.message),
  exchangeId: text(b?.exchangeId),
  manual: bool(b?.manual),
});

export const monitorStateRecord = (s) => ({
  id: text(s?.id),
  status: status(s?.status),
  since: text(s?.since),
  message: text(s?.message),
  checking: bool(s?.checking),
  checkedAt: text(s?.checkedAt),
  nextAt: text(s?.nextAt),
});

// An object of numbers by monitor identifier; entries without a number are dropped.
function numbersById(v) {
  const out = {};
  if (!v || typeof v !== 'object') return out;
  for (const [id, x] of Object.entries(v)) if (typeof x === 'number' && Number.isFinite(x)) out[id] = x;
  return out;
}

function beatsById(v) {
  const out = {};
  if (!v || typeof v !== 'object') return out;
  for (const [id, beats] of Object.entries(v)) out[id] = list(beats, beatRecord);
  return out;
}

export const overviewRecord = (o) => ({
  states: list(o?.states, monitorStateRecord),
  recent: beatsById(o?.recent),
  uptime: numbersById(o?.uptime),
  latency: numbersById(o?.latency),
});

export const pointRecord = (p) => ({
  at: text(p?.at),
  checks: num(p?.checks),
  down: num(p?.down),
  averageMs: num(p?.averageMs),
  maximumMs: num(p?.maximumMs),
  dnsMs: num(p?.dnsMs),
  connectMs: num(p?.connectMs),
  tlsMs: num(p?.tlsMs),
  waitingMs: num(p?.waitingMs),
  transferMs: num(p?.transferMs),
});

export const incidentRecord = (i) => ({
  id: text(i?.id),
  startedAt: text(i?.startedAt),
  endedAt: text(i?.endedAt),
  durationMs: num(i?.durationMs),
  message: text(i?.message),
  statusCode: num(i?.statusCode),
  exchangeId: text(i?.exchangeId),
});

export const statsRecord = (s) => ({
  uptimeDay: ratio(s?.uptimeDay),
  uptimeWeek: ratio(s?.uptimeWeek),
  uptimeMonth: ratio(s?.uptimeMonth),
  uptimeYear: ratio(s?.uptimeYear),
  averageMs: num(s?.averageMs),
  p95Ms: num(s?.p95Ms),
  samples: num(s?.samples),
  series: list(s?.series, pointRecord),
  incidents: list(s?.incidents, incidentRecord),
});

export const updateRecord = (u) => ({
  workspaceId: text(u?.workspaceId),
  beats: list(u?.beats, beatRecord),
  states: list(u?.states, monitorStateRecord),
});

const s = () => api().MonitoringService;
const nothing = () => undefined;
const monitor = (v) => monitorRecord(v ?? {});
const beats = (v) => list(v, beatRecord);

export const monitoring = {
  tree: () => guard('Чтение мониторов', () => s().Tree(), (v) => list(v, monitorNodeRecord)),
  overview: (limit) =>
    guard('Чтение состояния мониторинга', () => s().Overview(limit), (v) => overviewRecord(v ?? {})),
  get: (id) => guard('Чтение монитора', () => s().Get(id), monitor),
  draft: () => guard('Новый монитор', () => s().Draft(), monitor),
  save: (folder, m) => guard('Сохранение монитора', () => s().Save(folder, monitorRecord(m)), monitor),
  remove: (id) => guard('Удаление монитора', () => s().Delete(id), nothing),
  move: (id, folder) => guard('Перенос монитора', () => s().Move(id, folder), nothing),
  createFolder: (parent, name) =>
    guard('Создание папки', () => s().CreateFolder(parent, name), text),
  renameFolder: (path, name) =>
    guard('Переименование папки', () => s().RenameFolder(path, name), text),
  moveFolder: (path, parent) => guard('Перенос папки', () => s().MoveFolder(path, parent), text),
  removeFolder: (path) => guard('Удаление папки', () => s().DeleteFolder(path), nothing),
  setPaused: (ids, paused) => guard('Пауза мониторов', () => s().SetPaused(ids, paused), nothing),
  setFolderPaused: (path, paused) =>
    guard('Пауза папки', () => s().SetFolderPaused(path, paused), nothing),
  checkNow: (ids) => guard('Проверка мониторов', () => s().CheckNow(ids), beats),
  checkFolder: (path) => guard('Проверка папки', () => s().CheckFolder(path), beats),
  stats: (id, range) => guard('Статистика монитора', () => s().Stats(id, range), (v) => statsRecord(v ?? {})),
  beats: (id, before, limit) => guard('История проверок', () => s().Beats(id, before, limit), beats),
  fromCollection: (requestId) =>
    guard('Мониторинг запроса', () => s().FromCollection(requestId, ''), monitor),
  fromRequest: (request) =>
    guard('Мониторинг запроса', () => s().FromRequest(requestRecord(request), ''), monitor),
  fromExchange: (exchangeId) =>
    guard('Мониторинг запроса из трафика', () => s().FromExchange(exchangeId, ''), monitor),
  fromCollectionFolder: (path) =>
    guard('Мониторинг папки', () => s().FromCollectionFolder(path), (v) => ({
      folder: text(v?.folder),
      created: num(v?.created),
    })),
};
