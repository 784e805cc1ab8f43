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
// The router hears the address change only once its first navigation is over: a route put
// in the address meanwhile (a link followed while the first answer is awaited) would be
// overwritten by that navigation's end. A held navigation goes to the address's route
// instead when the address changed since the page loaded.
const addressAtLoad = window.location.hash;
const chosenMeanwhile = (to) => {
  const now = window.location.hash;
  if (now === addressAtLoad) return true;
  const path = now.replace(/^#/, '') || '/';
  return path === to.fullPath ? true : path;
};
router.beforeEach((to) =>
  ws.ready ||
  new Promise((resolve) => {
    const stop = watch(
      () => ws.ready,
      (ready) => {
        if (!ready) return;
        stop();
        resolve(chosenMeanwhile(to));
      },
    );
  }),
);
createApp(App).use(pinia).use(router).mount('#app');
