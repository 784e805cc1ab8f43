import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { createFakeTransport } from '../bridge/fake.js';
import { useTransport } from '../bridge/index.js';
import { useWorkspaceStore } from './workspace.js';
import { useSettingsStore } from './settings.js';
import { createPlanner, PLAN_DELAY_MS } from '../shell/planner.js';
import { handleCommand } from '../shell/commands.js';

const ws = (name) => ({
  id: `id-${name}`,
  name,
  directory: `/home/u/${name}`,
  displayDirectory: `~/${name}`,
  createdAt: '2026-01-01T00:00:00Z',
  trusted: true,
});

function backend(overrides = {}) {
  const fake = createFakeTransport({
    'WorkspaceService.Current': () => null,
    'WorkspaceService.Recent': () => [],
    'WorkspaceService.Open': (dir) => ws(dir.split('/').pop()),
    'WorkspaceService.Create': (_parent, name) => ws(name),
    'WorkspaceService.Close': () => null,
    ...overrides,
  });
  useTransport(fake);
  return fake;
}

beforeEach(() => setActivePinia(createPinia()));

describe('workspace store', () => {
  it('load is ready also after a failure', async () => {
    backend({
      'WorkspaceService.Recent': () => {
        throw new Error('список недоступен');
      },
    });
    const store = useWorkspaceStore();
    await store.load();
    expect(store.ready).toBe(true);
    expect(store.error).toBe('список недоступен');
  });

  it('a second switch while one runs is refused at once', async () => {
    let finish;
    const fake = backend({
      'WorkspaceService.Open': () => new Promise((r) => (finish = () => r(ws('A')))),
    });
    const store = useWorkspaceStore();
    const first = store.open('/home/u/A');
    await vi.waitFor(() => expect(fake.callsOf('WorkspaceService.Open')).toHaveLength(1));
    await expect(store.create('/home/u', 'B')).resolves.toBe(false);
    finish();
    await expect(first).resolves.toBe(true);
    expect(store.busy).toBe(false);
    expect(store.current.name).toBe('A');
    expect(fake.callsOf('WorkspaceService.Create')).toHaveLength(0);
  });

  it('a failed switch keeps its text, reloads the recent list and clears busy', async () => {
    const fake = backend({
      'WorkspaceService.Open': () => {
        throw new Error('папка не найдена');
      },
    });
    const store = useWorkspaceStore();
    await expect(store.open('/x')).resolves.toBe(false);
    expect(store.error).toBe('папка не найдена');
    expect(store.busy).toBe(false);
    expect(fake.callsOf('WorkspaceService.Recent')).toHaveLength(1);
  });

  it('hooks run before a switch; unsaved work is asked about', async () => {
    const fake = backend();
    const store = useWorkspaceStore();
    const flushed = [];
    store.onBeforeSwitch(async () => flushed.push('notes'));
    const off = store.onBeforeSwitch(async () => ({ unsaved: 'План релиза' }));

    const cancelled = store.open('/home/u/A');
    await vi.waitFor(() => expect(store.question).not.toBeNull());
    expect(store.question.name).toBe('План релиза');
    store.question.answer(false);
    await expect(cancelled).resolves.toBe(false);
    expect(fake.callsOf('WorkspaceService.Open')).toHaveLength(0);
    expect(store.busy).toBe(false);

    const confirmed = store.create('/home/u', 'B');
    await vi.waitFor(() => expect(store.question).not.toBeNull());
    store.question.answer(true);
    await expect(confirmed).resolves.toBe(true);
    expect(store.current.name).toBe('B');
    expect(flushed).toEqual(['notes', 'notes']);

    // closing asks too
    off();
    store.onBeforeSwitch(async () => ({ unsaved: 'Черновик' }));
    const closing = store.close();
    await vi.waitFor(() => expect(store.question?.name).toBe('Черновик'));
    store.question.answer(false);
    await expect(closing).resolves.toBe(false);
    expect(store.current.name).toBe('B');
  });

  it('follows the workspace events and keeps the open one out of otherRecent', async () => {
    const fake = backend({
      'WorkspaceService.Recent': () => [
        { directory: '/home/u/A', name: 'A', available: true },
        { directory: '/home/u/B', name: 'B', available: false },
      ],
    });
    const store = useWorkspaceStore();
    const off = store.subscribe();
    fake.emit('workspace:opened', ws('A'));
    expect(store.current.name).toBe('A');
    fake.emit('workspace:changed', { ...ws('A'), name: 'A2' });
    expect(store.current.name).toBe('A2');
    await store.refreshRecent();
    expect(store.otherRecent.map((r) => r.name)).toEqual(['B']);
    fake.emit('workspace:closed', null);
    expect(store.current).toBeNull();
    expect(store.error).toBeNull();
    // A close nobody asked for says why.
    fake.emit('workspace:opened', ws('A'));
    fake.emit('workspace:closed', { reason: 'папка пространства перемещена или удалена', directory: '/home/u/A' });
    expect(store.current).toBeNull();
    expect(store.error).toBe('папка пространства перемещена или удалена');
    off();
    fake.emit('workspace:opened', ws('C'));
    expect(store.current).toBeNull();
  });

  it('openFromDisk: a cancelled dialog answers false without an error', async () => {
    const fake = backend({ 'WorkspaceService.ChooseDirectory': () => '' });
    const store = useWorkspaceStore();
    await expect(store.openFromDisk()).resolves.toBe(false);
    expect(store.error).toBeNull();
    expect(fake.callsOf('WorkspaceService.ChooseDirectory')[0].args).toEqual(['open', '']);
  });

  it.each([
    [{ name: 'workspace.close' }, null, []],
    [{ name: 'workspace.close' }, ws('A'), ['WorkspaceService.Close']],
    [{ name: 'workspace.open-recent', directory: '' }, null, []],
    [{ name: 'workspace.open-recent', directory: '/home/u/B' }, null, ['WorkspaceService.Open']],
    [{ name: 'something.else' }, null, []],
  ])('app:command %j', async (cmd, current, calls) => {
    const fake = backend();
    const store = useWorkspaceStore();
    store.current = current;
    const openCreateDialog = vi.fn();
    handleCommand(cmd, { ws: store, openCreateDialog });
    await vi.waitFor(() => expect(store.busy).toBe(false));
    await Promise.resolve();
    expect(fake.calls.map((c) => c.name).filter((n) => n !== 'WorkspaceService.Recent')).toEqual(
      calls,
    );
    expect(openCreateDialog).not.toHaveBeenCalled();
  });
});

