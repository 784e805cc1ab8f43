// The pages, in the sidebar's order. Each page is its own chunk, loaded on first visit.

export const routes = [
  { path: '/', redirect: '/traffic' },
  {
    path: '/traffic',
    name: 'traffic',
    component: () => import('./pages/traffic/TrafficPage.vue'),
    meta: { title: 'Трафик', icon: 'traffic', section: 'primary', group: 'debugging' },
  },
  {
    path: '/api-client',
    name: 'api-client',
    component: () => import('./pages/api-client/ApiClientPage.vue'),
    meta: { title: 'Запросы', icon: 'send', section: 'primary', group: 'debugging' },
  },
  {
    path: '/mocks',
    name: 'mocks',
    component: () => import('./pages/mocks/MocksPage.vue'),
    meta: { title: 'Моки', icon: 'mock', section: 'primary', group: 'debugging' },
  },
  {
    path: '/mock-servers',
    name: 'mock-servers',
    component: () => import('./pages/mock-servers/MockServersPage.vue'),
    meta: { title: 'Мок-серверы', icon: 'server', section: 'primary', group: 'servers' },
  },
  {
    path: '/monitoring',
    name: 'monitoring',
    component: () => import('./pages/monitoring/MonitoringPage.vue'),
    meta: { title: 'Мониторинг', icon: 'gauge', section: 'primary', group: 'servers' },
  },
  {
    path: '/notes',
    name: 'notes',
    component: () => import('./pages/notes/NotesPage.vue'),
    meta: { title: 'Заметки', icon: 'notes', section: 'primary', group: 'knowledge' },
  },
  {
    path: '/settings',
    name: 'settings',
    component: () => import('./pages/settings/SettingsPage.vue'),
    meta: { title: 'Настройки', icon: 'settings', section: 'secondary' },
  },
  {
    path: '/:rest(.*)*',
    name: 'not-found',
    component: () => import('./pages/placeholder/NotFoundPage.vue'),
    meta: { title: 'Страница не найдена', icon: 'help', section: 'secondary', hidden: true },
  },
];

export const sidebarRoutes = (section) =>
  routes.filter((r) => r.meta && r.meta.section === section && !r.meta.hidden);
