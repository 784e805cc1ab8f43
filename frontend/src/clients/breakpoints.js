import { api } from '../bridge/index.js';
import { guard } from '../bridge/error.js';
import { bool, list, num, oneOf, record, text } from './normalize.js';

export const ruleRecord = (r) => ({
  id: text(r?.id),
  enabled: bool(r?.enabled),
  method: text(r?.method),
  host: text(r?.host),
  path: text(r?.path),
  request: bool(r?.request),
  response: bool(r?.response),
});

// A missing switch reads as on, as the back end's default.
export const ruleSetRecord = (s) => ({
  enabled: s.enabled !== false,
  rules: list(s.rules, ruleRecord),
});

export const pausedRecord = (p) => ({
  id: text(p.id),
  exchangeId: text(p.exchangeId),
  stage: oneOf(p.stage, ['response'], 'request'),
  method: text(p.method),
  url: text(p.url),
  statusCode: num(p.statusCode),
  headers: list(p.headers, (h) => ({ name: text(h?.name), value: text(h?.value) })),
  body: text(p.body),
  bodyEditable: bool(p.bodyEditable),
  bodySize: num(p.bodySize),
  pausedAt: text(p.pausedAt),
  deadline: text(p.deadline),
});

const s = () => api().BreakpointService;
const set = (v) => record(v, ruleSetRecord) ?? ruleSetRecord({});
const nothing = () => undefined;

export const breakpoints = {
  rules: () => guard('Точки останова', () => s().Rules(), (v) => record(v, ruleSetRecord)),
  saveRule: (rule) =>
    guard('Сохранение точки останова', () => s().SaveRule({ ...ruleRecord(rule) }), set),
  deleteRule: (id) => guard('Удаление точки останова', () => s().DeleteRule(id), set),
  setEnabled: (on) => guard('Точки останова', () => s().SetEnabled(on === true), set),
  fromExchange: (exchangeId) =>
    guard('Точка останова из обмена', () => s().FromExchange(exchangeId), set),
  pending: () =>
    guard('Остановленные обмены', () => s().Pending(), (v) =>
      list(v, (p) => pausedRecord(p ?? {})),
    ),
  resolve: (id, decision) =>
    guard('Решение по остановленному обмену', () => s().Resolve(id, decision), nothing),
  releaseAll: () =>
    guard('Продолжение всех остановленных обменов', () => s().ReleaseAll(), nothing),
};
