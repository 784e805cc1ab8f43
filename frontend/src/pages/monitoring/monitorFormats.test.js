import { describe, expect, it } from 'vitest';
import {
  beatTitle,
  folderContents,
  formatAxis,
  formatLasting,
  formatMs,
  formatPercent,
  formatSeconds,
  heartbeatCells,
  runSummary,
  shownStatus,
} from './monitorFormats.js';
import { chartBars, HEIGHT, scaleTop, WIDTH } from './latencyChart.js';
import { editorProblem, remarkField, retryOptions, secondsOptions, timeoutField, withKind } from './monitorEditor.js';

describe('monitoring formats', () => {
  it.each([
    [null, '—'],
    [undefined, '—'],
    [Number.NaN, '—'],
    [1, '100%'],
    [1.2, '100%'],
    [0.9995, '99,95%'],
    [0.99, '99,00%'],
    [0.98765, '98,8%'],
    [0.5, '50,0%'],
    [0, '0,0%'],
  ])('percent of %s is %s', (ratio, text) => {
    expect(formatPercent(ratio)).toBe(text);
  });

  it.each([
    [null, '—'],
    [0, '—'],
    [-3, '—'],
    [0.4, '0 мс'],
    [12.5, '13 мс'],
    [999.4, '999 мс'],
    [999.6, '1,00 с'],
    [1250, '1,25 с'],
    [61000, '61,00 с'],
  ])('milliseconds %s read %s', (ms, text) => {
    expect(formatMs(ms)).toBe(text);
  });

  it.each([
    [20, '20 с'],
    [59, '59 с'],
    [60, '1 мин'],
    [90, '1 мин 30 с'],
    [3600, '1 ч'],
    [3660, '1 ч 1 мин'],
    [7230, '2 ч'],
  ])('schedule of %s s reads %s', (s, text) => {
    expect(formatSeconds(s)).toBe(text);
  });

  it.each([
    [-5000, 'меньше минуты'],
    [59499, 'меньше минуты'],
    [59500, '1 мин'],
    [3600000, '1 ч'],
    [5400000, '1 ч 30 мин'],
    [86400000, '1 д'],
    [90000000, '1 д 1 ч'],
    [90060000, '1 д 1 ч'],
  ])('a duration of %s ms reads %s', (ms, text) => {
    expect(formatLasting(ms)).toBe(text);
  });

  it.each([
    [{ total: 0, up: 0, degraded: 0, down: 0 }, 'Проверять нечего'],
    [{ total: 3, up: 2, degraded: 0, down: 1 }, '2 из 3 работают, 1 с ошибкой'],
    [{ total: 4, up: 2, degraded: 1, down: 1 }, '3 из 4 работают, 1 с ошибкой, 1 с замечаниями'],
    [{ total: 2, up: 2, degraded: 0, down: 0 }, '2 из 2 работают'],
  ])('the summary of %j reads %s', (run, text) => {
    expect(runSummary(run)).toBe(text);
  });

  it('labels the chart\'s ends with the time of day over a day, with the date across midnight or longer', () => {
    const noon = new Date(2026, 11, 16, 12, 30, 5).getTime();
    const hour = 3600000;
    expect(formatAxis(noon, hour, noon - hour)).toBe('12:30:05');
    expect(formatAxis(noon, 24 * hour, noon - 24 * hour)).toBe('16 дек. 2026, 12:30');
    expect(formatAxis(noon, 7 * 24 * hour, noon)).toBe('16 дек. 2026, 12:30');
  });

  it('names what a folder deletion takes, with plurals', () => {
    expect(folderContents(1, 0)).toBe('1 монитор');
    expect(folderContents(3, 1)).toBe('3 монитора и 1 вложенная папка');
    expect(folderContents(11, 5)).toBe('11 мониторов и 5 вложенных папок');
  });

  it('a paused monitor shows paused whatever its state; no state is no data', () => {
    expect(shownStatus(true, { status: 'down' })).toBe('paused');
    expect(shownStatus(false, { status: 'pending' })).toBe('pending');
    expect(shownStatus(false, null)).toBe('unknown');
  });

  it('a strip pads on the left and puts the oldest beat first; a title joins what is known', () => {
    const beats = [{ id: 3 }, { id: 2 }, { id: 1 }];
    expect(heartbeatCells(beats, 5).map((b) => b?.id ?? null)).toEqual([null, null, 1, 2, 3]);
    expect(heartbeatCells(beats, 2).map((b) => b.id)).toEqual([2, 3]);
    const title = beatTitle({ at: '', status: 'down', statusCode: 500, totalMs: 1250, message: 'код ответа 500' });
    expect(title).toBe('— · Не работает · 500 · 1,25 с · код ответа 500');
    expect(beatTitle({ at: '', status: 'down', statusCode: 0, totalMs: 0, message: '' })).toBe('— · Не работает');
  });
});

