// The traffic page's ways into the mocks: a mock from an exchange, the mock that answered an
// exchange, and mocks from picked endpoints.
import { shallowRef } from 'vue';
import { registerAreaActions } from '../../shared/areaActions.js';
import { plural } from '../../kit/plural.js';
import { useMocksStore } from '../../stores/mocks.js';

// A rule to open that waits for the mocks page, because the editor holds unsaved changes
// the page asks about first.
export const wantedMock = shallowRef('');

export function createdNotice(created, skipped) {
  let text = `Создано ${created} ${plural(created, 'мок', 'мока', 'моков')}`;
  if (skipped > 0) {
    const had = plural(skipped, 'запрос уже имел', 'запроса уже имели', 'запросов уже имели');
    text += `, ${skipped} ${had} мок и ${plural(skipped, 'пропущен', 'пропущены', 'пропущены')}`;
  }
  return `${text}. Новые моки выключены — включите нужные в разделе «Моки».`;
}

export function mockActions(router, store = useMocksStore()) {
  const openPage = () => router.push({ name: 'mocks' });
  return {
    async makeMock(exchange) {
      if (!(await store.fromExchange(exchange.id))) {
        store.dismissError();
        return { tone: 'danger', text: 'Не удалось создать мок из этого обмена' };
      }
      await openPage();
      return null;
    },
    async openMock(ref) {
      await store.load();
      if (store.dirty && store.selectedId !== ref.id) wantedMock.value = ref.id;
      else store.select(ref.id);
      await openPage();
      return null;
    },
    async mocksFromNodes(nodes) {
      const endpoints = nodes.map((n) => ({ host: n.host, method: n.method, path: n.path }));
      const { created, skipped } = await store.fromSelection(endpoints);
      return {
        tone: 'success',
        text: createdNotice(created, skipped),
        link: { label: 'Открыть моки', run: openPage },
      };
    },
  };
}

export const registerMockActions = (router) => registerAreaActions(mockActions(router));
