import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { flushPromises, mount } from '@vue/test-utils';
import { createFakeTransport } from '../bridge/fake.js';
import { useTransport } from '../bridge/index.js';
import { useUpdatesStore } from './updates.js';
import { useWorkspaceStore } from './workspace.js';
import { updateState } from '../clients/updates.js';
import { updateChip, updateStatusLine, releaseAction } from '../shell/updateTexts.js';
import UpdateDialog from '../shell/UpdateDialog.vue';
import UpdateRows from '../pages/settings/UpdateRows.vue';
import { formatDateTime } from '../kit/format.js';

const release = (over = {}) => ({
  version: '0.9.1',
  notes: 'Исправления',
  publishedAt: '2026-01-01T00:00:00Z',
  size: 1000,
  required: false,
  skipped: false,
  ...over,
});
const state = (over = {}) =>
  updateState({
    status: 'idle',
    current: '0.9.0',
    release: null,
    downloaded: 0,
    total: 0,
    checkedAt: null,
    error: '',
    installable: true,
    installProblem: '',
    outcome: null,
    ...over,
  });

function backend(handlers = {}) {
  const fake = createFakeTransport({
    'UpdateService.State': () => state(),
    'UpdateService.Activity': () => [],
    'UpdateService.DismissOutcome': () => null,
    ...handlers,
  });
  useTransport(fake);
  return fake;
}

beforeEach(() => setActivePinia(createPinia()));

describe('updates store', () => {
  it.each([
    ['no state', null, false],
    ['disabled', state({ status: 'disabled' }), false],
    ['available', state({ status: 'available', release: release() }), true],
    ['failed with an offer', state({ status: 'failed', release: release() }), true],
    ['ready', state({ status: 'ready', release: release() }), true],
    ['skipped', state({ status: 'available', release: release({ skipped: true }) }), false],
    ['current', state({ status: 'current', release: release() }), false],
    ['checking', state({ status: 'checking', release: release() }), false],
    ['no release', state({ status: 'available' }), false],
  ])('offered: %s', (_, s, want) => {
    backend();
    const store = useUpdatesStore();
    store.receive(s);
    expect(store.offered).toBe(want);
  });

  it.each([
    [0, 0, 0],
    [5, 0, 0],
    [5, -1, 0],
    [25, 100, 0.25],
    [100, 100, 1],
    [150, 100, 1],
  ])('progress of %d of %d is %d', (downloaded, total, want) => {
    backend();
    const store = useUpdatesStore();
    store.receive(state({ status: 'downloading', release: release(), downloaded, total }));
    expect(store.progress).toBe(want);
  });

  it('a required, ready release opens the dialog, again after it was closed', () => {
    const fake = backend();
    const store = useUpdatesStore();
    store.subscribe();
    fake.emit('update:state', state({ status: 'downloading', release: release({ required: true }) }));
    expect(store.dialogOpen).toBe(false);
    fake.emit('update:state', state({ status: 'ready', release: release({ required: true }) }));
    expect(store.dialogOpen).toBe(true);
    store.close();
    fake.emit('update:state', state({ status: 'ready', release: release({ required: true }) }));
    expect(store.dialogOpen).toBe(true);
    store.close();
    fake.emit('update:state', state({ status: 'ready', release: release() }));
    expect(store.dialogOpen).toBe(false);
  });

  it('an announcement during a call wins over the state the call answers', async () => {
    let answer;
    const fake = backend({ 'UpdateService.Download': () => new Promise((r) => (answer = r)) });
    const store = useUpdatesStore();
    store.subscribe();
    const done = store.download();
    await vi.waitFor(() => expect(answer).toBeTypeOf('function'));
    fake.emit('update:state', state({ status: 'ready', release: release() }));
    answer(state({ status: 'available', release: release() }));
    expect(await done).toBe(true);
    expect(store.state.status).toBe('ready');
    answer = null;
    const again = store.download();
    await vi.waitFor(() => expect(answer).toBeTypeOf('function'));
    answer(state({ status: 'downloading', release: release() }));
    await again;
    expect(store.state.status).toBe('downloading');
  });

  it('a failed call keeps its message and answers false; the next call clears it', async () => {
    let refuse = true;
    backend({
      'UpdateService.Skip': () => {
        if (refuse) throw new Error('обновление не найдено');
        return state({ status: 'available', release: release({ skipped: true }) });
      },
      'UpdateService.Activity': () => {
        throw new Error('нет связи');
      },
    });
    const store = useUpdatesStore();
    expect(await store.skip()).toBe(false);
    expect(store.error).toBe('обновление не найдено');
    refuse = false;
    expect(await store.skip()).toBe(true);
    expect(store.error).toBe(null);
    expect(store.release.skipped).toBe(true);
    expect(await store.activity()).toEqual([]);
  });

  it('dismissing the outcome clears it before the call answers', async () => {
    let answer;
    backend({
      'UpdateService.State': () => state({ outcome: { kind: 'rolled-back', from: '0.9.1', version: '0.9.0' } }),
      'UpdateService.DismissOutcome': () => new Promise((r) => (answer = r)),
    });
    const store = useUpdatesStore();
    await store.load();
    expect(store.outcome).toEqual({ kind: 'rolled-back', from: '0.9.1', version: '0.9.0' });
    const done = store.dismissOutcome();
    expect(store.outcome).toBe(null);
    await vi.waitFor(() => expect(answer).toBeTypeOf('function'));
    answer(null);
    expect(await done).toBe(true);
  });
});

