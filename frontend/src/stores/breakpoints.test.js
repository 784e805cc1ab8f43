import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { createFakeTransport } from '../bridge/fake.js';
import { useTransport, events } from '../bridge/index.js';
import { useBreakpointsStore } from './breakpoints.js';
import {
  abortDecision,
  editedDecision,
  editorFrom,
  methodChoices,
  remaining,
  unchangedDecision,
} from '../shell/pausedExchange.js';
import { breakpointButton, breakpointNotice } from '../pages/traffic/breakpointNotice.js';
import { reasonPhrase } from '../shared/http.js';

const paused = (id, over = {}) => ({
  id,
  exchangeId: `x-${id}`,
  stage: 'request',
  method: 'POST',
  url: 'http://api.test/orders?x=1',
  statusCode: 0,
  headers: [
    { name: 'Content-Type', value: 'application/json' },
    { name: 'X-Trace', value: '7' },
  ],
  body: '{"a":1}',
  bodyEditable: true,
  bodySize: 7,
  pausedAt: '2026-01-01T10:00:00Z',
  deadline: '2026-01-01T10:05:00Z',
  ...over,
});
const rule = (id, enabled = true) => ({ id, enabled, method: '', host: '', path: '/**', request: true, response: false });

function backend(handlers = {}) {
  const fake = createFakeTransport({
    'BreakpointService.Rules': () => ({ enabled: true, rules: [rule('r1'), rule('r2', false)] }),
    'BreakpointService.Pending': () => [],
    'BreakpointService.Resolve': () => null,
    ...handlers,
  });
  useTransport(fake);
  return fake;
}

beforeEach(() => setActivePinia(createPinia()));

describe('breakpoints store', () => {
  it('loads rules and pending, counts enabled rules; no workspace reads as on with no rules', async () => {
    backend({ 'BreakpointService.Pending': () => [paused('p1', { stage: 'odd', headers: null })] });
    const store = useBreakpointsStore();
    await store.load();
    expect(store.activeRules).toBe(1);
    expect(store.pending[0].stage).toBe('request');
    expect(store.pending[0].headers).toEqual([]);
    expect(store.focused.id).toBe('p1');
    expect(store.dialogOpen).toBe(true);

    backend({ 'BreakpointService.Rules': () => null });
    store.bind('other');
    expect([store.enabled, store.rules, store.pending]).toEqual([false, [], []]);
    await store.load();
    expect(store.enabled).toBe(true);
    expect(store.rules).toEqual([]);
  });

  it('drops a load that was overtaken by a workspace switch', async () => {
    let release;
    backend({
      'BreakpointService.Rules': () => new Promise((r) => (release = () => r({ enabled: true, rules: [rule('old')] }))),
    });
    const store = useBreakpointsStore();
    store.bind('a');
    const first = store.load();
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    store.bind('b');
    release();
    await first;
    expect(store.rules).toEqual([]);
  });

  it('events: a repeated pause adds nothing but reopens the dialog; resolved forgets and unfocuses', () => {
    const fake = backend();
    const store = useBreakpointsStore();
    store.subscribe();
    fake.emit(events.breakpointPaused, paused('p1'));
    fake.emit(events.breakpointPaused, paused('p2', { stage: 'response' }));
    store.focus('p2');
    store.collapse();
    expect(store.dialogOpen).toBe(false);
    fake.emit(events.breakpointPaused, paused('p2'));
    expect(store.pending.map((p) => p.id)).toEqual(['p1', 'p2']);
    expect(store.dialogOpen).toBe(true);
    expect(store.focused.stage).toBe('response');
    fake.emit(events.breakpointResolved, { id: 'p2' });
    expect(store.focusedId).toBe('');
    expect(store.focused.id).toBe('p1');
    fake.emit(events.breakpointResolved, { id: 'p1' });
    expect(store.focused).toBe(null);
    expect(store.dialogOpen).toBe(false);
  });

  it('resolving a pause that already ended removes it and keeps the back end message', async () => {
    backend({
      'BreakpointService.Resolve': () => {
        throw new Error('обмен уже продолжен');
      },
    });
    const store = useBreakpointsStore();
    store.arrive(paused('p1'));
    await store.resolve('p1', abortDecision());
    expect(store.pending).toEqual([]);
    expect(store.error).toBe('обмен уже продолжен');
  });

  it('rule changes replace the set and answer whether they worked', async () => {
    const fake = backend({
      'BreakpointService.SaveRule': (r) => ({ enabled: true, rules: [{ ...r, id: 'n1' }] }),
      'BreakpointService.SetEnabled': () => {
        throw new Error('нет открытого пространства');
      },
    });
    const store = useBreakpointsStore();
    expect(await store.saveRule({ ...rule(''), host: 'api.test' })).toBe(true);
    expect(fake.callsOf('BreakpointService.SaveRule')[0].args[0].host).toBe('api.test');
    expect(store.rules.map((r) => r.id)).toEqual(['n1']);
    expect(await store.setEnabled(false)).toBe(false);
    expect(store.error).toBe('нет открытого пространства');
    expect(store.rules).toHaveLength(1);
  });
});

