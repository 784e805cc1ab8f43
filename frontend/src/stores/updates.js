// The update state of the application (not of a workspace), the dialog's visibility and the
// calls that check, download, install or skip a release.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { updates as client, updateState } from '../clients/updates.js';
import { events, subscribe as listen } from '../bridge/index.js';
import { errorText } from '../bridge/error.js';

const OFFERED_STATUSES = ['available', 'downloading', 'ready', 'installing', 'failed'];

export const useUpdatesStore = defineStore('updates', () => {
  const state = ref(null);
  const error = ref(null);
  const dialogOpen = ref(false);

  const enabled = computed(() => state.value !== null && state.value.status !== 'disabled');
  const release = computed(() => state.value?.release ?? null);
  const outcome = computed(() => state.value?.outcome ?? null);
  const offered = computed(
    () =>
      release.value !== null &&
      !release.value.skipped &&
      OFFERED_STATUSES.includes(state.value.status),
  );
  const progress = computed(() => {
    const s = state.value;
    if (!s || s.total <= 0) return 0;
    return Math.min(1, s.downloaded / s.total);
  });

  // A required release that has finished downloading asks for the restart by itself, again
  // with every later state after the user closed the dialog.
  function receive(next) {
    if (!next) return;
    state.value = next;
    if (next.release?.required && next.status === 'ready' && !dialogOpen.value) {
      dialogOpen.value = true;
    }
  }

  // Every change of the state is announced, so an announcement that arrives while a call
  // runs is at least as new as the state the call answers, which is then dropped.
  let announced = 0;
  async function answered(call) {
    const seen = announced;
    const next = await call();
    if (announced === seen) receive(next);
  }

  async function load() {
    try {
      await answered(client.state);
      error.value = null;
    } catch (err) {
      error.value = errorText(err);
    }
  }

  async function run(call) {
    error.value = null;
    try {
      await answered(call);
      return true;
    } catch (err) {
      error.value = errorText(err);
      return false;
    }
  }
  const check = () => run(client.check);
  const download = () => run(client.download);
  const install = () => run(client.install);
  const skip = () => run(client.skip);

  function dismissOutcome() {
    if (state.value) state.value = { ...state.value, outcome: null };
    return run(client.dismissOutcome);
  }

  async function activity() {
    try {
      return await client.activity();
    } catch {
      return [];
    }
  }

  const open = () => (dialogOpen.value = true);
  const close = () => (dialogOpen.value = false);

  function subscribe() {
    return listen(events.updateState, (v) => {
      if (!v || typeof v !== 'object') return;
      announced++;
      receive(updateState(v));
    });
  }

  return {
    state, error, dialogOpen, enabled, release, outcome, offered, progress, receive, load,
    check, download, install, skip, dismissOutcome, activity, open, close, subscribe,
  };
});