describe('update texts', () => {
  const outcome = (kind) => ({ kind, from: '0.9.0', version: '0.9.1' });
  it.each([
    ['installed', state({ outcome: outcome('installed') }), 0, 'Обновлено до 0.9.1', 'info', false],
    ['rolled back', state({ outcome: outcome('rolled-back') }), 0, 'Обновление не удалось', 'info', true],
    ['outcome before release', state({ status: 'ready', release: release(), outcome: outcome('installed') }), 0, 'Обновлено до 0.9.1', 'info', false],
    ['ready', state({ status: 'ready', release: release() }), 1, 'Обновить до 0.9.1', 'download', false],
    ['installing', state({ status: 'installing', release: release() }), 1, 'Обновить до 0.9.1', 'download', false],
    ['downloading', state({ status: 'downloading', release: release() }), 0.426, 'Скачивается 0.9.1 · 43%', 'download', false],
    ['available', state({ status: 'available', release: release() }), 0, 'Доступна 0.9.1', 'download', false],
    ['failed', state({ status: 'failed', release: release() }), 0, 'Доступна 0.9.1', 'download', false],
    ['skipped', state({ status: 'available', release: release({ skipped: true }) }), 0, '', 'download', false],
    ['disabled', state({ status: 'disabled' }), 0, '', 'download', false],
    ['not loaded', null, 0, '', 'download', false],
  ])('chip: %s', (_, s, progress, text, icon, warning) => {
    backend();
    const store = useUpdatesStore();
    store.receive(s);
    expect(updateChip(store.state, store.offered, progress)).toEqual({ text, icon, warning });
  });

  const at = '2026-03-02T10:15:00Z';
  const note = ` Проверено ${formatDateTime(at)}.`;
  it.each([
    [{ status: 'checking' }, 'Идёт проверка…'],
    [{ status: 'failed', error: 'сервер не ответил', checkedAt: at }, 'Не удалось: сервер не ответил'],
    [{ status: 'current', checkedAt: at }, `Установлена последняя версия.${note}`],
    [{ status: 'current' }, 'Установлена последняя версия.'],
    [{ status: 'available', release: release(), checkedAt: at }, `Доступна версия 0.9.1.${note}`],
    [{ status: 'downloading', release: release() }, 'Доступна версия 0.9.1.'],
    [{ status: 'ready', release: release({ skipped: true }), checkedAt: at }, `Версия 0.9.1 пропущена.${note}`],
    [{ status: 'idle' }, 'Проверка ещё не выполнялась'],
  ])('settings line of %o', (over, want) => {
    expect(updateStatusLine(state(over))).toBe(want);
  });

  it.each([
    [{ installable: false, status: 'ready' }, 'Открыть сайт', {}],
    [{ status: 'ready' }, 'Перезапустить и обновить', { busy: false }],
    [{ status: 'installing' }, 'Перезапустить и обновить', { busy: true }],
    [{ status: 'downloading' }, 'Скачивание… 50%', { disabled: true }],
    [{ status: 'available' }, 'Скачать', {}],
    [{ status: 'failed' }, 'Скачать', {}],
  ])('primary button of %o', (over, label, extra) => {
    const got = releaseAction(state({ release: release(), ...over }), 0.5, false);
    expect(got.label).toBe(label);
    expect(got).toMatchObject(extra);
  });
});

