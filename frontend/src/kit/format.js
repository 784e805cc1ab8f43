// Formatting helpers: Russian texts from our own tables (not Intl), "—" for bad input.
import { toMillis } from './time.js';

export const DASH = '—';

const MONTHS = [
  'января', 'февраля', 'марта', 'апреля', 'мая', 'июня',
  'июля', 'августа', 'сентября', 'октября', 'ноября', 'декабря',
];
const MONTHS_SHORT = [
  'янв.', 'февр.', 'мар.', 'апр.', 'мая', 'июн.',
  'июл.', 'авг.', 'сент.', 'окт.', 'нояб.', 'дек.',
];
const BYTE_UNITS = ['Б', 'КБ', 'МБ', 'ГБ', 'ТБ'];

const validCount = (n) => typeof n === 'number' && Number.isFinite(n) && n >= 0;
const two = (n) => String(n).padStart(2, '0');
// Russian writes the decimal comma: "1,5 КБ".
const comma = (text) => text.replace('.', ',');
// One decimal, without a trailing ",0".
const oneDecimal = (x) => {
  const r = Math.round(x * 10) / 10;
  return Number.isInteger(r) ? String(r) : comma(r.toFixed(1));
};

export function formatBytes(bytes) {
  if (!validCount(bytes)) return DASH;
  if (bytes < 1024) return `${Math.round(bytes)} Б`;
  let unit = 0;
  let value = bytes;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    unit++;
  }
  const shown = value < 10 ? oneDecimal(value) : String(Math.round(value));
  return `${shown} ${BYTE_UNITS[unit]}`;
}

export function formatDuration(ms) {
  if (!validCount(ms)) return DASH;
  if (ms < 1) return '<1 мс';
  if (ms < 1000) {
    const r = Math.round(ms);
    return r >= 1000 ? '1,00 с' : `${r} мс`;
  }
  if (ms < 10000) return `${comma((ms / 1000).toFixed(2))} с`;
  return `${comma((ms / 1000).toFixed(1))} с`;
}

export function formatOffset(ms) {
  if (!validCount(ms)) return DASH;
  if (ms < 1000) {
    const r = Math.round(ms);
    if (r < 1000) return `+${r} мс`;
  }
  return `+${comma((ms / 1000).toFixed(1))} с`;
}

function local(value) {
  const ms = toMillis(value);
  return ms === null ? null : new Date(ms);
}

const clock = (d) => `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
const hm = (d) => `${two(d.getHours())}:${two(d.getMinutes())}`;

export function formatClock(value) {
  const d = local(value);
  return d ? clock(d) : DASH;
}

export function formatDate(value) {
  const d = local(value);
  return d ? `${two(d.getDate())} ${MONTHS[d.getMonth()]} ${d.getFullYear()}` : DASH;
}

export function formatDateTime(value) {
  const d = local(value);
  if (!d) return DASH;
  return `${two(d.getDate())} ${MONTHS_SHORT[d.getMonth()]} ${d.getFullYear()}, ${hm(d)}`;
}

const sameDay = (a, b) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

export function formatDay(value, now = Date.now()) {
  const d = local(value);
  const n = local(now);
  if (!d || !n) return DASH;
  if (sameDay(d, n)) return `сегодня, ${hm(d)}`;
  const yesterday = new Date(n.getFullYear(), n.getMonth(), n.getDate() - 1, 12);
  if (sameDay(d, yesterday)) return `вчера, ${hm(d)}`;
  const day = `${d.getDate()} ${MONTHS[d.getMonth()]}`;
  return d.getFullYear() === n.getFullYear() ? day : `${day} ${d.getFullYear()}`;
}

export function formatAgo(value, now = Date.now()) {
  const t = toMillis(value);
  const n = toMillis(now);
  if (t === null || n === null) return DASH;
  const seconds = Math.max(0, (n - t) / 1000);
  if (seconds < 5) return 'только что';
  if (seconds < 60) return `${Math.floor(seconds)} с назад`;
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${minutes} мин назад`;
  return formatClock(t);
}
