import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { createFakeTransport } from '../bridge/fake.js';
import { useTransport } from '../bridge/index.js';
import { useMonitoringStore, summarize } from './monitoring.js';

let beatId = 0;
const beat = (monitorId, status = 'up', over = {}) => ({
  id: ++beatId,
  monitorId,
  at: '2026-12-16T15:00:00+03:00',
  status,
  statusCode: status === 'up' ? 200 : 500,
  totalMs: 12.5,
  message: '',
  exchangeId: '',
  manual: false,
  ...over,
});
const state = (id, status, over = {}) => ({ id, status, since: '', message: '', checking: false, ...over });
const monitorNode = (id, path = '') => ({ id, kind: 'monitor', name: id, path, method: 'GET', url: 'http://127.0.0.1/', paused: false, children: [] });
const folderNode = (path, children = []) => ({
  id: `folder:${path}`,
  kind: 'folder',
  name: path.split('/').pop(),
  path,
  children,
});
const record = (id, over = {}) => ({ id, name: id, folder: '', intervalSeconds: 60, retries: 1, assertions: [], paused: false, request: { id: 'r', method: 'GET', url: 'http://127.0.0.1/' }, ...over });
const overview = (over = {}) => ({ states: [], recent: {}, uptime: {}, latency: {}, ...over });

