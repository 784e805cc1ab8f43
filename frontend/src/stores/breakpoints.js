// Breakpoint rules of the open workspace and the exchanges paused now, waiting for a decision.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { breakpoints as client, pausedRecord } from '../clients/breakpoints.js';
import { events, removeAll, subscribe as listen } from '../bridge/index.js';
import { errorText } from '../bridge/error.js';
import { latestOnly, STALE } from './latest.js';

export const useBreakpointsStore = defineStore('breakpoints', () => {
  const enabled = ref(true);
  const rules = ref([]);
  const pending = ref([]);
  const focusedId = ref('');
  const collapsed = ref(false);
  const error = ref(null);
  const workspaceId = ref(null);
  // a load for one workspace never lands in the next one
  const loads = latestOnly();

  const activeRules = computed(() => rules.value.filter((r) => r.enabled).length);
  const focused = computed(
    () => pending.value.find((p) => p.id === focusedId.value) ?? pending.value[0] ?? null,
  );
  const dialogOpen = computed(() => focused.value !== null && !collapsed.value);

  function applySet(s) {
    enabled.value = s ? s.enabled : true;
    rules.value = s ? s.rules : [];
  }

  function bind(id) {
    if (id === workspaceId.value) return;
    workspaceId.value = id;
    loads.drop();
    enabled.value = false;
    rules.value = [];
    pending.value = [];
    focusedId.value = '';
    collapsed.value = false;
    error.value = null;
  }

  async function load() {
    try {
      const answer = await loads.run(() => Promise.all([client.rules(), client.pending()]));
      if (answer === STALE) return;
      const [set, waiting] = answer;
      applySet(set);
      const known = new Set(pending.value.map((p) => p.id));
      // pauses announced while the list was on its way stay
      pending.value = [...waiting.filter((p) => !known.has(p.id)), ...pending.value];
      error.value = null;
    } catch (err) {
      error.value = errorText(err);
    }
  }

  async function change(call) {
    try {
      applySet(await call());
      error.value = null;
      return true;
    } catch (err) {
      error.value = errorText(err);
      return false;
    }
  }
  const saveRule = (rule) => change(() => client.saveRule(rule));
  const deleteRule = (id) => change(() => client.deleteRule(id));
  const setEnabled = (on) => change(() => client.setEnabled(on));
  const fromExchange = (exchangeId) => change(() => client.fromExchange(exchangeId));

  async function resolve(id, decision) {
    try {
      await client.resolve(id, decision);
      error.value = null;
    } catch (err) {
      error.value = errorText(err);
    } finally {
      forget(id);
    }
  }

  async function releaseAll() {
    try {
      await client.releaseAll();
      error.value = null;
    } catch (err) {
      error.value = errorText(err);
    }
  }

  function arrive(raw) {
    if (!raw || typeof raw !== 'object') return;
    const p = pausedRecord(raw);
    collapsed.value = false;
    if (p.id === '' || pending.value.some((x) => x.id === p.id)) return;
    pending.value = [...pending.value, p];
  }

  function forget(id) {
    pending.value = pending.value.filter((p) => p.id !== id);
    if (focusedId.value === id) focusedId.value = '';
  }

  function focus(id) {
    focusedId.value = id;
    collapsed.value = false;
  }

  function collapse() {
    collapsed.value = true;
  }

  function subscribe() {
    return removeAll([
      listen(events.breakpointPaused, arrive),
      listen(events.breakpointResolved, (e) => forget(typeof e?.id === 'string' ? e.id : '')),
    ]);
  }

  return {
    enabled, rules, pending, focusedId, collapsed, error, workspaceId, activeRules, focused,
    dialogOpen, bind, load, saveRule, deleteRule, setEnabled, fromExchange, resolve, releaseAll,
    arrive, forget, focus, collapse, subscribe,
  };
});
