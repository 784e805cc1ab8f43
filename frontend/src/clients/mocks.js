// The mock rules of the open workspace: MocksService, with every answer copied into the
// page's own records.
import { api } from '../bridge/index.js';
import { guard } from '../bridge/error.js';
import { bool, list, mockBodyMode, num, record, text, texts, unreadableFiles } from './normalize.js';

export const mockHeaderRecord = (h) => ({ name: text(h?.name), value: text(h?.value) });

export const mockBodyRecord = (b) => ({
  mode: mockBodyMode(b?.mode),
  text: text(b?.text),
  fileName: text(b?.fileName),
  size: num(b?.size),
  contentType: text(b?.contentType),
  missing: bool(b?.missing),
  source: text(b?.source),
});

// Also the record of a mock server's endpoint, whose "folder" is set.
export const mockRecord = (m) => ({
  id: text(m?.id),
  name: text(m?.name),
  enabled: bool(m?.enabled),
  method: text(m?.method),
  host: text(m?.host),
  path: text(m?.path),
  folder: text(m?.folder),
  status: num(m?.status),
  headers: list(m?.headers, mockHeaderRecord),
  body: mockBodyRecord(m?.body ?? {}),
  delayMs: num(m?.delayMs),
});

export const endpointRef = (e) => ({
  host: text(e?.host),
  method: text(e?.method),
  path: text(e?.path),
});

const mock = (v) => record(v, mockRecord);
const mocks = (v) => list(v, (m) => mockRecord(m ?? {}));
const draft = (v) => ({ mock: mock(v?.mock), warnings: texts(v?.warnings) });
const batch = (v) => ({ mocks: mocks(v?.mocks), skipped: num(v?.skipped), warnings: texts(v?.warnings) });
const nothing = () => undefined;
const s = () => api().MocksService;

export const mocksClient = {
  list: () => guard('Список моков', () => s().List(), mocks),
  unreadable: () => guard('Нечитаемые файлы моков', () => s().Unreadable(), unreadableFiles),
  create: () => guard('Новый мок', () => s().New(), mock),
  save: (m) => guard('Сохранение мока', () => s().Save(mockRecord(m)), mock),
  setEnabled: (id, on) => guard('Включение мока', () => s().SetEnabled(id, on === true), mock),
  setEnabledMany: (ids, on) =>
    guard('Включение группы моков', () => s().SetEnabledMany([...ids], on === true), mocks),
  duplicate: (id) => guard('Копия мока', () => s().Duplicate(id), mock),
  remove: (id) => guard('Удаление мока', () => s().Delete(id), nothing),
  removeMany: (ids) => guard('Удаление группы моков', () => s().DeleteMany([...ids]), texts),
  bodyPreview: (id) => guard('Просмотр тела мока', () => s().BodyPreview(id), text),
  openBody: (id) => guard('Открытие файла тела', () => s().OpenBody(id), nothing),
  fromExchange: (exchangeId) => guard('Мок из обмена', () => s().FromExchange(exchangeId), draft),
  fromSelection: (endpoints) =>
    guard('Моки из выбранных запросов', () => s().FromSelection(endpoints.map(endpointRef)), batch),
};
