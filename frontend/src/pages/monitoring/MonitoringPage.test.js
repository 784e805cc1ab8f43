import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { createMemoryHistory, createRouter } from 'vue-router';
import { createFakeTransport } from '../../bridge/fake.js';
import { useTransport } from '../../bridge/index.js';
import { useMonitoringStore } from '../../stores/monitoring.js';
import MonitoringPage from './MonitoringPage.vue';

const monitor = (id, path = '') => ({ id, kind: 'monitor', name: `Монитор ${id}`, path, method: 'GET', url: `http://127.0.0.1/${id}`, paused: false, children: [] });
const beat = (id, monitorId, status, exchangeId = '') => ({ id, monitorId, at: '2026-12-16T15:00:00+03:00', status, statusCode: 500, totalMs: 5, message: 'код ответа 500', exchangeId, manual: true });

let fake;
let nodes;
const mounted = [];
beforeEach(() => {
  setActivePinia(createPinia());
  window.localStorage.clear();
  nodes = [];
  fake = createFakeTransport({
    'MonitoringService.Tree': () => nodes,
    'MonitoringService.Overview': () => ({ states: [], recent: {}, uptime: {}, latency: {} }),
    'MonitoringService.Get': (id) => ({ id, name: `Монитор ${id}`, folder: '', intervalSeconds: 60, retries: 1, request: { method: 'GET', url: `http://127.0.0.1/${id}` } }),
    'MonitoringService.Beats': (id) => [beat(7, id, 'down', 'ex-1')],
    'MonitoringService.Stats': () => ({ uptimeDay: 0.9995, series: [], incidents: [] }),
  });
  useTransport(fake);
});
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount();
  document.body.innerHTML = '';
});

async function page() {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: { template: '<div />' } }] });
  const store = useMonitoringStore();
  store.attach('w');
  const w = mount(MonitoringPage, { attachTo: document.body, global: { plugins: [router] } });
  mounted.push(w);
  await flushPromises();
  return { w, store };
}
const button = (w, name) => w.findAll('button').find((b) => b.text() === name || b.attributes('aria-label') === name);
// The monitor dialog, teleported into the document's body.
const dialog = () => document.body.querySelector('[role="dialog"]');
const field = (name) => dialog().querySelector(`input[aria-label="${name}"]`);
const dialogButton = (name) => [...dialog().querySelectorAll('button')].find((b) => b.textContent.trim() === name);
async function type(input, value) {
  input.value = value;
  input.dispatchEvent(new Event('input'));
  await flushPromises();
}

