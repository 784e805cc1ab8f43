import { createApp, watch } from 'vue';
import { createPinia } from 'pinia';
import './kit/tokens.css';
import './kit/base.css';
import App from './App.vue';
import { makeRouter } from './router.js';
import { useWorkspaceStore } from './stores/workspace.js';
import { useTransport } from './bridge/index.js';
import { available, createWebKitTransport } from './bridge/webkit.js';
import { createWebSocketTransport, bridgeUrl } from './bridge/websocket.js';
import { suppressContextMenu } from './shell/contextMenu.js';

useTransport(available() ? createWebKitTransport() : createWebSocketTransport(bridgeUrl()));
suppressContextMenu(document);

const pinia = createPinia();
const router = makeRouter();
// A page's chunk loads once the workspace store has its first answer: the first frame (the
// welcome page, or the shell around the page still loading) does not wait behind a page it
// may not show.
const ws = useWorkspaceStore(pinia);
router.beforeEach(
  () =>
    ws.ready ||
    new Promise((resolve) => {
      const stop = watch(
        () => ws.ready,
        (ready) => {
          if (!ready) return;
          stop();
          resolve();
        },
      );
    }),
);
createApp(App).use(pinia).use(router).mount('#app');
