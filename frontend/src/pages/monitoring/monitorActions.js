// Ways into monitoring from other pages: the traffic inspector's "Мониторинг" and the API
// client's monitoring buttons. Each adds monitors through the monitoring store and, on
// success, shows the monitoring page with them.
import { registerAreaActions } from '../../shared/areaActions.js';
import { useMonitoringStore } from '../../stores/monitoring.js';

export const openMonitoring = (router) => router.push({ name: 'monitoring' });

// Runs an import; on failure answers the store's error (or `fallback`) and takes it off the
// monitoring page's banner, so it shows only where the user asked.
export async function addToMonitoring(router, run, fallback) {
  const store = useMonitoringStore();
  const outcome = await run(store);
  if (outcome !== false && outcome !== null) {
    await openMonitoring(router);
    return null;
  }
  const text = store.error ?? fallback;
  store.dismissError();
  return text;
}

export function registerMonitorActions(router) {
  return registerAreaActions({
    async addMonitor(summary) {
      const text = await addToMonitoring(
        router,
        (store) => store.fromExchange(summary.id),
        'Не удалось добавить запрос в мониторинг',
      );
      return text === null ? null : { tone: 'danger', text };
    },
  });
}
