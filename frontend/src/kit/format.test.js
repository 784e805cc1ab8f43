import { describe, expect, it } from 'vitest';
import {
  formatBytes,
  formatDuration,
  formatOffset,
  formatClock,
  formatDate,
  formatDateTime,
  formatDay,
  formatAgo,
} from './format.js';
import { plural, groupDigits } from './plural.js';
import { parseRfc3339 } from './time.js';

describe('formatBytes', () => {
  it.each([
    [0, '0 Б'],
    [1023, '1023 Б'],
    [1024, '1 КБ'],
    [1536, '1,5 КБ'],
    [Math.round(4.7 * 1024 * 1024), '4,7 МБ'],
    [10240, '10 КБ'],
    [10 * 1024 * 1024 - 1, '10 МБ'],
    [5 * 1024 ** 3, '5 ГБ'],
    [2048 * 1024 ** 4, '2048 ТБ'],
    [-1, '—'],
    [NaN, '—'],
    [Infinity, '—'],
    ['12', '—'],
    [null, '—'],
  ])('%s -> %s', (n, want) => expect(formatBytes(n)).toBe(want));
});

describe('formatDuration and formatOffset', () => {
  it.each([
    [0.4, '<1 мс', '+0 мс'],
    [1, '1 мс', '+1 мс'],
    [999.4, '999 мс', '+999 мс'],
    [999.6, '1,00 с', '+1,0 с'],
    [1234, '1,23 с', '+1,2 с'],
    [9999, '10,00 с', '+10,0 с'],
    [10000, '10,0 с', '+10,0 с'],
    [61234, '61,2 с', '+61,2 с'],
    [-5, '—', '—'],
    [NaN, '—', '—'],
  ])('%s -> %s, %s', (ms, duration, offset) => {
    expect(formatDuration(ms)).toBe(duration);
    expect(formatOffset(ms)).toBe(offset);
  });
});

describe('dates in Russian, local time', () => {
  const t = new Date(2026, 0, 5, 9, 7, 3); // 5 January 2026, 09:07:03 local
  it('writes clock, date and date with time', () => {
    expect(formatClock(t)).toBe('09:07:03');
    expect(formatDate(t)).toBe('05 января 2026');
    expect(formatDateTime(t.getTime())).toBe('05 янв. 2026, 09:07');
    expect(formatDate('not a time')).toBe('—');
    expect(formatClock(undefined)).toBe('—');
  });
  it.each([
    [new Date(2026, 4, 20, 14, 30), new Date(2026, 4, 20, 23, 0), 'сегодня, 14:30'],
    [new Date(2026, 4, 19, 23, 59), new Date(2026, 4, 20, 0, 1), 'вчера, 23:59'],
    [new Date(2026, 2, 31, 8, 0), new Date(2026, 3, 1, 9, 0), 'вчера, 08:00'],
    [new Date(2026, 4, 3, 8, 0), new Date(2026, 4, 20, 9, 0), '3 мая'],
    [new Date(2025, 11, 31, 8, 0), new Date(2026, 0, 2, 9, 0), '31 декабря 2025'],
  ])('formatDay(%s)', (when, now, want) => expect(formatDay(when, now)).toBe(want));
  it.each([
    [3, 'только что'],
    [4.9, 'только что'],
    [5, '5 с назад'],
    [59, '59 с назад'],
    [90, '2 мин назад'],
    [-30, 'только что'],
  ])('formatAgo %s s', (seconds, want) => {
    const now = Date.UTC(2026, 4, 20, 12, 0, 0);
    expect(formatAgo(now - seconds * 1000, now)).toBe(want);
  });
  it('formatAgo after an hour is the clock of the time', () => {
    const then = new Date(2026, 4, 20, 10, 15, 0);
    expect(formatAgo(then, new Date(2026, 4, 20, 12, 0, 0))).toBe('10:15:00');
    expect(formatAgo('garbage')).toBe('—');
  });
});

describe('parseRfc3339', () => {
  it.each([
    ['2026-05-20T12:00:00Z', Date.UTC(2026, 4, 20, 12)],
    ['2026-05-20t12:00:00z', Date.UTC(2026, 4, 20, 12)],
    ['2026-05-20T15:30:00+03:30', Date.UTC(2026, 4, 20, 12)],
    ['2026-05-20T02:00:00-10:00', Date.UTC(2026, 4, 20, 12)],
    ['2026-05-20T12:00:00.5Z', Date.UTC(2026, 4, 20, 12) + 500],
    ['2026-05-20T12:00:00.123456789Z', Date.UTC(2026, 4, 20, 12) + 123],
    ['2024-02-29T00:00:00Z', Date.UTC(2024, 1, 29)],
    ['0001-01-01T00:00:00Z', -62135596800000],
  ])('%s', (text, want) => expect(parseRfc3339(text)).toBe(want));
  it.each([
    '2026-05-20',
    '2026-05-20T12:00:00',
    '2026-05-20T12:00:00.1234567890Z',
    '2026-13-01T00:00:00Z',
    '2025-02-29T00:00:00Z',
    '2026-05-20T24:00:00Z',
    '2026-05-20T12:00:00+24:00',
    ' 2026-05-20T12:00:00Z',
    'May 20 2026',
    42,
  ])('refuses %s', (text) => expect(parseRfc3339(text)).toBeNull());
});

describe('plural and digit grouping', () => {
  it.each([
    [1, 'узел'],
    [2, 'узла'],
    [4, 'узла'],
    [5, 'узлов'],
    [11, 'узлов'],
    [12, 'узлов'],
    [14, 'узлов'],
    [21, 'узел'],
    [22, 'узла'],
    [111, 'узлов'],
    [0, 'узлов'],
  ])('%i %s', (n, want) => expect(plural(n, 'узел', 'узла', 'узлов')).toBe(want));
  it.each([
    [999, '999'],
    [1000, '1000'],
    [10000, '10\u00a0000'],
    [1234567, '1\u00a0234\u00a0567'],
    [-25000, '-25\u00a0000'],
  ])('groupDigits(%s)', (n, want) => expect(groupDigits(n)).toBe(want));
});
