import { beforeEach, describe, expect, it } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { createFakeTransport } from '../../bridge/fake.js';
import { useTransport } from '../../bridge/index.js';
import { useMockServersStore } from '../../stores/mockServers.js';
import MockServerHeader from './MockServerHeader.vue';

const server = (over = {}) => ({ id: 's1', name: 'Стенд', port: 9000, endpoints: [], folders: [], ...over });

function setup(update) {
  const fake = createFakeTransport({ 'MockServerService.Update': update });
  useTransport(fake);
  const store = useMockServersStore();
  store.servers = [server()];
  store.select('s1');
  const w = mount(MockServerHeader);
  return { fake, store, w, port: w.find('input[aria-label="Порт"]') };
}

beforeEach(() => setActivePinia(createPinia()));

describe('the server header', () => {
  it('keeps what is typed when the same record is loaded again', async () => {
    const { store, w, port } = setup(() => server());
    await port.setValue('9100');
    store.servers = [server()];
    await flushPromises();
    expect(port.element.value).toBe('9100');
    expect(w.text()).toContain('Отменить');
    w.unmount();
  });

  it.each([
    ['an integer port is saved', '9100', ['s1', 'Стенд', 9100], '9100'],
    ['a port that is not an integer is not', '91.5', null, '91.5'],
  ])('%s', async (_, typed, call, shown) => {
    const { fake, port, w } = setup((id, name, p) => server({ name, port: p }));
    await port.setValue(typed);
    await port.trigger('keydown', { key: 'Enter' });
    await flushPromises();
    const calls = fake.callsOf('MockServerService.Update');
    expect(call === null ? calls : calls[0].args).toEqual(call === null ? [] : call);
    expect(port.element.value).toBe(shown);
    w.unmount();
  });

  it('a failed save puts both fields back', async () => {
    const { store, port, w } = setup(() => {
      throw new Error('порт должен быть от 1 до 65535');
    });
    const name = w.find('input[aria-label="Имя мок-сервера"]');
    await name.setValue('Другое');
    await port.setValue('70000');
    await port.trigger('keydown', { key: 'Enter' });
    await flushPromises();
    expect([name.element.value, port.element.value, store.error]).toEqual(['Стенд', '9000', 'порт должен быть от 1 до 65535']);
    w.unmount();
  });
});
