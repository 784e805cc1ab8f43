// Host patterns of the capture rules, as the page checks them before saving: "host" matches
// only that host, "*.host" the host itself and every subdomain of it.
import { plural } from '../kit/plural.js';

const IPV4 = /^\d{1,3}(\.\d{1,3}){3}$/;
const IPV6 = /^[0-9a-f:]+$/;
const LABEL = /^[\p{L}\p{N}](?:[\p{L}\p{N}-]*[\p{L}\p{N}])?$/u;

export const isIpAddress = (host) => IPV4.test(host) || (host.includes(':') && IPV6.test(host));

function normalizeHost(text) {
  let h = text.trim().toLowerCase();
  if (h.startsWith('[')) {
    const close = h.indexOf(']');
    if (close > 0) h = h.slice(1, close);
  } else if (h.split(':').length === 2) {
    h = h.slice(0, h.indexOf(':'));
  }
  if (h.startsWith('[')) h = h.slice(1);
  if (h.endsWith(']')) h = h.slice(0, -1);
  if (h.endsWith('.')) h = h.slice(0, -1);
  return h;
}

function validHost(h) {
  if (h.length < 1 || h.length > 253) return false;
  if (isIpAddress(h)) return true;
  return h.split('.').every((label) => LABEL.test(label));
}

// The pattern in normal form, or null when it cannot be used.
export function normalizeHostPattern(text) {
  let t = String(text ?? '').trim().toLowerCase();
  if (t.includes('://')) {
    try {
      t = new URL(t).host;
    } catch {
      return null;
    }
    if (t === '') return null;
  }
  t = t.split(/[/?#]/)[0];
  const wildcard = t.startsWith('*.');
  if (wildcard) t = t.slice(2);
  const host = normalizeHost(t);
  if (!validHost(host)) return null;
  if (!wildcard) return host;
  if (isIpAddress(host) || host.includes(':')) return null;
  return `*.${host}`;
}

export function matchPattern(pattern, host) {
  if (pattern.startsWith('*.')) {
    const name = pattern.slice(2);
    return host === name || host.endsWith(`.${name}`);
  }
  return pattern === host;
}

export function intercepts(rules, rawHost) {
  if (rules.mode !== 'include' && rules.mode !== 'exclude') return true;
  const host = normalizeHostPattern(rawHost);
  const hit = host !== null && !host.startsWith('*.') && rules.hosts.some((p) => matchPattern(p, host));
  return rules.mode === 'include' ? hit : !hit;
}

// The label of the capture filter button, with the skipped count when some hosts pass by.
export function captureLabel(rules, skipped = 0) {
  const n = rules.hosts.length;
  let label = 'Все узлы';
  if (rules.mode === 'include') label = `Только ${n} ${plural(n, 'узел', 'узла', 'узлов')}`;
  else if (rules.mode === 'exclude') label = `Кроме ${n} ${plural(n, 'узла', 'узлов', 'узлов')}`;
  if (rules.mode !== 'all' && skipped > 0) label += ` · мимо ${skipped}`;
  return label;
}

export function captureHint(rules) {
  if (rules.mode === 'all') return 'Фильтр перехвата: перехватывается весь трафик';
  return `Фильтр перехвата: ${rules.hosts.join(', ')}. Узлы вне фильтра проходят без расшифровки и не сохраняются`;
}
