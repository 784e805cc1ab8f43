import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { createFakeTransport } from '../../bridge/fake.js';
import { useTransport } from '../../bridge/index.js';
import { useSettingsStore } from '../../stores/settings.js';
import SettingsPage from './SettingsPage.vue';
import { choiceOptions, parsePort, RETENTION_CHOICES, trustHint } from './choices.js';
import { filterComponents, groupByUsage } from './notices.js';

const base = () => ({
  appearance: 'light',
  language: 'ru',
  logLevel: 'info',
  reopenLastWorkspace: true,
  workspacesLocation: '',
  proxy: { listenAddress: '127.0.0.1', port: 9090, autoStart: false, captureWebSocket: true, maxInlineBody: 262144 },
  traffic: { retentionDays: 45, maxStorageMB: 2048 },
  updates: { autoCheck: true, autoDownload: true, channel: 'stable' },
  windowRestoreState: true,
});

describe('settings helpers', () => {
  it('a stored value not in the list becomes the last choice', () => {
    expect(choiceOptions(RETENTION_CHOICES, 45, ' дн.').at(-1)).toEqual({ value: '45', label: '45 дн.' });
    expect(choiceOptions(RETENTION_CHOICES, 7, ' дн.')).toHaveLength(7);
  });
  it.each([
    ['8080', 8080],
    [' 70000 ', 70000],
    ['0', 0],
    ['abc', null],
    ['80.5', null],
    ['', null],
    ['1e3', null],
  ])('port %j', (text, want) => expect(parsePort(text)).toBe(want));
  it('trust hints', () => {
    expect(trustHint('systemStore')).toMatch(/^Хранилище системы/);
    expect(trustHint('other')).toBe('Автоматическая установка на этой системе недоступна');
  });
  it('filters by name and licence and groups by first usage', () => {
    const list = [
      { name: 'Boost', license: 'BSL-1.0', usage: 'Ядро' },
      { name: 'vue', license: 'MIT', usage: 'Интерфейс' },
      { name: 'zlib', license: 'Zlib', usage: 'Ядро' },
      { name: 'pinia', license: 'MIT', usage: 'Интерфейс' },
    ];
    const groups = groupByUsage(filterComponents(list, '  mit '));
    expect(groups).toEqual([{ usage: 'Интерфейс', items: [list[1], list[3]] }]);
    expect(groupByUsage(filterComponents(list, '')).map((g) => g.usage)).toEqual(['Ядро', 'Интерфейс']);
  });
});

describe('settings page', () => {
  let fake;
  let stored;
  beforeEach(() => {
    vi.useRealTimers();
    setActivePinia(createPinia());
    stored = base();
    fake = createFakeTransport({
      'SettingsService.Get': () => stored,
      'SettingsService.Save': (r) => {
        if (r.proxy.port < 1 || r.proxy.port > 65535) {
          throw new Error(`порт прокси ${r.proxy.port} вне допустимого диапазона 1–65535`);
        }
        stored = r;
        return r;
      },
      'SystemService.Info': () => ({ build: { version: '0.9.0', platform: 'linux', arch: 'amd64' }, website: 'https://vantrell.dev' }),
      'WorkspaceService.DefaultLocation': () => ({ path: '/home/u/Documents/Vantrell', display: '~/Documents/Vantrell' }),
      'TrafficService.Storage': () => null,
    });
    useTransport(fake);
  });

  async function page() {
    const store = useSettingsStore();
    await store.load();
    const w = mount(SettingsPage, { attachTo: document.body });
    await flushPromises();
    return { w, store };
  }

  it('an unlisted retention shows as the last choice; choosing 7 saves 7 and it goes', async () => {
    const { w } = await page();
    const select = w.find('select[aria-label="Срок хранения трафика"]');
    expect(select.element.value).toBe('45');
    expect(select.findAll('option').at(-1).text()).toBe('45 дн.');
    await select.setValue('7');
    await flushPromises();
    expect(fake.callsOf('SettingsService.Save')[0].args[0].traffic.retentionDays).toBe(7);
    expect(w.find('select[aria-label="Срок хранения трафика"]').findAll('option')).toHaveLength(7);
    expect(w.find('.vt-page__title').text()).toBe('Настройки');
    expect(w.text()).toContain('linux/amd64');
    expect(w.text()).not.toContain('Занято в этом пространстве');
    w.unmount();
  });

  it('a refused port shows the reason and the field returns to the stored port', async () => {
    const { w, store } = await page();
    const port = w.find('input[aria-label="Порт прокси"]');
    await port.setValue('70000');
    await port.trigger('blur');
    await flushPromises();
    expect(w.find('.settings__error').text()).toBe('порт прокси 70000 вне допустимого диапазона 1–65535');
    expect(store.settings.proxy.port).toBe(9090);
    expect(port.element.value).toBe('9090');
    await port.setValue('80.5');
    await port.trigger('blur');
    await flushPromises();
    expect(fake.callsOf('SettingsService.Save')).toHaveLength(1);
    w.unmount();
  });

  it('a settings:changed event updates the controls', async () => {
    const { w } = await page();
    useSettingsStore().subscribe(); // App subscribes the store in the program
    fake.emit('settings:changed', { ...base(), proxy: { ...base().proxy, port: 8181, autoStart: true } });
    await flushPromises();
    expect(w.find('input[aria-label="Порт прокси"]').element.value).toBe('8181');
    expect(w.find('[aria-label="Запускать прокси при открытии пространства"]').attributes('aria-checked')).toBe('true');
    w.unmount();
  });
});
