// Copying a text to the clipboard through the desktop shell, with a short-lived state.
import { ref, onScopeDispose, getCurrentScope } from 'vue';
import { clipboard } from '../clients/clipboard.js';

export const COPY_RESET_MS = 1600;

export function copyLabel(state) {
  if (state === 'copied') return 'Скопировано';
  if (state === 'failed') return 'Не удалось скопировать';
  return 'Копировать';
}

export function useCopy() {
  const state = ref('idle');
  let timer = null;
  const settle = (next) => {
    state.value = next;
    clearTimeout(timer);
    timer = setTimeout(() => (state.value = 'idle'), COPY_RESET_MS);
  };
  if (getCurrentScope()) onScopeDispose(() => clearTimeout(timer));

  async function copy(value) {
    if (typeof value !== 'string' || value === '') return false;
    try {
      await clipboard.copy(value);
      settle('copied');
      return true;
    } catch {
      settle('failed');
      return false;
    }
  }
  return { state, copy };
}
