import { defineStore } from 'pinia';
import { computed, ref, shallowRef } from 'vue';
import { traffic as client, summaryRecord, messagesEventRecord, prunedRecord } from '../clients/traffic.js';
import { useProxyPart } from './proxyPart.js';
import { events, removeAll, subscribe } from '../bridge/index.js';
import { errorText } from '../bridge/error.js';
import { branchIds, toggleMarks, treeBuilder } from './endpointTree.js';
import { latestOnly, oneAtATime, STALE } from './latest.js';

export const PAGE_SIZE = 300;
export const MESSAGE_PAGE = 500;
export const MAX_ROWS = 20000;
export const TREE_DELAY_MS = 700;
export const TREE_LIVE_MS = 3000;
// Live batches that arrive within one frame are put into the list together; without frames
// (a hidden window) they go in after this long.
export const LIVE_FLUSH_MS = 100;
// A stream of live batches redraws the list at most this often. At thousands of exchanges a
// second every redraw replaces each row in view: one a frame would take most of the page's
// time (and of a slow machine's frames) for changes nobody can read at that pace, while a
// batch after a quiet spell still goes in at the next frame.
export const LIVE_GAP_MS = 100;
// The back end sends at most this many endpoint groups, the busiest first.
export const TREE_MAX_GROUPS = 5000;
// Groups added to the tree in one task.
const TREE_SLICE = 1000;

// Whether a live row passes the filter: the search against host and path only.
export function keepsLive(row, search, methods, classes) {
  const needle = search.trim().toLowerCase();
  if (needle !== '' && !`${row.host}${row.path}`.toLowerCase().includes(needle)) return false;
  if (methods.length > 0 && !methods.includes(row.method)) return false;
  if (classes.length > 0 && !classes.includes(row.statusClass)) return false;
  return true;
}

// Merges a message page by number, skipping numbers already present.
export function mergeMessages(have, page) {
  const seen = new Set(have.map((m) => m.sequence));
  const added = page.filter((m) => !seen.has(m.sequence) && seen.add(m.sequence));
  if (added.length === 0) return have;
  return [...have, ...added].sort((a, b) => a.sequence - b.sequence);
}

const newestFirst = (rows) => [...rows].sort((a, b) => b.sequence - a.sequence);

// The first MAX_ROWS of `fresh` (a list of newest-first runs, the oldest run first) followed
// by `have`: the same as prepending each run to `have` in turn and cutting to MAX_ROWS, with
// one copy instead of one per run.
export function prependRuns(fresh, have) {
  const out = [];
  for (let i = fresh.length - 1; i >= 0 && out.length < MAX_ROWS; i--) {
    const run = fresh[i];
    for (let k = 0; k < run.length && out.length < MAX_ROWS; k++) out.push(run[k]);
  }
  for (let k = 0; k < have.length && out.length < MAX_ROWS; k++) out.push(have[k]);
  return out;
}

