import { api } from '../bridge/index.js';
import { guard } from '../bridge/error.js';
import { bool, list, num, oneOf, record, text, texts } from './normalize.js';

export const storageRecord = (s) => ({
  databaseBytes: num(s.databaseBytes),
  bodiesBytes: num(s.bodiesBytes),
  exchanges: num(s.exchanges),
});

export const queryRecord = (q = {}) => ({
  search: text(q.search),
  methods: texts(q.methods),
  statusClasses: texts(q.statusClasses),
  host: text(q.host),
  pathPrefix: text(q.pathPrefix),
  beforeSequence: num(q.beforeSequence),
  limit: q.limit === undefined ? 200 : num(q.limit),
});

const streamRecord = (s) => ({
  messagesIn: num(s.messagesIn),
  messagesOut: num(s.messagesOut),
  bytesIn: num(s.bytesIn),
  bytesOut: num(s.bytesOut),
  dropped: num(s.dropped),
  durationMs: num(s.durationMs),
});

export const summaryRecord = (s) => ({
  id: text(s.id),
  sequence: num(s.sequence),
  scheme: oneOf(s.scheme, ['https'], 'http'),
  state: text(s.state),
  method: text(s.method),
  host: text(s.host),
  path: text(s.path),
  statusCode: num(s.statusCode),
  statusText: text(s.statusText),
  statusClass: text(s.statusClass),
  requestSize: num(s.requestSize),
  responseSize: num(s.responseSize),
  responseKind: text(s.responseKind),
  failureMessage: text(s.failureMessage),
  clientAddress: text(s.clientAddress),
  startedAt: text(s.startedAt),
  durationMs: num(s.durationMs),
  mockId: text(s.mockId),
  mockName: text(s.mockName),
  intervention: oneOf(s.intervention, ['paused', 'aborted'], ''),
  stream: record(s.stream, streamRecord),
});

export const bodyRecord = (b) => ({
  kind: text(b?.kind),
  mediaType: text(b?.mediaType),
  size: num(b?.size),
  text: text(b?.text),
  base64: text(b?.base64),
  truncated: bool(b?.truncated),
  preview: bool(b?.preview),
  problem: text(b?.problem),
  // why the bytes are shown as recorded although the body names a compression
  undecoded: text(b?.undecoded),
});

const headerRecord = (h) => ({ name: text(h?.name), value: text(h?.value) });

export const detailRecord = (d) => ({
  summary: summaryRecord(d.summary ?? {}),
  requestProto: text(d.requestProto),
  requestHeaders: list(d.requestHeaders, headerRecord),
  requestBody: bodyRecord(d.requestBody),
  responseProto: text(d.responseProto),
  responseHeaders: list(d.responseHeaders, headerRecord),
  responseBody: bodyRecord(d.responseBody),
  failureStage: text(d.failureStage),
  failureMessage: text(d.failureMessage),
  timeToFirstByteMs: num(d.timeToFirstByteMs),
  durationMs: num(d.durationMs),
  dnsMs: num(d.dnsMs),
  connectMs: num(d.connectMs),
  tlsMs: num(d.tlsMs),
  origin: oneOf(d.origin, ['client'], 'proxy'),
});

export const endpointRecord = (e) => ({
  host: text(e.host),
  path: text(e.path),
  method: text(e.method),
  count: num(e.count),
  failures: num(e.failures),
  lastAt: text(e.lastAt),
});

export const messageRecord = (m) => ({
  sequence: num(m.sequence),
  direction: oneOf(m.direction, ['out'], 'in'),
  kind: oneOf(m.kind, ['text', 'binary', 'close', 'ping', 'pong'], 'binary'),
  size: num(m.size),
  offsetMs: num(m.offsetMs),
  body: text(m.body),
  truncated: bool(m.truncated),
});

export const pageRecord = (p) => ({ items: list(p.items, summaryRecord), total: num(p.total) });
export const messagesEventRecord = (e) => ({
  exchangeId: text(e.exchangeId),
  messages: list(e.messages, messageRecord),
});
export const prunedRecord = (e) => ({
  workspaceId: text(e.workspaceId),
  through: num(e.through),
  count: num(e.count),
});
const savedRecord = (s) => ({ path: text(s.path), bytes: num(s.bytes) });

const s = () => api().TrafficService;

// Like guard, but the answer keeps the call's cancel(), so a superseded request can be
// stopped at the back end.
function cancellable(label, start, normalize) {
  const call = start();
  const promise = guard(label, () => call, normalize);
  promise.cancel = () => call.cancel?.();
  return promise;
}

export const traffic = {
  list: (query) =>
    cancellable('Список перехваченных запросов', () => s().List(queryRecord(query)), (v) =>
      record(v, pageRecord),
    ),
  endpoints: (query) =>
    cancellable('Сводка по узлам', () => s().Endpoints(queryRecord(query)), (v) =>
      list(v, endpointRecord),
    ),
  get: (id) => cancellable('Подробности запроса', () => s().Get(id), (v) => record(v, detailRecord)),
  messages: (id, after, limit) =>
    cancellable('Сообщения соединения', () => s().Messages(id, after, limit), (v) =>
      list(v, messageRecord),
    ),
  saveBody: (id, part) =>
    guard('Сохранение тела в файл', () => s().SaveBody(id, part), (v) => record(v, savedRecord)),
  clear: () => guard('Очистка перехваченного трафика', () => s().Clear()),
  count: () => guard('Число перехваченных запросов', () => s().Count(), num),
  storage: () => guard('Объём трафика', () => s().Storage(), (v) => record(v, storageRecord)),
};
