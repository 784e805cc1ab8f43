import { api } from '../bridge/index.js';
import { guard } from '../bridge/error.js';
import { bool, list, num, oneOf, record, text, texts, trustMethod } from './normalize.js';

export const proxyStateRecord = (s) => ({
  running: bool(s.running),
  address: text(s.address),
  startedAt: text(s.startedAt),
  dropped: num(s.dropped),
  saveError: text(s.saveError),
  dropReason: text(s.dropReason),
  storeNotice: text(s.storeNotice),
  storeDamaged: bool(s.storeDamaged),
  skipped: num(s.skipped),
  network: bool(s.network),
  devices: list(s.devices, (d) => ({ address: text(d?.address), lastSeen: text(d?.lastSeen) })),
});

const s = () => api().ProxyService;

export const proxy = {
  state: () => guard('Состояние прокси', () => s().State(), (v) => record(v, proxyStateRecord)),
  start: () => guard('Запуск прокси', () => s().Start(), (v) => record(v, proxyStateRecord)),
  stop: () => guard('Остановка прокси', () => s().Stop(), (v) => record(v, proxyStateRecord)),
};

export const certificateRecord = (c) => ({
  exists: bool(c.exists),
  trusted: bool(c.trusted),
  systemTrusted: bool(c.systemTrusted),
  browserTrusted: bool(c.browserTrusted),
  commonName: text(c.commonName),
  fingerprint: text(c.fingerprint),
  filePath: text(c.filePath),
  notAfter: text(c.notAfter),
  manualCommand: text(c.manualCommand),
  trustMethod: trustMethod(c.trustMethod),
});

export const captureRulesRecord = (r) => ({
  mode: oneOf(r?.mode, ['all', 'include', 'exclude'], 'all'),
  hosts: texts(r?.hosts),
});

export const networkRecord = (n) => ({
  enabled: bool(n.enabled),
  port: num(n.port),
  addresses: list(n.addresses, (a) => ({ interface: text(a?.interface), ip: text(a?.ip) })),
  setupHost: text(n.setupHost),
});

const cert = (v) => record(v, certificateRecord);

Object.assign(proxy, {
  network: () => guard('Сетевые адреса', () => s().Network(), (v) => record(v, networkRecord)),
  setNetworkAccess: (enabled) =>
    guard('Доступ к прокси из сети', () => s().SetNetworkAccess(enabled), (v) =>
      record(v, proxyStateRecord),
    ),
  certificate: () => guard('Состояние сертификата', () => s().Certificate(), cert),
  installCertificate: () => guard('Установка сертификата', () => s().InstallCertificate(), cert),
  uninstallCertificate: () =>
    guard('Удаление сертификата', () => s().UninstallCertificate(), cert),
  captureRules: () =>
    guard('Фильтр перехвата', () => s().CaptureRules(), (v) => captureRulesRecord(v ?? {})),
  setCaptureRules: (rules) =>
    guard(
      'Сохранение фильтра перехвата',
      () => s().SetCaptureRules({ mode: rules.mode, hosts: [...rules.hosts] }),
      (v) => captureRulesRecord(v ?? {}),
    ),
});
