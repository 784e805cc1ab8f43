import { beforeEach, describe, expect, it } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { createFakeTransport } from '../../bridge/fake.js';
import { useTransport } from '../../bridge/index.js';
import { useMockServersStore } from '../../stores/mockServers.js';
import { runAreaAction } from '../../shared/areaActions.js';
import { mockServerActions, registerMockServerActions } from './mockServerActions.js';

const drafted = { server: { id: 'd1', name: '127.0.0.1:8080', port: 9091, endpoints: [], folders: [] } };

function setup(handlers) {
  const fake = createFakeTransport(handlers);
  useTransport(fake);
  const pushed = [];
  const router = { push: async (to) => pushed.push(to) };
  return { fake, pushed, router };
}

beforeEach(() => setActivePinia(createPinia()));

describe('traffic actions into mock servers', () => {
  it.each([
    ['a host node', { kind: 'host', host: '127.0.0.1:8080', path: '' }, ['127.0.0.1:8080', '']],
    ['a segment node', { kind: 'segment', host: '127.0.0.1:8080', path: '/api' }, ['127.0.0.1:8080', '/api']],
  ])('a branch from %s opens the page with the server selected', async (_, node, args) => {
    const { fake, pushed, router } = setup({ 'MockServerService.FromBranch': () => drafted });
    const actions = mockServerActions(router);
    expect(await actions.mockServerFromBranch(node)).toBeNull();
    expect(fake.callsOf('MockServerService.FromBranch')[0].args).toEqual(args);
    expect(pushed).toEqual([{ name: 'mock-servers' }]);
    expect(useMockServersStore().selectedServerId).toBe('d1');
  });

  it('the picked method nodes go as endpoints; a failure is the traffic page notice', async () => {
    const { fake, pushed, router } = setup({
      'MockServerService.FromSelection': () => {
        throw new Error('не выбрано ни одного запроса');
      },
    });
    const off = registerMockServerActions(router);
    try {
      const nodes = [{ kind: 'method', host: 'h', method: 'GET', path: '/a', label: 'GET', id: 'x' }];
      const notice = await runAreaAction('mockServerFromSelection', nodes);
      expect(notice).toEqual({ tone: 'danger', text: 'не выбрано ни одного запроса' });
      expect(fake.callsOf('MockServerService.FromSelection')[0].args).toEqual([[{ host: 'h', method: 'GET', path: '/a' }]]);
      expect(pushed).toEqual([]);
    } finally {
      off();
    }
  });

  it('an endpoint with edits is asked about before the drafted server is selected', async () => {
    const { router } = setup({
      'MockServerService.FromBranch': () => ({ ...drafted, warnings: ['w'] }),
      'MockServerService.NewEndpoint': () => ({ id: 'n', name: 'Новая ручка', path: '/' }),
    });
    const store = useMockServersStore();
    store.servers = [{ id: 's1', name: 's1', port: 1, endpoints: [], folders: [] }];
    store.select('s1');
    await store.createEndpoint();
    await mockServerActions(router).mockServerFromBranch({ kind: 'host', host: 'h', path: '' });
    expect([store.selectedServerId, store.question?.name]).toEqual(['s1', 'Новая ручка']);
    await store.answer('discard');
    expect([store.selectedServerId, store.draft, store.warnings]).toEqual(['d1', null, ['w']]);
  });
});