describe('settings store', () => {
  let dark = false;
  let listeners = [];
  beforeEach(() => {
    dark = false;
    listeners = [];
    window.matchMedia = () => ({
      get matches() {
        return dark;
      },
      addEventListener: (_e, fn) => listeners.push(fn),
      removeEventListener: () => {},
    });
  });
  afterEach(() => document.documentElement.removeAttribute('data-theme'));

  const record = (appearance) => ({ appearance, proxy: { port: 9090 }, traffic: {}, updates: {} });

  it('resolves the theme and follows the system while "system"', async () => {
    const fake = backend({ 'SettingsService.Get': () => record('system') });
    const store = useSettingsStore();
    const off = store.subscribe();
    await store.load();
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    dark = true;
    listeners.forEach((fn) => fn());
    expect(store.theme).toBe('dark');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    fake.emit('settings:changed', record('light'));
    expect(store.theme).toBe('light');
    listeners.forEach((fn) => fn());
    expect(store.theme).toBe('light');
    expect(fake.callsOf('SettingsService.Save')).toHaveLength(0);
    off();
  });

  it('setAppearance saves nothing before the settings load, and a refusal keeps the record', async () => {
    const fake = backend({
      'SettingsService.Get': () => record('light'),
      'SettingsService.Save': () => {
        throw new Error('нельзя');
      },
    });
    const store = useSettingsStore();
    await store.setAppearance('dark');
    expect(fake.callsOf('SettingsService.Save')).toHaveLength(0);
    await store.load();
    await store.setAppearance('dark');
    expect(store.error).toBe('нельзя');
    expect(store.appearance).toBe('light');
    expect(fake.callsOf('SettingsService.Save')[0].args[0].appearance).toBe('dark');
  });
});

describe('create dialog planning', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sends one request 140 ms after the last change and drops stale answers', async () => {
    const requests = [];
    const plans = [];
    const planner = createPlanner(
      (parent, name) => new Promise((resolve) => requests.push({ name, resolve })),
      (p) => plans.push(p),
      () => {},
    );
    for (const name of ['A', 'Ab', 'Abc']) {
      planner.change('/p', name);
      await vi.advanceTimersByTimeAsync(50);
    }
    expect(requests).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(PLAN_DELAY_MS - 50);
    expect(requests.map((r) => r.name)).toEqual(['Abc']);

    planner.change('/p', 'Abcd');
    await vi.advanceTimersByTimeAsync(PLAN_DELAY_MS);
    requests[1].resolve({ problem: '', name: 'Abcd' });
    requests[0].resolve({ problem: '', name: 'Abc' }); // late and stale
    await vi.runAllTimersAsync();
    expect(plans.map((p) => p?.name)).toEqual(['Abcd']);

    planner.change('/p', '');
    expect(plans.at(-1)).toBeNull();
  });
});
