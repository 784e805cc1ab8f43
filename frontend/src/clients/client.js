// The API client's service: saved requests, folders, environments, sending, history and
// curl in both directions. Requests and environments are copied on the way in and out.
import { api, getTransport } from '../bridge/index.js';
import { CANCELLED_MESSAGE, UPLOAD_FROM } from '../bridge/transport.js';
import { guard } from '../bridge/error.js';
import { authIn, bool, collectionNodeKind, list, num, record, text, texts, unreadableFiles } from './normalize.js';
import { detailRecord, summaryRecord } from './traffic.js';

export const keyValueRecord = (p) => ({
  key: text(p?.key),
  value: text(p?.value),
  enabled: bool(p?.enabled),
  description: text(p?.description),
});

const orNone = (v) => (typeof v === 'string' && v !== '' ? v : 'none');

export const requestRecord = (r) => ({
  id: text(r?.id),
  name: text(r?.name),
  method: text(r?.method),
  url: text(r?.url),
  query: list(r?.query, keyValueRecord),
  headers: list(r?.headers, keyValueRecord),
  body: {
    mode: orNone(r?.body?.mode),
    text: text(r?.body?.text),
    form: list(r?.body?.form, keyValueRecord),
  },
  auth: {
    type: orNone(r?.auth?.type),
    token: text(r?.auth?.token),
    username: text(r?.auth?.username),
    password: text(r?.auth?.password),
    key: text(r?.auth?.key),
    value: text(r?.auth?.value),
    in: authIn(r?.auth?.in),
  },
  settings: {
    timeoutMs: num(r?.settings?.timeoutMs),
    followRedirects: bool(r?.settings?.followRedirects),
    insecureTls: bool(r?.settings?.insecureTls),
  },
  notes: text(r?.notes),
});

export const variableRecord = (v) => ({
  key: text(v?.key),
  value: text(v?.value),
  enabled: bool(v?.enabled),
  secret: bool(v?.secret),
});

export const environmentRecord = (e) => ({
  id: text(e?.id),
  name: text(e?.name),
  variables: list(e?.variables, variableRecord),
});

export const collectionNodeRecord = (n) => ({
  id: text(n?.id),
  kind: collectionNodeKind(n?.kind),
  name: text(n?.name),
  path: text(n?.path),
  method: text(n?.method),
  url: text(n?.url),
  problem: text(n?.problem),
  children: list(n?.children, collectionNodeRecord),
});

export const sendResultRecord = (r) => ({
  exchange: detailRecord(r?.exchange ?? {}),
  missing: texts(r?.missing),
});

const curlRecord = (c) => ({ command: text(c?.command), warnings: texts(c?.warnings) });
const curlImportRecord = (c) => ({
  request: requestRecord(c?.request ?? {}),
  warnings: texts(c?.warnings),
});
// "withheld": which credentials of the recorded requests were kept out of the files, and why.
const branchRecord = (b) => ({
  folderPath: text(b?.folderPath),
  created: num(b?.created),
  withheld: text(b?.withheld),
});

const s = () => api().ClientService;
const nothing = () => undefined;
const asRequest = (v) => requestRecord(v ?? {});
const asEnvironment = (v) => environmentRecord(v ?? {});
const asCurl = (v) => curlRecord(v ?? {});

export const client = {
  newRequest: (name = '') => guard('Новый запрос', () => s().NewRequest(name), asRequest),
  tree: () => guard('Коллекции', () => s().Tree(), (v) => list(v, collectionNodeRecord)),
  get: (id) => guard('Чтение запроса', () => s().GetRequest(id), asRequest),
  save: (folder, request) =>
    guard('Сохранение запроса', () => s().SaveRequest(folder, requestRecord(request)), asRequest),
  duplicate: (id) => guard('Копирование запроса', () => s().DuplicateRequest(id), asRequest),
  remove: (id) => guard('Удаление запроса', () => s().DeleteRequest(id), nothing),
  move: (id, folder) => guard('Перемещение запроса', () => s().MoveRequest(id, folder), nothing),
  locate: (id) => guard('Поиск запроса', () => s().LocateRequest(id), text),
  createFolder: (parent, name) =>
    guard('Создание папки', () => s().CreateFolder(parent, name), text),
  renameFolder: (path, name) =>
    guard('Переименование папки', () => s().RenameFolder(path, name), text),
  removeFolder: (path) => guard('Удаление папки', () => s().DeleteFolder(path), nothing),
  environments: () =>
    guard('Окружения', () => s().Environments(), (v) => list(v, environmentRecord)),
  unreadableEnvironments: () =>
    guard('Нечитаемые окружения', () => s().UnreadableEnvironments(), unreadableFiles),
  saveEnvironment: (environment) =>
    guard(
      'Сохранение окружения',
      () => s().SaveEnvironment(environmentRecord(environment)),
      asEnvironment,
    ),
  removeEnvironment: (id) => guard('Удаление окружения', () => s().DeleteEnvironment(id), nothing),
  activeEnvironment: () => guard('Активное окружение', () => s().ActiveEnvironment(), text),
  setActiveEnvironment: (id) =>
    guard('Выбор окружения', () => s().SetActiveEnvironment(id), nothing),
  // Answers [promise of the result, cancel]; cancel stops the upload of the body or the call
  // at the back end. A large body goes first as an upload, which the call names by its key.
  send: (request, environmentId) => {
    let cancelled = false;
    let stop = null;
    const promise = guard(
      'Отправка запроса',
      async () => {
        const record = requestRecord(request);
        const transport = getTransport();
        if (record.body.text.length >= UPLOAD_FROM && typeof transport.upload === 'function') {
          const upload = transport.upload(record.body.text);
          stop = upload.cancel;
          const key = await upload.promise;
          if (cancelled) throw new Error(CANCELLED_MESSAGE);
          record.body = { ...record.body, text: '', upload: key };
        }
        const call = s().Send(record, environmentId);
        stop = call.cancel;
        return call;
      },
      (v) => sendResultRecord(v ?? {}),
    );
    return [
      promise,
      () => {
        cancelled = true;
        stop?.();
      },
    ];
  },
  history: (beforeSequence = 0, limit = 100) =>
    guard('История запросов', () => s().History(beforeSequence, limit), (v) =>
      list(v, summaryRecord),
    ),
  fromExchange: (exchangeId) =>
    guard('Перенос запроса из трафика', () => s().FromExchange(exchangeId), (v) => ({
      request: asRequest(v),
      withheld: text(v?.withheld),
    })),
  curlFromRequest: (request, environmentId) =>
    guard(
      'Сборка команды cURL',
      () => s().CurlFromRequest(requestRecord(request), environmentId),
      asCurl,
    ),
  curlFromExchange: (exchangeId) =>
    guard('Сборка команды cURL', () => s().CurlFromExchange(exchangeId), asCurl),
  importCurl: (command) =>
    guard('Импорт команды cURL', () => s().ImportCurl(command), (v) => curlImportRecord(v ?? {})),
  saveBranch: (host, path) =>
    guard('Сохранение ветки в коллекцию', () => s().SaveBranch(host, path), (v) =>
      branchRecord(v ?? {}),
    ),
};
