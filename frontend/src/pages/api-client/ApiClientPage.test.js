import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { createMemoryHistory, createRouter } from 'vue-router';
import { createFakeTransport } from '../../bridge/fake.js';
import { useTransport } from '../../bridge/index.js';
import { useApiClientStore } from '../../stores/apiClient.js';
import ApiClientPage from './ApiClientPage.vue';

let fake;
let n = 0;
const newRequest = () => ({ id: `r${++n}`, name: 'Новый запрос', method: 'GET', url: '', body: { mode: 'json', text: '' } });

beforeEach(() => {
  setActivePinia(createPinia());
  window.localStorage.clear();
  fake = createFakeTransport({
    'ClientService.Tree': () => [],
    'ClientService.Environments': () => [],
    'ClientService.ActiveEnvironment': () => '',
    'ClientService.History': () => [],
    'ClientService.NewRequest': newRequest,
    'ClientService.ImportCurl': () => ({ request: { id: 'c', name: 'x', method: 'POST', url: 'http://127.0.0.1/x' }, warnings: [] }),
  });
  useTransport(fake);
});
afterEach(() => {
  document.body.innerHTML = '';
});

const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);

async function page() {
  const store = useApiClientStore();
  store.bind('w');
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: { template: '<div />' } }] });
  const w = mount(ApiClientPage, { attachTo: document.body, global: { plugins: [router] } });
  await flushPromises();
  return { w, store };
}

describe('API client page', () => {
  it('closing an unsaved new tab always asks; "Не сохранять" closes it', async () => {
    const { store } = await page();
    expect(store.tabs).toHaveLength(1);
    document.querySelector('[title="Закрыть вкладку Новый запрос"]').click();
    await flushPromises();
    expect(document.body.textContent).toContain(
      'В запросе «Новый запрос» есть изменения, которые не сохранены в коллекцию. Если закрыть вкладку, они пропадут.',
    );
    button('Не сохранять').click();
    await flushPromises();
    expect(store.tabs).toHaveLength(0);
    expect(document.body.textContent).toContain('Откройте запрос из коллекции или создайте новый.');
  });

  it('a JSON body with a trailing comma shows the message and disables Форматировать; {{id}} passes', async () => {
    const { store } = await page();
    [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent.includes('Тело')).click();
    await flushPromises();
    const area = document.querySelector('textarea[aria-label="Текст тела"]');
    area.value = '{"a": 1,}';
    area.dispatchEvent(new Event('input'));
    await flushPromises();
    expect(document.querySelector('[role="alert"]')?.textContent.trim()).not.toBe('');
    expect(button('Форматировать').disabled).toBe(true);
    area.value = '{"id":{{id}}}';
    area.dispatchEvent(new Event('input'));
    await flushPromises();
    expect(document.querySelector('.vt-error-line')).toBeNull();
    button('Форматировать').click();
    await flushPromises();
    expect(store.activeTab.definition.body.text).toBe('{\n  "id": {{id}}\n}');
  });

  it('a pasted curl command applies to the tab instead of landing in the address', async () => {
    const { store } = await page();
    const key = store.activeKey;
    const field = document.querySelector('input[aria-label="Адрес"]');
    const event = new Event('paste', { bubbles: true, cancelable: true });
    event.clipboardData = { getData: () => ' $ curl -X POST http://127.0.0.1/x' };
    field.dispatchEvent(event);
    await flushPromises();
    expect(event.defaultPrevented).toBe(true);
    expect(fake.callsOf('ClientService.ImportCurl')[0].args).toEqual([' $ curl -X POST http://127.0.0.1/x']);
    expect(store.activeTab.definition).toMatchObject({ id: key, name: 'x', method: 'POST' });

    const plain = new Event('paste', { bubbles: true, cancelable: true });
    plain.clipboardData = { getData: () => 'http://127.0.0.1/curl x' };
    field.dispatchEvent(plain);
    expect(plain.defaultPrevented).toBe(false);
  });
});
