import { createApp } from 'vue';
import { createPinia } from 'pinia';
import './kit/tokens.css';
import './kit/base.css';
import App from './App.vue';
import { makeRouter } from './router.js';
import { useTransport } from './bridge/index.js';
import { available, createWebKitTransport } from './bridge/webkit.js';
import { createWebSocketTransport, bridgeUrl } from './bridge/websocket.js';
import { suppressContextMenu } from './shell/contextMenu.js';

useTransport(available() ? createWebKitTransport() : createWebSocketTransport(bridgeUrl()));
suppressContextMenu(document);

createApp(App).use(createPinia()).use(makeRouter()).mount('#app');
