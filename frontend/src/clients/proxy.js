import { api } from '../bridge/index.js';
import { guard } from '../bridge/error.js';
import { bool, list, num, record, text } from './normalize.js';

export const proxyStateRecord = (s) => ({
  running: bool(s.running),
  address: text(s.address),
  startedAt: text(s.startedAt),
  dropped: num(s.dropped),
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
