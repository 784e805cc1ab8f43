import { api } from '../bridge/index.js';
import { guard } from '../bridge/error.js';
import { num, record } from './normalize.js';

export const storageRecord = (s) => ({
  databaseBytes: num(s.databaseBytes),
  bodiesBytes: num(s.bodiesBytes),
  exchanges: num(s.exchanges),
});

const s = () => api().TrafficService;

// The traffic service's calls the shell and the settings page use; the traffic page adds
// the rest with its own area.
export const traffic = {
  storage: () => guard('Объём трафика', () => s().Storage(), (v) => record(v, storageRecord)),
};