describe('paused-exchange decisions', () => {
  const p = paused('p1');

  it('abort and without changes', () => {
    expect(abortDecision()).toEqual({
      abort: true, method: '', url: '', statusCode: 0, headers: [], body: '', bodyChanged: false,
    });
    expect(unchangedDecision(p)).toEqual({
      abort: false, method: 'POST', url: p.url, statusCode: 0, headers: p.headers, body: '', bodyChanged: false,
    });
  });

  it('continue sends the edited rows and body', () => {
    const edit = editorFrom(p);
    edit.method = 'PUT';
    edit.url = '  http://api.test/orders/2  ';
    edit.headers = [
      { key: ' X-Edited ', value: 'yes', enabled: true },
      { key: 'X-Trace', value: '7', enabled: false },
      { key: '  ', value: 'blank name', enabled: true },
    ];
    edit.body = '{"a":2}';
    expect(editedDecision(p, edit)).toEqual({
      abort: false,
      method: 'PUT',
      url: 'http://api.test/orders/2',
      statusCode: 0,
      headers: [{ name: 'X-Edited', value: 'yes' }],
      body: '{"a":2}',
      bodyChanged: true,
    });
  });

  it.each([
    ['404', 200, 404],
    ['abc', 200, 200],
    ['0', 201, 201],
  ])('status %s of a response paused with %i sends %i', (typed, own, sent) => {
    const r = paused('r', { stage: 'response', statusCode: own });
    expect(editedDecision(r, { ...editorFrom(r), status: typed }).statusCode).toBe(sent);
  });

  it('an unchanged or uneditable body is not marked changed', () => {
    expect(editedDecision(p, editorFrom(p)).bodyChanged).toBe(false);
    const big = paused('b', { bodyEditable: false, body: '' });
    expect(editedDecision(big, { ...editorFrom(big), body: 'x' }).bodyChanged).toBe(false);
  });

  it('countdown, methods and reason phrases', () => {
    const deadline = '2026-01-01T10:05:00Z';
    const at = (t) => Date.parse(t);
    expect(remaining(deadline, at('2026-01-01T10:00:00Z'))).toBe('5:00');
    expect(remaining(deadline, at('2026-01-01T10:04:50.600Z'))).toBe('0:09');
    expect(remaining(deadline, at('2026-01-01T10:06:00Z'))).toBe('0:00');
    expect(remaining('not a time', at('2026-01-01T10:00:00Z'))).toBe('0:00');
    expect(methodChoices('GET')).toHaveLength(9);
    expect(methodChoices('PROPFIND').at(-1)).toEqual({ value: 'PROPFIND', label: 'PROPFIND' });
    expect([reasonPhrase(413), reasonPhrase('422'), reasonPhrase(599)]).toEqual([
      'Request Entity Too Large', 'Unprocessable Entity', '',
    ]);
  });
});

describe('traffic page breakpoint texts', () => {
  it('notice after "Остановка"', () => {
    const row = { method: 'GET', host: 'api.test', path: '/v1/items?page=2' };
    expect(breakpointNotice(true, row, null).text).toBe(
      'Точка останова добавлена: GET api.test/v1/items. Следующий такой запрос остановится перед отправкой, а ответ — перед отдачей приложению.',
    );
    expect(breakpointNotice(true, undefined, null).text).toMatch(/^Точка останова добавлена\. Следующий/);
    expect(breakpointNotice(false, row, 'нет обмена')).toEqual({ tone: 'danger', text: 'нет обмена' });
    expect(breakpointNotice(false, row, null).text).toBe('Не удалось добавить точку останова');
  });

  it.each([
    [true, 2, 'Остановки · 2', 'Точки останова: включено 2', 'secondary'],
    [true, 0, 'Остановки', 'Точки останова: включено 0', 'ghost'],
    [false, 3, 'Остановки', 'Точки останова выключены', 'ghost'],
  ])('button with switch %s and %i rules', (on, n, label, hint, variant) => {
    expect(breakpointButton(on, n)).toEqual({ label, hint, variant });
  });
});