describe('update settings rows', () => {
  it.each([
    ['no feed address', '', 'В этой сборке не задан адрес сервера обновлений'],
    [
      'an address without a key',
      'в приложении нет ключа проверки обновлений',
      'Адрес сервера обновлений задан, но в приложении нет ключа проверки обновлений',
    ],
  ])('disabled for %s: the row names the cause', async (_, error, hint) => {
    backend({ 'UpdateService.State': () => state({ status: 'disabled', error }) });
    await useUpdatesStore().load();
    const w = mount(UpdateRows, { props: { save: () => {} } });
    await flushPromises();
    expect(w.text()).toContain(hint);
    expect(w.text()).toContain('Отключена');
    w.unmount();
  });
});

describe('update dialog', () => {
  async function dialog(over, handlers = {}) {
    const fake = backend({ 'UpdateService.State': () => state(over), ...handlers });
    const store = useUpdatesStore();
    await store.load();
    store.open();
    const w = mount(UpdateDialog, { attachTo: document.body });
    await flushPromises();
    return { fake, store, w, body: () => document.body.textContent };
  }
  const button = (label) =>
    [...document.body.querySelectorAll('button')].find((b) => b.textContent.trim() === label);

  it('a ready release lists the running work and a required one cannot be skipped', async () => {
    const { w, body } = await dialog(
      { status: 'ready', release: release({ required: true }) },
      { 'UpdateService.Activity': () => ['прокси перехватывает трафик'] },
    );
    expect(body()).toContain('Важное обновление');
    expect(body()).toContain('Перезапуск прервёт текущую работу:');
    expect(body()).toContain('прокси перехватывает трафик');
    expect(button('Пропустить версию')).toBeUndefined();
    expect(button('Перезапустить и обновить')).toBeDefined();
    w.unmount();
  });

  it('an installation that cannot update itself advises the site', async () => {
    const { fake, w, body } = await dialog(
      { status: 'available', release: release(), installable: false, installProblem: 'обновление на месте невозможно: нет AppImage' },
      { 'SystemService.OpenWebsite': () => null },
    );
    // The back end's message opens the sentence with a capital letter.
    expect(body()).toContain('Обновление на месте невозможно: нет AppImage. Скачайте новую версию с сайта и установите её вручную.');
    button('Открыть сайт').click();
    await flushPromises();
    expect(fake.callsOf('SystemService.OpenWebsite')).toHaveLength(1);
    w.unmount();
  });

  // A before-switch hook stands for the notes page: its answer names the note left unsaved.
  it.each([
    ['a saved note installs at once', null, null, 1],
    ['"Отмена" installs nothing', { unsaved: 'План' }, 'Отмена', 0],
    ['"Перезапустить" installs', { unsaved: 'План' }, 'Перезапустить', 1],
  ])('restart: %s', async (_, answer, choice, installs) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const { fake, w, body } = await dialog(
        { status: 'ready', release: release() },
        { 'UpdateService.Install': () => null },
      );
      const flushed = [];
      useWorkspaceStore().onBeforeSwitch(async () => {
        flushed.push('notes');
        return answer;
      });
      button('Перезапустить и обновить').click();
      await flushPromises();
      expect(flushed).toEqual(['notes']);
      if (choice) {
        expect(body()).toContain('Правки заметки «План» не сохранены и пропадут при перезапуске.');
        expect(fake.callsOf('UpdateService.Install')).toHaveLength(0);
        await vi.advanceTimersByTimeAsync(600); // the confirm button arms itself
        button(choice).click();
        await flushPromises();
        expect(body()).not.toContain('Несохранённая заметка');
      }
      expect(fake.callsOf('UpdateService.Install')).toHaveLength(installs);
      w.unmount();
    } finally {
      vi.useRealTimers();
    }
  });

  it('a failed install stops being busy and shows why', async () => {
    const { w, body } = await dialog(
      { status: 'ready', release: release() },
      {
        'UpdateService.Install': () => {
          throw new Error('в архиве сборки нет приложения');
        },
      },
    );
    button('Перезапустить и обновить').click();
    await flushPromises();
    expect(body()).toContain('в архиве сборки нет приложения');
    expect(button('Перезапустить и обновить').disabled).toBe(false);
    w.unmount();
  });

  it('"Понятно" keeps the dialog for a release and closes it without one', async () => {
    const outcome = { kind: 'installed', from: '0.9.0', version: '0.9.1' };
    for (const [over, open] of [
      [{ outcome, status: 'available', release: release() }, true],
      [{ outcome, status: 'available', release: release({ skipped: true }) }, false],
      [{ outcome }, false],
    ]) {
      setActivePinia(createPinia());
      const { store, w, body } = await dialog(over);
      expect(body()).toContain('Установлена версия 0.9.1 вместо 0.9.0.');
      button('Понятно').click();
      await flushPromises();
      expect(store.dialogOpen).toBe(open);
      w.unmount();
    }
  });
});
