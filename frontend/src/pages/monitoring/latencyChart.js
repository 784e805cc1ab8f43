// The response-time chart's geometry: the scale, and one stacked bar per bucket in a plot
// 1000 units wide and 160 high with a failure strip below.
import { toMillis } from '../../kit/time.js';
import { formatMs, formatWhen } from './monitorFormats.js';

export const WIDTH = 1000;
export const HEIGHT = 160;
export const STRIP = 5;
export const PHASES = Object.freeze([
  { key: 'dnsMs', label: 'Поиск узла', color: 'var(--vt-phase-dns)' },
  { key: 'connectMs', label: 'Соединение', color: 'var(--vt-phase-connect)' },
  { key: 'tlsMs', label: 'Рукопожатие', color: 'var(--vt-phase-tls)' },
  { key: 'waitingMs', label: 'Ожидание ответа', color: 'var(--vt-phase-waiting)' },
  { key: 'transferMs', label: 'Загрузка', color: 'var(--vt-phase-download)' },
]);

// The smallest of 1, 2, 2.5, 5 and 10 times the power of ten at or below the highest bucket
// average (taken as at least 1 ms) that reaches it.
export function scaleTop(points) {
  let highest = 1;
  for (const p of points) if (Number.isFinite(p.averageMs) && p.averageMs > highest) highest = p.averageMs;
  let power = 10 ** Math.floor(Math.log10(highest));
  // log10 may land a hair off at exact powers of ten
  while (power > highest) power /= 10;
  while (power * 10 <= highest) power *= 10;
  for (const f of [1, 2, 2.5, 5, 10]) if (f * power >= highest) return f * power;
  return 10 * power;
}

function barTitle(p) {
  let text = `${formatWhen(p.at)} · среднее ${formatMs(p.averageMs)} · максимум ${formatMs(p.maximumMs)} · проверок ${p.checks}`;
  if (p.down > 0) text += `, неудачных ${p.down}`;
  return text;
}

// Bars of the buckets inside the window [since, until] (milliseconds), each with its phase
// segments stacked from the bottom and whether its checks had failures.
export function chartBars(points, since, until, bucketMs) {
  const span = until - since;
  if (!(span > 0)) return [];
  const top = scaleTop(points);
  const slot = (bucketMs / span) * WIDTH;
  const width = Math.max(1.5, slot * 0.7);
  const bars = [];
  for (const p of points) {
    const at = toMillis(p.at);
    if (at === null || at < since - bucketMs || at > until) continue;
    const x = ((at - since) / span) * WIDTH + (slot - width) / 2;
    let y = HEIGHT;
    const segments = [];
    for (const phase of PHASES) {
      const v = Math.max(0, p[phase.key] || 0);
      const h = Math.min(y, (v / top) * HEIGHT);
      if (h <= 0) continue;
      y -= h;
      segments.push({ key: phase.key, color: phase.color, y, height: h });
    }
    bars.push({ at: p.at, x, width, segments, failed: p.down > 0, title: barTitle(p) });
  }
  return bars;
}