function backend(handlers = {}) {
  const fake = createFakeTransport({
    'MonitoringService.Tree': () => [monitorNode('a'), monitorNode('b')],
    'MonitoringService.Overview': () => overview(),
    'MonitoringService.Get': (id) => record(id),
    'MonitoringService.Beats': () => [],
    'MonitoringService.Stats': () => ({ series: [], incidents: [] }),
    ...handlers,
  });
  useTransport(fake);
  return fake;
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

async function bound(handlers) {
  const fake = backend(handlers);
  const store = useMonitoringStore();
  const off = store.subscribe();
  store.attach('w1');
  await flush();
  return { fake, store, off };
}

beforeEach(() => {
  setActivePinia(createPinia());
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('monitoring store: live updates', () => {
  it('twenty updates within five seconds ask for one overview five seconds after the last; beatless ones for none', async () => {
    const { fake, store } = await bound({
      'MonitoringService.Overview': () => overview({ uptime: { a: 0.5 }, latency: { a: 99 } }),
    });
    const before = fake.callsOf('MonitoringService.Overview').length;
    for (let i = 0; i < 20; i++) {
      fake.emit('monitoring:update', { workspaceId: 'w1', beats: [beat('a')], states: [state('a', 'up')] });
      await vi.advanceTimersByTimeAsync(250);
    }
    fake.emit('monitoring:update', { workspaceId: 'w1', beats: [], states: [state('a', 'up', { checking: true })] });
    await vi.advanceTimersByTimeAsync(4999 - 250);
    expect(fake.callsOf('MonitoringService.Overview').length).toBe(before);
    await vi.advanceTimersByTimeAsync(300);
    await flush();
    const asked = fake.callsOf('MonitoringService.Overview');
    expect(asked.length).toBe(before + 1);
    expect(asked.at(-1).args).toEqual([40]);
    // only the figures are taken from the refresh: states stay as the updates left them
    expect(store.uptime).toEqual({ a: 0.5 });
    expect(store.latency).toEqual({ a: 99 });
    expect(store.states.a.checking).toBe(true);
    await vi.advanceTimersByTimeAsync(20000);
    expect(fake.callsOf('MonitoringService.Overview').length).toBe(before + 1);
  });

  it('an update of another workspace changes nothing', async () => {
    const { fake, store } = await bound();
    const snapshot = JSON.stringify([store.states, store.recent, store.latency]);
    fake.emit('monitoring:update', { workspaceId: 'w2', beats: [beat('a', 'down')], states: [state('a', 'down')] });
    await vi.advanceTimersByTimeAsync(6000);
    expect(JSON.stringify([store.states, store.recent, store.latency])).toBe(snapshot);
    expect(store.downCount).toBe(0);
    expect(fake.callsOf('MonitoringService.Overview')).toHaveLength(1);
  });

  it('keeps 40 recent beats per monitor and 1000 of the selection, newest first; good beats set the latency', async () => {
    const { fake, store } = await bound();
    await store.select('a');
    for (let i = 0; i < 1005; i++) {
      fake.emit('monitoring:update', { workspaceId: 'w1', beats: [beat('a', i % 2 ? 'down' : 'up', { totalMs: i })], states: [] });
    }
    expect(store.recent.a).toHaveLength(40);
    expect(store.recent.a[0].id).toBe(beatId);
    expect(store.beats).toHaveLength(1000);
    expect(store.beats[0].id).toBe(beatId);
    expect(store.latency.a).toBe(1004);
    // a beat seen twice (the event and a loaded page) is kept once
    fake.emit('monitoring:update', { workspaceId: 'w1', beats: [store.beats[0]], states: [] });
    expect(store.beats[1].id).not.toBe(store.beats[0].id);
    // the selection's beats restart the statistics timer: one reload 5 s after the last
    const stats = fake.callsOf('MonitoringService.Stats').length;
    await vi.advanceTimersByTimeAsync(5001);
    expect(fake.callsOf('MonitoringService.Stats').length).toBe(stats + 1);
  });

  it('"Показать ещё" pages before the oldest beat and stops when a page is short', async () => {
    const page = (from, n) => Array.from({ length: n }, (_, i) => beat('a', 'up', { id: from - i }));
    const { fake, store } = await bound({
      'MonitoringService.Beats': (id, before) => (before === 0 ? page(500, 50) : page(before - 1, 20)),
    });
    await store.select('a');
    expect(store.beats).toHaveLength(50);
    expect(store.beatsExhausted).toBe(false);
    await store.loadMoreBeats();
    expect(fake.callsOf('MonitoringService.Beats').at(-1).args).toEqual(['a', 451, 50]);
    expect(store.beats).toHaveLength(70);
    expect(store.beatsExhausted).toBe(true);
    await store.loadMoreBeats();
    expect(fake.callsOf('MonitoringService.Beats')).toHaveLength(2);
  });
});

describe('monitoring store: manual checks and the down count', () => {
  it.each([
    ['before', true],
    ['after', false],
  ])('a reload asked for %s a check ended keeps the newer state and beats', async (when, askedBefore) => {
    const { fake, store } = await bound({
      'MonitoringService.Overview': () => overview({ states: [state('a', 'up'), state('b', 'up')] }),
    });
    fake.emit('monitoring:update', { workspaceId: 'w1', beats: [], states: [state('a', 'up', { checking: true })] });
    // The reload that a file change asks for, answered with what was true when it was read.
    let answer;
    fake.handlers['MonitoringService.Overview'] = () => new Promise((r) => (answer = r));
    const ended = () =>
      fake.emit('monitoring:update', { workspaceId: 'w1', beats: [beat('a', 'down')], states: [state('a', 'down')] });
    if (!askedBefore) ended();
    const reload = store.load();
    await flush();
    if (askedBefore) ended();
    answer(
      overview({
        states: [state('a', askedBefore ? 'up' : 'down', { checking: askedBefore }), state('b', 'degraded')],
        recent: { a: askedBefore ? [] : [beat('a', 'down', { id: 9000 })], b: [beat('b', 'degraded')] },
      }),
    );
    await reload;
    expect(store.states.a.status).toBe('down');
    expect(store.states.a.checking).toBe(false);
    expect(store.recent.a.map((b) => b.status)).toEqual(['down']);
    // a monitor without a newer update takes the reload's answer
    expect(store.states.b.status).toBe('degraded');
    expect(store.recent.b.map((b) => b.status)).toEqual(['degraded']);
  });

  it('a pending beat fails the check summary but a pending state is not counted as down', async () => {
    const { fake, store } = await bound({
      'MonitoringService.CheckNow': () => [beat('a', 'up'), beat('b', 'pending'), beat('c', 'degraded')],
    });
    fake.emit('monitoring:update', { workspaceId: 'w1', beats: [], states: [state('a', 'down'), state('b', 'pending')] });
    expect(store.downCount).toBe(1);
    await store.checkAll();
    expect(store.lastRun).toEqual({ total: 3, up: 1, degraded: 1, down: 1 });
    expect(fake.callsOf('MonitoringService.CheckNow')[0].args).toEqual([[]]);
  });

  it.each([
    ['checkAll', [], 'all', 'MonitoringService.CheckNow', [[]]],
    ['checkFolder', ['api'], 'folder:api', 'MonitoringService.CheckFolder', ['api']],
    ['checkMonitor', ['a'], 'a', 'MonitoringService.CheckNow', [['a']]],
  ])('%s runs one check at a time under its key', async (op, args, key, method, sent) => {
    let finish;
    const { fake, store } = await bound({ [method]: () => new Promise((r) => (finish = r)) });
    const first = store[op](...args);
    await flush();
    expect(store.running).toBe(key);
    store.checkAll();
    store.checkMonitor('b');
    await flush();
    expect(fake.calls.filter((c) => c.name.includes('Check'))).toHaveLength(1);
    expect(fake.calls.find((c) => c.name === method).args).toEqual(sent);
    finish([]);
    await first;
    expect(store.running).toBe(null);
    expect(summarize([])).toEqual(store.lastRun);
  });

  it('a failed check keeps the error and clears the running key', async () => {
    const { store } = await bound({
      'MonitoringService.CheckNow': () => Promise.reject(new Error('рабочее пространство не открыто')),
    });
    await store.checkMonitor('a');
    expect(store.running).toBe(null);
    expect(store.lastRun).toBe(null);
    expect(store.error).toBe('рабочее пространство не открыто');
  });
});

describe('monitoring store: selection and workspace', () => {
  it('drops answers for a selection that changed and for a workspace that changed', async () => {
    const gets = {};
    const { store } = await bound({
      'MonitoringService.Get': (id) => new Promise((r) => (gets[id] = () => r(record(id)))),
    });
    const first = store.select('a');
    const second = store.select('b');
    await flush();
    gets.b();
    await second;
    gets.a();
    await first;
    expect(store.monitor.id).toBe('b');

    const third = store.select('a');
    await flush();
    store.attach('w2');
    gets.a();
    await third;
    expect(store.monitor).toBe(null);
    expect(store.selectedId).toBe(null);
  });

  it('a load clears a selection that left the tree, and a workspace switch clears everything', async () => {
    let nodes = [monitorNode('a')];
    const { store } = await bound({ 'MonitoringService.Tree': () => nodes });
    await store.select('a');
    store.apply({ workspaceId: 'w1', beats: [beat('a')], states: [state('a', 'down')] });
    nodes = [];
    await store.load();
    expect(store.selectedId).toBe(null);
    store.attach(null);
    expect(store.tree).toEqual([]);
    expect(store.states).toEqual({});
    expect(store.downCount).toBe(0);
    store.apply({ workspaceId: 'w1', beats: [beat('a')], states: [state('a', 'down')] });
    expect(store.states).toEqual({});
  });
});

describe('monitoring store: files changed on disk', () => {
  it('a notice for the monitors of this workspace reloads the tree and counts for the open editor; others change nothing', async () => {
    const { fake, store } = await bound();
    const trees = () => fake.callsOf('MonitoringService.Tree').length;
    const before = trees();
    store.filesChanged({ workspaceId: 'w1', areas: ['mocks'] });
    store.filesChanged({ workspaceId: 'w2', areas: ['monitors'] });
    store.filesChanged(null);
    await flush();
    expect([store.diskChanges, trees()]).toEqual([0, before]);
    store.filesChanged({ workspaceId: 'w1', areas: ['collections', 'monitors'] });
    await flush();
    expect([store.diskChanges, trees()]).toEqual([1, before + 1]);
  });
});

describe('monitoring store: editing', () => {
  it('saving opens the folders above the monitor and selects it; renaming an open folder keeps it open', async () => {
    const { store } = await bound({
      'MonitoringService.Save': (folder, m) => ({ ...m, folder: 'api/v1' }),
      'MonitoringService.Get': (id) => record(id, { folder: 'api/v1' }),
      'MonitoringService.RenameFolder': () => 'shop',
      'MonitoringService.Tree': () => [folderNode('api', [folderNode('api/v1', [monitorNode('n', 'api/v1')])])],
    });
    expect(await store.save('api/v1', record('n'))).toBe(true);
    expect([...store.expandedFolders].sort()).toEqual(['folder:api', 'folder:api/v1']);
    expect(store.selectedId).toBe('n');
    expect(store.monitor.folder).toBe('api/v1');
    expect(await store.renameFolder('api', 'shop')).toBe(true);
    expect([...store.expandedFolders].sort()).toEqual(['folder:shop', 'folder:shop/v1']);
    expect(store.monitor.folder).toBe('shop/v1');
  });

  it('pausing a folder changes the shown monitor only when it lies in that folder', async () => {
    const { store } = await bound({
      'MonitoringService.Get': (id) => record(id, { folder: 'api/v1' }),
      'MonitoringService.SetFolderPaused': () => null,
    });
    await store.select('a');
    await store.setFolderPaused('api/v2', true);
    expect(store.monitor.paused).toBe(false);
    await store.setFolderPaused('api', true);
    expect(store.monitor.paused).toBe(true);
    await store.setFolderPaused('', false);
    expect(store.monitor.paused).toBe(false);
  });

  it('an import selects the new monitor; a failure reports to the caller and keeps the error', async () => {
    const { fake, store } = await bound({
      'MonitoringService.FromRequest': (r, folder) => record('new', { folder }),
      'MonitoringService.FromCollection': () => Promise.reject(new Error('запрос не найден')),
    });
    expect(await store.fromRequest({ id: 'r1', method: 'GET', url: 'http://127.0.0.1/x' })).toBe(true);
    expect(fake.callsOf('MonitoringService.FromRequest')[0].args[1]).toBe('');
    expect(store.selectedId).toBe('new');
    expect(await store.fromCollection('r2')).toBe(false);
    expect(store.error).toBe('запрос не найден');
  });
});
