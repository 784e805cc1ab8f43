import { api } from '../bridge/index.js';
import { guard } from '../bridge/error.js';
import { text, num, bool } from './normalize.js';

// The settings record, copied key by key (both ways).
export function settingsRecord(v) {
  const p = v?.proxy ?? {};
  const t = v?.traffic ?? {};
  const u = v?.updates ?? {};
  return {
    appearance: text(v?.appearance),
    language: text(v?.language),
    logLevel: text(v?.logLevel),
    reopenLastWorkspace: bool(v?.reopenLastWorkspace),
    workspacesLocation: text(v?.workspacesLocation),
    proxy: {
      listenAddress: text(p.listenAddress),
      port: num(p.port),
      autoStart: bool(p.autoStart),
      captureWebSocket: bool(p.captureWebSocket),
      maxInlineBody: num(p.maxInlineBody),
    },
    traffic: { retentionDays: num(t.retentionDays), maxStorageMB: num(t.maxStorageMB) },
    updates: {
      autoCheck: bool(u.autoCheck),
      autoDownload: bool(u.autoDownload),
      channel: text(u.channel),
    },
    windowRestoreState: bool(v?.windowRestoreState),
  };
}

const s = () => api().SettingsService;

export const settings = {
  get: () => guard('Чтение настроек', () => s().Get(), settingsRecord),
  save: (record) =>
    guard('Сохранение настроек', () => s().Save(settingsRecord(record)), settingsRecord),
  reset: () => guard('Сброс настроек', () => s().Reset(), settingsRecord),
};
