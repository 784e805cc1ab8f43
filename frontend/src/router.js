import { createRouter, createWebHashHistory } from 'vue-router';
import { routes } from './routes.js';

export function makeRouter(history = createWebHashHistory()) {
  return createRouter({ history, routes });
}
