// The traffic page's ways into the mock servers: a server from a branch of the tree, or from
// the endpoints picked in its selection mode. Failures go back to the traffic page's notice.
import { registerAreaActions } from '../../shared/areaActions.js';
import { useMockServersStore } from '../../stores/mockServers.js';

export function mockServerActions(router, store = useMockServersStore()) {
  const openPage = () => router.push({ name: 'mock-servers' });
  return {
    async mockServerFromBranch(node) {
      await store.fromBranch(node.host, node.path);
      await openPage();
      return null;
    },
    async mockServerFromSelection(nodes) {
      await store.fromSelection(nodes);
      await openPage();
      return null;
    },
  };
}

export const registerMockServerActions = (router) =>
  registerAreaActions(mockServerActions(router));
