// The traffic page's way into notes: the note of a captured host or path.
import { registerAreaActions } from '../../shared/areaActions.js';
import { useNotesStore } from '../../stores/notes.js';

export function registerNoteActions(router) {
  return registerAreaActions({
    async noteOfNode(node) {
      const notes = useNotesStore();
      if (await notes.openEndpointNote(node.host, node.path)) {
        await router.push({ name: 'notes' });
        return null;
      }
      const text = notes.error ?? 'Не удалось открыть заметку к этому узлу';
      notes.dismissError();
      return { tone: 'danger', text };
    },
  });
}