describe('monitoring page', () => {
  it('an empty workspace offers its first monitor; "Проверить все" has nothing to check', async () => {
    const { w } = await page();
    expect(w.text()).toContain('Мониторинг ручек');
    expect(w.text()).toContain('Мониторов пока нет.');
    expect(button(w, 'Проверить все').attributes('disabled')).toBeDefined();
  });

  it('while "Проверить все" runs every other check waits, and its summary follows', async () => {
    nodes = [{ id: 'folder:api', kind: 'folder', name: 'api', path: 'api', children: [monitor('a', 'api')] }, monitor('b')];
    let finish;
    fake.handlers['MonitoringService.CheckNow'] = () => new Promise((r) => (finish = r));
    const { w, store } = await page();
    store.toggleFolder('folder:api');
    await flushPromises();
    await button(w, 'Проверить все').trigger('click');
    await flushPromises();
    expect(button(w, 'Проверить все').attributes('aria-busy')).toBe('true');
    expect(button(w, 'Проверить все мониторы папки').attributes('disabled')).toBeDefined();
    const perMonitor = w.findAll('button[aria-label="Проверить сейчас"]');
    expect(perMonitor).toHaveLength(2);
    expect(perMonitor.every((b) => b.attributes('disabled') !== undefined)).toBe(true);
    store.checkAll();
    expect(fake.callsOf('MonitoringService.CheckNow')).toHaveLength(1);
    finish([beat(1, 'a', 'up'), beat(2, 'b', 'pending'), beat(3, 'c', 'up')]);
    await flushPromises();
    expect(w.get('[data-testid="run-summary"]').text()).toBe('2 из 3 работают, 1 с ошибкой');
  });

  it('the monitor dialog announces a file changed on disk under unsaved edits at once, and follows it without edits', async () => {
    nodes = [monitor('a')];
    let url = 'http://127.0.0.1/a';
    fake.handlers['MonitoringService.Get'] = (id) => ({ id, name: `Монитор ${id}`, folder: '', intervalSeconds: 60, retries: 1, request: { method: 'GET', url } });
    fake.handlers['MonitoringService.Save'] = (folder, m) => m;
    const { w, store } = await page();
    await store.select('a');
    await flushPromises();
    await button(w, 'Изменить').trigger('click');
    await flushPromises();
    const banner = () => dialog().querySelector('[data-testid="file-conflict-changed"]');
    expect([field('Адрес').value, banner()]).toEqual(['http://127.0.0.1/a', null]);

    // without edits the form takes the file's version
    url = 'http://127.0.0.1/checkout';
    store.filesChanged({ workspaceId: 'w', areas: ['monitors'] });
    await flushPromises();
    expect([field('Адрес').value, banner()]).toEqual(['http://127.0.0.1/checkout', null]);

    // under edits the notice comes with the watcher's, and a save waits for the choice
    await type(field('Имя'), 'Мой монитор');
    url = 'http://127.0.0.1/other';
    store.filesChanged({ workspaceId: 'w', areas: ['monitors'] });
    await flushPromises();
    expect(banner()).not.toBeNull();
    expect(field('Имя').value).toBe('Мой монитор');
    dialog().querySelector('form').dispatchEvent(new Event('submit'));
    await flushPromises();
    expect([fake.callsOf('MonitoringService.Save').length, banner() !== null]).toEqual([0, true]);
    // keeping mine lets the save write it
    dialogButton('Оставить мою версию').click();
    await flushPromises();
    expect(banner()).toBeNull();
    dialog().querySelector('form').dispatchEvent(new Event('submit'));
    await flushPromises();
    const saves = fake.callsOf('MonitoringService.Save');
    expect(saves.map((c) => [c.args[1].name, c.args[1].request.url])).toEqual([['Мой монитор', 'http://127.0.0.1/checkout']]);
    expect(dialog()).toBeNull();
  });

  it('taking the file\'s version drops the edits, and a file gone under them is announced too', async () => {
    nodes = [monitor('a')];
    let answer = () => ({ id: 'a', name: 'Монитор a', folder: '', intervalSeconds: 60, retries: 1, request: { method: 'GET', url: 'http://127.0.0.1/other' } });
    const { w, store } = await page();
    fake.handlers['MonitoringService.Get'] = () => answer();
    await store.select('a');
    await flushPromises();
    await button(w, 'Изменить').trigger('click');
    await flushPromises();
    await type(field('Имя'), 'Мой монитор');
    store.filesChanged({ workspaceId: 'w', areas: ['monitors'] });
    await flushPromises();
    // unchanged: no notice
    expect(dialog().querySelector('[data-testid="file-conflict-changed"]')).toBeNull();
    answer = () => ({ id: 'a', name: 'Из файла', folder: '', intervalSeconds: 60, retries: 1, request: { method: 'GET', url: 'http://127.0.0.1/other' } });
    store.filesChanged({ workspaceId: 'w', areas: ['monitors'] });
    await flushPromises();
    dialogButton('Взять версию из файла').click();
    await flushPromises();
    expect([field('Имя').value, dialog().querySelector('[data-testid="file-conflict-changed"]')]).toEqual(['Из файла', null]);
    await type(field('Имя'), 'Снова мой');
    answer = () => Promise.reject(new Error('монитор не найден'));
    store.filesChanged({ workspaceId: 'w', areas: ['monitors'] });
    await flushPromises();
    expect(dialog().querySelector('[data-testid="file-conflict-deleted"]')).not.toBeNull();
    expect(field('Имя').value).toBe('Снова мой');
  });

  it('a check whose exchange retention removed says so and keeps its "Обмен" button', async () => {
    nodes = [monitor('a')];
    fake.handlers['TrafficService.Get'] = () => Promise.reject(new Error('обмен не найден'));
    const { w, store } = await page();
    await store.select('a');
    await flushPromises();
    expect(w.text()).toContain('99,95%');
    await button(w, 'Обмен').trigger('click');
    await flushPromises();
    expect(w.text()).toContain('Обмен этой проверки уже удалён вместе со старым трафиком');
    expect(w.find('[aria-label="Подробности запроса"]').exists()).toBe(false);
    expect(button(w, 'Обмен')).toBeDefined();
  });
});
