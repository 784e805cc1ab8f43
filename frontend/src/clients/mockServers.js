import { api } from '../bridge/index.js';
import { guard } from '../bridge/error.js';
import { bool, hitOutcome, list, num, record, text, texts, unreadableFiles } from './normalize.js';
import { endpointRef, mockRecord } from './mocks.js';

export const mockServerRecord = (s) => ({
  id: text(s?.id),
  name: text(s?.name),
  port: num(s?.port),
  endpoints: list(s?.endpoints, mockRecord),
  folders: texts(s?.folders),
});

export const draftRecord = (d) => ({
  server: mockServerRecord(d?.server ?? {}),
  warnings: texts(d?.warnings),
});

export const mockServerState = (s) => ({
  id: text(s?.id),
  running: bool(s?.running),
  address: text(s?.address),
  port: num(s?.port),
  startedAt: text(s?.startedAt),
  network: bool(s?.network),
  failure: text(s?.failure),
});

export const mockHitRecord = (h) => ({
  sequence: num(h?.sequence),
  serverId: text(h?.serverId),
  at: text(h?.at),
  client: text(h?.client),
  method: text(h?.method),
  path: text(h?.path),
  query: text(h?.query),
  status: num(h?.status),
  outcome: hitOutcome(h?.outcome),
  secure: bool(h?.secure),
  endpointId: text(h?.endpointId),
  endpoint: text(h?.endpoint),
  durationMs: num(h?.durationMs),
});

export const addressRecord = (a) => ({ interface: text(a?.interface), ip: text(a?.ip) });

const s = () => api().MockServerService;
const server = (v) => mockServerRecord(v ?? {});
const state = (v) => mockServerState(v ?? {});
const draft = (v) => draftRecord(v ?? {});
const nothing = () => undefined;

export const mockServers = {
  list: () => guard('Список мок-серверов', () => s().List(), (v) => list(v, server)),
  unreadable: () => guard('Нечитаемые файлы мок-серверов', () => s().Unreadable(), unreadableFiles),
  states: () => guard('Состояние мок-серверов', () => s().States(), (v) => list(v, state)),
  hits: () => guard('Журнал мок-серверов', () => s().Hits(), (v) => list(v, mockHitRecord)),
  addresses: () => guard('Сетевые адреса', () => s().Addresses(), (v) => list(v, addressRecord)),
  create: (name) => guard('Создание мок-сервера', () => s().Create(name), server),
  update: (id, name, port) =>
    guard('Сохранение мок-сервера', () => s().Update(id, name, port), server),
  duplicate: (id) => guard('Копия мок-сервера', () => s().Duplicate(id), server),
  remove: (id) => guard('Удаление мок-сервера', () => s().Delete(id), nothing),
  fromBranch: (host, prefix) =>
    guard('Мок-сервер из ветки трафика', () => s().FromBranch(host, prefix), draft),
  fromSelection: (refs) =>
    guard(
      'Мок-сервер из выбранных запросов',
      () => s().FromSelection(refs.map(endpointRef)),
      draft,
    ),
  start: (id) => guard('Запуск мок-сервера', () => s().Start(id), state),
  stop: (id) => guard('Остановка мок-сервера', () => s().Stop(id), state),
  setNetworkAccess: (id, on) =>
    guard('Доступ к мок-серверу из сети', () => s().SetNetworkAccess(id, on === true), state),
  newEndpoint: () => guard('Новая ручка', () => s().NewEndpoint(), (v) => mockRecord(v ?? {})),
  saveEndpoint: (id, endpoint) =>
    guard('Сохранение ручки', () => s().SaveEndpoint(id, mockRecord(endpoint)), server),
  setEndpointEnabled: (id, endpointId, on) =>
    guard('Включение ручки', () => s().SetEndpointEnabled(id, endpointId, on === true), server),
  moveEndpoint: (id, endpointId, folder) =>
    guard('Перенос ручки', () => s().MoveEndpoint(id, endpointId, folder), server),
  deleteEndpoint: (id, endpointId) =>
    guard('Удаление ручки', () => s().DeleteEndpoint(id, endpointId), server),
  createFolder: (id, parent, name) =>
    guard('Создание папки', () => s().CreateFolder(id, parent, name), server),
  renameFolder: (id, folder, name) =>
    guard('Переименование папки', () => s().RenameFolder(id, folder, name), server),
  moveFolder: (id, folder, parent) =>
    guard('Перенос папки', () => s().MoveFolder(id, folder, parent), server),
  deleteFolder: (id, folder) =>
    guard('Удаление папки', () => s().DeleteFolder(id, folder), server),
  setFolderEnabled: (id, folder, on) =>
    guard(
      on ? 'Включение ручек папки' : 'Выключение ручек папки',
      () => s().SetFolderEnabled(id, folder, on === true),
      server,
    ),
  bodyPreview: (id, endpointId) =>
    guard('Просмотр тела ручки', () => s().BodyPreview(id, endpointId), text),
  openBody: (id, endpointId) =>
    guard('Открытие файла тела', () => s().OpenBody(id, endpointId), nothing),
  clearHits: (id) => guard('Очистка журнала мок-сервера', () => s().ClearHits(id), nothing),
};
