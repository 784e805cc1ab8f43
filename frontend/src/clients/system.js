import { api, getTransport } from '../bridge/index.js';
import { guard } from '../bridge/error.js';
import { text, list, num, record } from './normalize.js';

export const buildInfo = (b) => ({
  version: text(b.version),
  commit: text(b.commit),
  buildDate: text(b.buildDate),
  runtimeVersion: text(b.runtimeVersion),
  platform: text(b.platform),
  arch: text(b.arch),
});

export const systemInfo = (v) => ({
  build: buildInfo(v?.build ?? {}),
  website: text(v?.website),
  dataDir: text(v?.dataDir),
  configDir: text(v?.configDir),
  logsDir: text(v?.logsDir),
  cacheDir: text(v?.cacheDir),
});

export const component = (c) => ({
  name: text(c?.name),
  version: text(c?.version),
  license: text(c?.license),
  usage: text(c?.usage),
  texts: list(c?.texts, (t) => ({ file: text(t?.file), text: text(t?.text) })),
});

// "path" is the grant token of the chosen file, not a path on disk.
export const chosenFile = (f) => ({
  path: text(f.path),
  name: text(f.name),
  size: num(f.size),
  contentType: text(f.contentType),
});

const s = () => api().SystemService;

export const system = {
  info: () => guard('Сведения о приложении', () => s().Info(), systemInfo),
  licenseAgreement: () => guard('Лицензионное соглашение', () => s().LicenseAgreement(), text),
  thirdPartyNotices: () =>
    guard('Лицензии открытого ПО', () => s().ThirdPartyNotices(), (v) => list(v, component)),
  openWebsite: () => guard('Открытие сайта', () => s().OpenWebsite(), () => undefined),
  openUrl: (url) => guard('Открытие ссылки', () => s().OpenURL(url), () => undefined),
  chooseBodyFile: () =>
    guard('Выбор файла тела', () => s().ChooseBodyFile(), (v) => record(v, chosenFile)),
  revealLogs: () => guard('Открытие журналов', () => s().RevealLogs(), () => undefined),
  setWindowTitle: (title) =>
    guard('Заголовок окна', () => getTransport().setWindowTitle(title), () => undefined),
};
