// The monitoring page's texts: status labels and colours, percentages, times and durations
// with the decimal comma, schedules, the summary of a manual check and beat tooltips.
import { DASH, formatClock, formatDateTime } from '../../kit/format.js';
import { plural } from '../../kit/plural.js';
import { toMillis } from '../../kit/time.js';

export const STATUS = Object.freeze({
  up: { label: 'Работает', color: 'var(--vt-status-success)' },
  degraded: { label: 'С замечаниями', color: 'var(--vt-status-warning)' },
  pending: { label: 'Повторная проверка', color: 'var(--vt-status-info)' },
  down: { label: 'Не работает', color: 'var(--vt-status-danger)' },
  paused: { label: 'На паузе', color: 'var(--vt-text-tertiary)' },
  unknown: { label: 'Нет данных', color: 'var(--vt-border-strong)' },
});
const statusOf = (s) => STATUS[s] ?? STATUS.unknown;
export const statusLabel = (s) => statusOf(s).label;
export const statusColor = (s) => statusOf(s).color;

// What a monitor shows: paused wins, then its state, else no data.
export const shownStatus = (paused, state) => (paused ? 'paused' : (state?.status ?? 'unknown'));

const comma = (text) => text.replace('.', ',');
const finite = (x) => typeof x === 'number' && Number.isFinite(x);

export function formatPercent(ratio) {
  if (!finite(ratio)) return DASH;
  if (ratio >= 1) return '100%';
  const pct = Math.max(0, ratio) * 100;
  return `${comma(pct.toFixed(pct >= 99 ? 2 : 1))}%`;
}

export function formatMs(ms) {
  if (!finite(ms) || ms <= 0) return DASH;
  const whole = Math.round(ms);
  if (whole < 1000) return `${whole} мс`;
  return `${comma((ms / 1000).toFixed(2))} с`;
}

// A schedule in seconds: "45 с", "1 мин 30 с", "2 ч 5 мин".
export function formatSeconds(seconds) {
  const s = Math.max(0, Math.round(finite(seconds) ? seconds : 0));
  if (s < 60) return `${s} с`;
  if (s < 3600) {
    const rest = s % 60;
    return `${Math.floor(s / 60)} мин${rest ? ` ${rest} с` : ''}`;
  }
  const minutes = Math.floor((s % 3600) / 60);
  return `${Math.floor(s / 3600)} ч${minutes ? ` ${minutes} мин` : ''}`;
}

// How long a state or an incident has lasted.
export function formatLasting(ms) {
  const s = Math.max(0, Math.round((finite(ms) ? ms : 0) / 1000));
  if (s < 60) return 'меньше минуты';
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  if (days > 0) return `${days} д${hours ? ` ${hours} ч` : ''}`;
  if (hours > 0) return `${hours} ч${minutes ? ` ${minutes} мин` : ''}`;
  return `${minutes} мин`;
}

export const formatWhen = (value) => formatDateTime(value);
// The chart's axis: the time of day with seconds over a day or less, else date and time.
// Ends on different calendar days carry their date, or the two ends of a day would read
// the same.
export function formatAxis(value, rangeMs, otherEnd = value) {
  if (rangeMs <= 86400000 && sameDay(value, otherEnd)) return formatClock(value);
  return formatDateTime(value);
}

function sameDay(a, b) {
  const x = new Date(toMillis(a) ?? 0);
  const y = new Date(toMillis(b) ?? 0);
  return x.toDateString() === y.toDateString();
}

// The summary of the last manual check.
export function runSummary(run) {
  if (!run) return '';
  if (run.total === 0) return 'Проверять нечего';
  let text = `${run.up + run.degraded} из ${run.total} работают`;
  if (run.down > 0) text += `, ${run.down} с ошибкой`;
  if (run.degraded > 0) text += `, ${run.degraded} с замечаниями`;
  return text;
}

export function beatTitle(beat) {
  const parts = [formatWhen(beat.at), statusLabel(beat.status)];
  if (beat.statusCode > 0) parts.push(String(beat.statusCode));
  if (beat.totalMs > 0) parts.push(formatMs(beat.totalMs));
  if (beat.message) parts.push(beat.message);
  return parts.join(' · ');
}

// What deleting a folder takes with it: "3 монитора и 1 вложенная папка".
export function folderContents(monitors, folders) {
  let text = `${monitors} ${plural(monitors, 'монитор', 'монитора', 'мониторов')}`;
  if (folders > 0) {
    text += ` и ${folders} ${plural(folders, 'вложенная папка', 'вложенные папки', 'вложенных папок')}`;
  }
  return text;
}

// The newest `count` beats oldest first, padded on the left with empty cells (null).
export function heartbeatCells(beats, count) {
  const shown = beats.slice(0, count).reverse();
  return [...Array(Math.max(0, count - shown.length)).fill(null), ...shown];
}