describe('the latency chart', () => {
  it.each([
    [[], 1],
    [[0.4], 1],
    [[1], 1],
    [[1.5], 2],
    [[3], 5],
    [[12], 20],
    [[22], 25],
    [[100], 100],
    [[101], 200],
    [[240, 260], 500],
    [[999], 1000],
    [[1000], 1000],
    [[6000], 10000],
  ])('the scale top over averages %j is %s', (averages, top) => {
    expect(scaleTop(averages.map((averageMs) => ({ averageMs })))).toBe(top);
  });

  it('stacks the phases of a bucket from the bottom at its place in the window, failures marked', () => {
    const since = Date.UTC(2026, 11, 16, 12, 0);
    const until = since + 3600000;
    const at = new Date(since + 1800000).toISOString();
    const [bar] = chartBars(
      [{ at, checks: 2, down: 1, averageMs: 100, maximumMs: 150, dnsMs: 10, connectMs: 20, tlsMs: 0, waitingMs: 50, transferMs: 20 }],
      since,
      until,
      60000,
    );
    const slot = WIDTH / 60;
    expect(bar.width).toBeCloseTo(slot * 0.7);
    expect(bar.x).toBeCloseTo(WIDTH / 2 + slot * 0.15);
    expect(bar.segments.map((s) => s.key)).toEqual(['dnsMs', 'connectMs', 'waitingMs', 'transferMs']);
    expect(bar.segments[0].y + bar.segments[0].height).toBeCloseTo(HEIGHT);
    expect(bar.segments.at(-1).y).toBeCloseTo(0);
    expect(bar.failed).toBe(true);
    expect(bar.title).toContain('среднее 100 мс · максимум 150 мс · проверок 2, неудачных 1');
    // a month of 4-hour buckets still draws bars one and a half units wide at least
    const month = chartBars([{ at, averageMs: 1, checks: 1, down: 0 }], since, since + 30 * 864e5 * 100, 60000);
    expect(month[0].width).toBe(1.5);
  });
});

describe('the monitor editor', () => {
  it.each([
    ['status', { kind: 'status', target: '', operator: '', value: '200-299' }],
    ['json', { kind: 'json', target: '', operator: 'equals', value: '' }],
    ['body', { kind: 'body', target: '', operator: 'contains', value: '' }],
    ['header', { kind: 'header', target: '', operator: 'exists', value: '' }],
  ])('a condition turned into %s starts afresh', (kind, expected) => {
    expect(withKind(kind)).toEqual(expected);
  });

  it.each([
    ['45000', 45000, 45000],
    ['1500.6', 1501, 1501],
    ['0', 30000, 0],
    ['-10', 30000, 0],
    ['', 30000, 0],
    ['abc', 30000, 0],
  ])('the number field %j keeps %s as a time-out and %s as a remark', (raw, timeout, remark) => {
    expect(timeoutField(raw)).toBe(timeout);
    expect(remarkField(raw)).toBe(remark);
  });

  it('offers the current schedule beside the fixed ones, sorted', () => {
    expect(secondsOptions([20, 60], 45).map((o) => o.label)).toEqual(['20 с', '45 с', '1 мин']);
    expect(secondsOptions([20, 60], 60)).toHaveLength(2);
    expect(retryOptions(4).map((o) => o.value)).toEqual(['0', '1', '2', '3', '4', '5']);
  });

  it('asks for a name and an address before saving', () => {
    expect(editorProblem({ name: '  ', request: { url: 'x' } })).toBe('У монитора должно быть имя');
    expect(editorProblem({ name: 'a', request: { url: ' ' } })).toBe('Укажите адрес запроса');
    expect(editorProblem({ name: 'a', request: { url: 'x' } })).toBe('');
  });
});
