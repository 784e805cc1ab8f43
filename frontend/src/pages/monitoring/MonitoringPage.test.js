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
