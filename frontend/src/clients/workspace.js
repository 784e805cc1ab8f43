import { api } from '../bridge/index.js';
import { guard } from '../bridge/error.js';
import { text, bool, list, record } from './normalize.js';

export const workspaceRecord = (w) => ({
  id: text(w.id),
  name: text(w.name),
  directory: text(w.directory),
  displayDirectory: text(w.displayDirectory),
  createdAt: text(w.createdAt),
  trusted: bool(w.trusted),
});

export const recentRecord = (r) => ({
  directory: text(r?.directory),
  displayDirectory: text(r?.displayDirectory),
  name: text(r?.name),
  openedAt: text(r?.openedAt),
  available: bool(r?.available),
});

export const locationRecord = (l) => ({ path: text(l?.path), display: text(l?.display) });

export const planRecord = (p) => ({
  directory: locationRecord(p?.directory),
  parent: locationRecord(p?.parent),
  problem: text(p?.problem),
  existing: bool(p?.existing),
});

const s = () => api().WorkspaceService;
const recentList = (v) => list(v, recentRecord);
const nothing = () => undefined;

export const workspace = {
  current: () =>
    guard('Текущее рабочее пространство', () => s().Current(), (v) => record(v, workspaceRecord)),
  recent: () => guard('Недавние пространства', () => s().Recent(), recentList),
  defaultLocation: () =>
    guard('Папка для новых пространств', () => s().DefaultLocation(), locationRecord),
  plan: (parent, name) =>
    guard('Проверка нового пространства', () => s().Plan(parent, name), planRecord),
  chooseDirectory: (purpose, start) =>
    guard('Выбор папки', () => s().ChooseDirectory(purpose, start), (v) =>
      typeof v === 'string' && v !== '' ? v : null,
    ),
  open: (dir) => guard('Открытие рабочего пространства', () => s().Open(dir), workspaceRecord),
  create: (parent, name) =>
    guard('Создание рабочего пространства', () => s().Create(parent, name), workspaceRecord),
  rename: (name) =>
    guard('Переименование рабочего пространства', () => s().Rename(name), workspaceRecord),
  trust: () => guard('Доверие пространству', () => s().Trust(), workspaceRecord),
  close: () => guard('Закрытие рабочего пространства', () => s().Close(), nothing),
  resetTraffic: () =>
    guard('Новая база трафика', () => s().ResetTraffic(), workspaceRecord),
  forget: (dir) => guard('Удаление из недавних', () => s().Forget(dir), recentList),
  reveal: (dir) => guard('Показ папки', () => s().Reveal(dir), nothing),
};
