// The traffic page's ways into the API client: a captured exchange as a request or as a curl
// command, and a branch of the endpoint tree saved into the collection.
import { registerAreaActions } from '../../shared/areaActions.js';
import { client } from '../../clients/client.js';
import { clipboard } from '../../clients/clipboard.js';
import { plural } from '../../kit/plural.js';

export function branchNotice(node, created, open, withheld = '') {
  const where = `${node.host}${node.path}`;
  const saved = `Ветка ${where} сохранена в коллекцию: ${created} ${plural(created, 'запрос', 'запроса', 'запросов')}`;
  return {
    tone: 'success',
    text: withheld ? `${saved}. ${withheld}` : saved,
    link: { label: 'Открыть в запросах', run: open },
  };
}

export function curlNotice(warnings) {
  return { tone: 'success', text: ['Команда cURL скопирована.', ...warnings].join(' ') };
}

// Registers the actions; answers their removal.
export function registerClientActions(store, router) {
  const open = () => router.push({ name: 'api-client' });
  return registerAreaActions({
    async openInClient(summary) {
      if (!(await store.openFromExchange(summary.id))) {
        return { tone: 'danger', text: store.error ?? 'Не удалось открыть запрос' };
      }
      await open();
      return null;
    },
    async copyCurl(summary) {
      const { command, warnings } = await client.curlFromExchange(summary.id);
      await clipboard.copy(command);
      return curlNotice(warnings);
    },
    async saveBranch(node) {
      const { created, withheld } = await store.saveBranch(
        node.host,
        node.kind === 'host' ? '' : node.path,
      );
      return branchNotice(node, created, open, withheld);
    },
  });
}