export const useTrafficStore = defineStore('traffic', () => {
  // Rows are replaced, never mutated in place: a shallow ref keeps 20000 rows cheap.
  const rows = shallowRef([]);
  const total = ref(0);
  const loading = ref(false);
  const error = ref(null);
  const selectedId = ref('');
  const detail = shallowRef(null);
  const detailLoading = ref(false);
  const messages = shallowRef([]);
  const messagesLoading = ref(false);
  const messageCursor = ref(0);
  const messagesExhausted = ref(false);
  const search = ref('');
  const methods = ref([]);
  const statusClasses = ref([]);
  const paused = ref(false);
  const buffer = shallowRef([]);
  const tree = shallowRef([]);
  // The back end's answer held its most groups: the rarest ones may be left out.
  const treeCapped = ref(false);
  const treeLoading = ref(false);
  const expanded = ref(new Set());
  const autoExpanded = ref(false);
  const selectedNode = ref('');
  const host = ref('');
  const pathPrefix = ref('');
  // selection mode of the tree: marked method node IDs
  const selecting = ref(false);
  const marked = ref(new Set());
  const proxyPart = useProxyPart(error);

  const lists = latestOnly();
  const details = latestOnly();
  const messagePages = latestOnly();
  let treeTimer = null;
  // Live rows not yet in the list: the kept rows of each batch, newest first, and the number
  // of all rows of those batches (for the total).
  let liveRuns = [];
  let liveCount = 0;
  let liveFrame = 0;
  let liveTimer = null;
  let liveAt = -Infinity;

  const hasFilter = computed(
    () =>
      search.value.trim() !== '' ||
      methods.value.length > 0 ||
      statusClasses.value.length > 0 ||
      selectedNode.value !== '',
  );

  const query = () => ({
    search: search.value.trim(),
    methods: [...methods.value],
    statusClasses: [...statusClasses.value],
    host: host.value,
    pathPrefix: pathPrefix.value,
  });

  async function listPage(extra) {
    loading.value = true;
    try {
      const page = await lists.run(() => client.list({ ...query(), limit: PAGE_SIZE, ...extra }));
      if (page === STALE) return STALE;
      error.value = null;
      return page ?? { items: [], total: 0 };
    } catch (err) {
      error.value = errorText(err);
      return null;
    } finally {
      loading.value = false;
    }
  }

  async function load() {
    const page = await listPage({});
    if (!page || page === STALE) return;
    // the page holds the rows that arrived meanwhile, and its total counts them
    dropLive();
    rows.value = page.items.slice(0, MAX_ROWS);
    total.value = page.total;
    buffer.value = [];
  }

  async function loadMore() {
    flushLive();
    const have = rows.value;
    if (loading.value || have.length === 0 || have.length >= MAX_ROWS) return;
    const page = await listPage({ beforeSequence: have[have.length - 1].sequence });
    flushLive();
    if (!page || page === STALE || rows.value !== have) return;
    rows.value = [...have, ...page.items].slice(0, MAX_ROWS);
    total.value = page.total;
  }

  // The tree is built in tasks of their own after the answer's, TREE_SLICE groups each, then
  // sorted in one more and drawn in another: reading a large answer, building its tree and
  // drawing it in one task would hold up a frame several times as long.
  const trees = oneAtATime(
    async () => {
      const groups = (await client.endpoints({
        search: search.value.trim(),
        methods: [...methods.value],
        statusClasses: [...statusClasses.value],
      })) ?? [];
      const nextTask = () => new Promise((next) => setTimeout(next, 0));
      const building = treeBuilder();
      for (let i = 0; i < groups.length; i += TREE_SLICE) {
        await nextTask();
        building.add(groups, i, Math.min(groups.length, i + TREE_SLICE));
      }
      await nextTask();
      const built = building.finish();
      await nextTask();
      return { built, capped: groups.length >= TREE_MAX_GROUPS };
    },
    (value) => {
      if (value && value.error) {
        error.value = errorText(value.error);
        return;
      }
      tree.value = value.built;
      treeCapped.value = value.capped;
      if (!autoExpanded.value && tree.value.length > 0) {
        autoExpanded.value = true;
        expanded.value = new Set([...expanded.value, ...tree.value.map((n) => n.id)]);
      }
    },
  );

  async function loadTree() {
    treeLoading.value = true;
    try {
      await trees.trigger();
    } finally {
      treeLoading.value = trees.running;
    }
  }

  // Under live traffic the tree is read again at most every TREE_LIVE_MS: a reload waits
  // TREE_DELAY_MS after the trigger that asked for it, and later triggers join it instead of
  // putting it off (a steady stream of batches would otherwise put it off for ever).
  let lastTreeAt = 0;
  function scheduleTree() {
    if (treeTimer) return;
    const wait = Math.max(TREE_DELAY_MS, lastTreeAt + TREE_LIVE_MS - Date.now());
    treeTimer = setTimeout(() => {
      treeTimer = null;
      lastTreeAt = Date.now();
      loadTree();
    }, wait);
  }

  function applyFilter(change = {}) {
    if (change.search !== undefined) search.value = change.search;
    if (change.methods !== undefined) methods.value = [...change.methods];
    if (change.statusClasses !== undefined) statusClasses.value = [...change.statusClasses];
    return Promise.all([load(), loadTree()]);
  }

  function toggleStatus(cls) {
    const have = statusClasses.value;
    return applyFilter({
      statusClasses: have.includes(cls) ? have.filter((c) => c !== cls) : [...have, cls],
    });
  }

  function resetFilters() {
    return applyFilter({ search: '', methods: [], statusClasses: [] });
  }

  function selectNode(n) {
    if (n && selectedNode.value !== n.id) {
      selectedNode.value = n.id;
      host.value = n.host;
      pathPrefix.value = n.path;
      methods.value = n.kind === 'method' ? [n.method] : [];
    } else {
      selectedNode.value = '';
      host.value = '';
      pathPrefix.value = '';
      methods.value = [];
    }
    return load();
  }

  function toggleExpanded(id) {
    const next = new Set(expanded.value);
    if (!next.delete(id)) next.add(id);
    expanded.value = next;
  }
  function expandAll() {
    expanded.value = new Set(branchIds(tree.value));
  }
  function collapseAll() {
    expanded.value = new Set();
    autoExpanded.value = true;
  }

  function startSelecting() {
    selecting.value = true;
    marked.value = new Set();
  }
  function stopSelecting() {
    selecting.value = false;
    marked.value = new Set();
  }
  function toggleMark(n) {
    marked.value = toggleMarks(n, marked.value);
  }

  function dropLive() {
    if (liveFrame && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(liveFrame);
    clearTimeout(liveTimer);
    liveFrame = 0;
    liveTimer = null;
    liveRuns = [];
    liveCount = 0;
  }

  // Puts the live rows received so far into the list (or the pause buffer) and the total.
  function flushLive() {
    const runs = liveRuns;
    const count = liveCount;
    dropLive();
    if (count > 0) total.value += count;
    if (runs.length === 0) return;
    liveAt = Date.now();
    if (paused.value) buffer.value = prependRuns(runs, buffer.value);
    else rows.value = prependRuns(runs, rows.value);
  }

  function onExchanges(batch) {
    const all = (Array.isArray(batch) ? batch : []).map(summaryRecord);
    if (all.length === 0) return;
    liveCount += all.length;
    const kept = newestFirst(
      all.filter((r) => keepsLive(r, search.value, methods.value, statusClasses.value)),
    );
    if (kept.length > 0) {
      scheduleTree();
      liveRuns.push(kept);
    }
    scheduleLive();
  }

  // The next frame flushes the live rows, or the first frame after LIVE_GAP_MS since the last
  // flush put rows in.
  function scheduleLive() {
    if (liveTimer) return;
    const wait = liveAt + LIVE_GAP_MS - Date.now();
    if (wait > 0) {
      liveTimer = setTimeout(() => {
        liveTimer = null;
        scheduleLive();
      }, wait);
      return;
    }
    liveTimer = setTimeout(flushLive, LIVE_FLUSH_MS);
    if (typeof requestAnimationFrame === 'function') liveFrame = requestAnimationFrame(flushLive);
  }

  function pause() {
    flushLive();
    paused.value = true;
  }
  function resume() {
    flushLive();
    paused.value = false;
    if (buffer.value.length > 0) rows.value = [...buffer.value, ...rows.value].slice(0, MAX_ROWS);
    buffer.value = [];
  }

  async function onPruned(event) {
    const { through } = prunedRecord(event ?? {});
    flushLive();
    const before = rows.value.length + buffer.value.length;
    const selected = rows.value.find((r) => r.id === selectedId.value);
    rows.value = rows.value.filter((r) => r.sequence > through);
    buffer.value = buffer.value.filter((r) => r.sequence > through);
    const removed = before - rows.value.length - buffer.value.length;
    if (selected && selected.sequence <= through) clearSelection();
    scheduleTree();
    try {
      total.value = await client.count();
    } catch {
      total.value = Math.max(0, total.value - removed);
    }
  }

  function resetMessages() {
    messagePages.drop();
    messages.value = [];
    messagesLoading.value = false;
    messageCursor.value = 0;
    messagesExhausted.value = false;
  }

  function clearSelection() {
    details.drop();
    resetMessages();
    selectedId.value = '';
    detail.value = null;
    detailLoading.value = false;
  }

  async function loadMessages() {
    const id = selectedId.value;
    if (!id || messagesExhausted.value) return;
    messagesLoading.value = true;
    try {
      const page = await messagePages.run(() =>
        client.messages(id, messageCursor.value, MESSAGE_PAGE),
      );
      if (page === STALE || selectedId.value !== id) return;
      messages.value = mergeMessages(messages.value, page);
      if (page.length > 0) messageCursor.value = page[page.length - 1].sequence;
      messagesExhausted.value = page.length < MESSAGE_PAGE;
    } catch (err) {
      error.value = errorText(err);
    } finally {
      messagesLoading.value = false;
    }
  }

  async function select(id) {
    resetMessages();
    selectedId.value = id;
    detail.value = null;
    detailLoading.value = true;
    try {
      const d = await details.run(() => client.get(id));
      if (d === STALE) return;
      detail.value = d;
      detailLoading.value = false;
      if (d && d.summary.stream && selectedId.value === id) await loadMessages();
    } catch (err) {
      detailLoading.value = false;
      error.value = errorText(err);
    }
  }

  function onMessages(event) {
    const e = messagesEventRecord(event ?? {});
    if (e.exchangeId !== selectedId.value || e.messages.length === 0) return;
    messages.value = mergeMessages(messages.value, e.messages);
  }

  async function clear() {
    await client.clear();
    lists.drop();
    dropLive();
    rows.value = [];
    buffer.value = [];
    total.value = 0;
    tree.value = [];
    treeCapped.value = false;
    clearSelection();
  }

  function subscribeEvents() {
    return removeAll([
      subscribe(events.proxyExchanges, onExchanges),
      subscribe(events.proxyMessages, onMessages),
      subscribe(events.trafficPruned, onPruned),
      subscribe(events.proxyStateChanged, proxyPart.onState),
      () => {
        clearTimeout(treeTimer);
        treeTimer = null;
        flushLive();
      },
    ]);
  }

  function reset() {
    lists.drop();
    dropLive();
    trees.drop();
    clearTimeout(treeTimer);
    treeTimer = null;
    clearSelection();
    rows.value = [];
    buffer.value = [];
    total.value = 0;
    error.value = null;
    tree.value = [];
    treeCapped.value = false;
    expanded.value = new Set();
    autoExpanded.value = false;
    selectedNode.value = '';
    host.value = '';
    pathPrefix.value = '';
    search.value = '';
    methods.value = [];
    statusClasses.value = [];
    paused.value = false;
    stopSelecting();
    proxyPart.resetRules();
  }

  return {
    rows, total, loading, error, selectedId, detail, detailLoading, messages, messagesLoading,
    messageCursor, messagesExhausted, search, methods, statusClasses, paused, buffer, tree,
    treeLoading, treeCapped, expanded, autoExpanded, selectedNode, host, pathPrefix, hasFilter, selecting,
    marked, startSelecting, stopSelecting, toggleMark,
    load, loadMore, loadTree, scheduleTree, applyFilter, toggleStatus, resetFilters, selectNode,
    toggleExpanded, expandAll, collapseAll, onExchanges, flushLive, pause, resume, onPruned, select,
    clearSelection, loadMessages, onMessages, clear, subscribeEvents, reset,
    ...proxyPart,
  };
});
