import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { settings as client, settingsRecord } from '../clients/settings.js';
import { subscribe, events, removeAll } from '../bridge/index.js';
import { errorText } from '../bridge/error.js';

const DARK_QUERY = '(prefers-color-scheme: dark)';

function systemPrefersDark() {
  return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
}

// The settings record and the theme resolved from it, written to the root element.
export const useSettingsStore = defineStore('settings', () => {
  const settings = ref(null);
  const theme = ref('light');
  const loading = ref(false);
  const error = ref(null);
  const appearance = computed(() => settings.value?.appearance ?? 'system');

  function resolveTheme() {
    const a = appearance.value;
    theme.value = a === 'dark' || a === 'light' ? a : systemPrefersDark() ? 'dark' : 'light';
    document.documentElement.setAttribute('data-theme', theme.value);
  }

  function apply(record) {
    settings.value = record;
    resolveTheme();
  }

  async function load() {
    loading.value = true;
    try {
      apply(await client.get());
    } catch (err) {
      error.value = errorText(err);
    } finally {
      loading.value = false;
    }
  }

  async function save(record) {
    error.value = null;
    try {
      apply(await client.save(record));
    } catch (err) {
      error.value = errorText(err);
      throw err;
    }
  }

  async function setAppearance(value) {
    if (!settings.value) return;
    await save({ ...settings.value, appearance: value }).catch(() => {});
  }

  function subscribeEvents() {
    const removals = [
      subscribe(events.settingsChanged, (v) => v && apply(settingsRecord(v))),
    ];
    if (typeof window.matchMedia === 'function') {
      const query = window.matchMedia(DARK_QUERY);
      const onChange = () => {
        if (appearance.value === 'system') resolveTheme();
      };
      query.addEventListener?.('change', onChange);
      removals.push(() => query.removeEventListener?.('change', onChange));
    }
    resolveTheme();
    return removeAll(removals);
  }

  return {
    settings,
    theme,
    loading,
    error,
    appearance,
    load,
    save,
    setAppearance,
    subscribe: subscribeEvents,
  };
});
