// Monitoring of the open workspace: the monitors tree with live states and recent beats, the
// selected monitor with its beats and statistics, manual checks, and the imports other pages
// use to add monitors.
import { defineStore } from 'pinia';
import { computed, markRaw, ref, shallowRef } from 'vue';
import { monitoring as client, updateRecord } from '../clients/monitoring.js';
import { events, removeAll, subscribe as listen } from '../bridge/index.js';
import { errorText } from '../bridge/error.js';
import { latestOnly, STALE } from './latest.js';
import { folderChain, folderId, hasMonitor, inFolder, movedPath } from './monitoringTree.js';

export const BEATS_PAGE = 50;
export const MAX_BEATS = 1000;
export const RECENT_BEATS = 40;
export const REFRESH_MS = 5000;
export const RANGES = Object.freeze(['hour', 'day', 'week', 'month']);

// The summary of a finished manual check; a beat still retrying counts as a failure.
export function summarize(beats) {
  const out = { total: beats.length, up: 0, degraded: 0, down: 0 };
  for (const b of beats) {
    if (b.status === 'up') out.up++;
    else if (b.status === 'degraded') out.degraded++;
    else if (b.status === 'down' || b.status === 'pending') out.down++;
  }
  return out;
}

// `beat` in front of `list` (newest first), cut to `max`; a beat already listed is not doubled.
function prepend(list, beat, max) {
  if (list.some((b) => b.id === beat.id)) return list;
  const next = [beat, ...list];
  if (next.length > max) next.length = max;
  return next;
}

const good = (b) => b.status === 'up' || b.status === 'degraded';

export const useMonitoringStore = defineStore('monitoring', () => {
  const tree = ref([]);
  // Per-monitor maps change key by key, so a row redraws only for its own monitor; the beat
  // lists in them are never changed in place.
  const states = ref({});
  const recent = ref({});
  const uptime = ref({});
  const latency = ref({});
  const expandedFolders = ref(new Set());
  const loading = ref(false);
  const error = ref(null);
  const selectedId = ref(null);
  const monitor = ref(null);
  const stats = shallowRef(null);
  const beats = shallowRef([]);
  const beatsExhausted = ref(false);
  const range = ref('day');
  const running = ref(null);
  const lastRun = ref(null);
  const workspaceId = ref(null);
  // Counts the watcher's notices that monitor files changed on disk: an open editor reads its
  // file again on each (a checkout under unsaved edits is announced at once).
  const diskChanges = ref(0);

  let epoch = 0; // moves on with every workspace: answers for an earlier one are dropped
  let picks = 0; // moves on with every selection
  let overviewTimer = null;
  let statsTimer = null;
  let loadingMore = false;
  const loads = latestOnly();
  const statistics = latestOnly();

  const downCount = computed(
    () => Object.values(states.value).filter((s) => s.status === 'down').length,
  );

  function stopTimers() {
    clearTimeout(overviewTimer);
    clearTimeout(statsTimer);
    overviewTimer = statsTimer = null;
  }

  function expand(path) {
    const chain = folderChain(path);
    if (chain.length === 0) return;
    const next = new Set(expandedFolders.value);
    for (const p of chain) next.add(folderId(p));
    expandedFolders.value = next;
  }

  // The open folders follow a folder that moved or was renamed, with its subfolders.
  function moveExpanded(from, to) {
    const next = new Set();
    for (const id of expandedFolders.value) {
      next.add(id.startsWith('folder:') ? folderId(movedPath(id.slice(7), from, to)) : id);
    }
    expandedFolders.value = next;
    if (monitor.value) monitor.value.folder = movedPath(monitor.value.folder, from, to);
  }

  function clearSelection() {
    picks++;
    statistics.drop();
    clearTimeout(statsTimer);
    statsTimer = null;
    selectedId.value = null;
    monitor.value = null;
    stats.value = null;
    beats.value = [];
    beatsExhausted.value = false;
  }

  function attach(id) {
    if (id === workspaceId.value) return;
    workspaceId.value = id;
    epoch++;
    loads.drop();
    stopTimers();
    clearSelection();
    tree.value = [];
    states.value = {};
    updatedAt.clear();
    recent.value = {};
    uptime.value = {};
    latency.value = {};
    expandedFolders.value = new Set();
    loading.value = false;
    error.value = null;
    range.value = 'day';
    running.value = null;
    lastRun.value = null;
    if (id !== null && id !== undefined) load();
  }

  // Updates are numbered as they arrive, so that an overview asked for before a monitor's
  // update and answered after it does not put the older state back (a check that ended
  // would show as still running until the next one).
  let updates = 0;
  const updatedAt = new Map(); // monitor id -> number of its last update

  function takeOverview(o, askedAt) {
    const next = Object.fromEntries(o.states.map((s) => [s.id, markRaw(s)]));
    const nextRecent = Object.fromEntries(
      Object.entries(o.recent).map(([id, list]) => [id, markRaw(list.slice(0, RECENT_BEATS))]),
    );
    for (const [id, at] of updatedAt) {
      if (at <= askedAt || !(id in next)) continue;
      if (states.value[id]) next[id] = states.value[id];
      if (recent.value[id]) nextRecent[id] = recent.value[id];
    }
    states.value = next;
    recent.value = nextRecent;
    uptime.value = o.uptime;
    latency.value = o.latency;
  }

  async function load() {
    if (workspaceId.value === null) return;
    const mine = epoch;
    const pick = picks;
    loading.value = true;
    try {
      const askedAt = updates;
      const answer = await loads.run(() => Promise.all([client.tree(), client.overview(RECENT_BEATS)]));
      if (answer === STALE || mine !== epoch) return;
      const [nodes, overview] = answer;
      tree.value = nodes;
      takeOverview(overview, askedAt);
      if (pick === picks && selectedId.value !== null && !hasMonitor(nodes, selectedId.value)) {
        clearSelection();
      }
    } catch (err) {
      if (mine === epoch) error.value = errorText(err);
    } finally {
      if (mine === epoch) loading.value = false;
    }
  }

  // "workspace:files-changed": the tree again, and a notice to the open editor, when monitor
  // files of this workspace changed.
  function filesChanged(e) {
    if (!e || e.workspaceId !== workspaceId.value || !Array.isArray(e.areas)) return;
    if (!e.areas.includes('monitors')) return;
    diskChanges.value++;
    load();
  }

  async function reloadTree() {
    const mine = epoch;
    try {
      const nodes = await client.tree();
      if (mine === epoch) tree.value = nodes;
    } catch (err) {
      if (mine === epoch) error.value = errorText(err);
    }
  }

  async function refreshOverview() {
    const mine = epoch;
    try {
      const o = await client.overview(RECENT_BEATS);
      if (mine !== epoch) return;
      uptime.value = o.uptime;
      latency.value = o.latency;
    } catch {
      // the next update tries again
    }
  }

  async function loadStats() {
    const id = selectedId.value;
    if (id === null) return;
    const mine = epoch;
    try {
      const answer = await statistics.run(() => client.stats(id, range.value));
      if (answer !== STALE && mine === epoch && selectedId.value === id) stats.value = answer;
    } catch (err) {
      if (mine === epoch && selectedId.value === id) error.value = errorText(err);
    }
  }

  function restartOverviewTimer() {
    clearTimeout(overviewTimer);
    overviewTimer = setTimeout(() => {
      overviewTimer = null;
      refreshOverview();
    }, REFRESH_MS);
  }

  function restartStatsTimer() {
    clearTimeout(statsTimer);
    statsTimer = setTimeout(() => {
      statsTimer = null;
      loadStats();
    }, REFRESH_MS);
  }

  function apply(payload) {
    const u = updateRecord(payload ?? {});
    if (workspaceId.value === null || u.workspaceId !== workspaceId.value) return;
    updates++;
    for (const s of u.states) {
      states.value[s.id] = markRaw(s);
      updatedAt.set(s.id, updates);
    }
    for (const b of u.beats) {
      updatedAt.set(b.monitorId, updates);
      recent.value[b.monitorId] = markRaw(prepend(recent.value[b.monitorId] ?? [], b, RECENT_BEATS));
      if (good(b)) latency.value[b.monitorId] = b.totalMs;
      if (b.monitorId === selectedId.value) {
        beats.value = prepend(beats.value, b, MAX_BEATS);
        restartStatsTimer();
      }
    }
    if (u.beats.length > 0) restartOverviewTimer();
  }

  function subscribe() {
    const off = removeAll([listen(events.monitoringUpdate, apply)]);
    return () => {
      off();
      stopTimers();
    };
  }

  async function select(id) {
    clearSelection();
    if (id === null || id === undefined) return;
    selectedId.value = id;
    const mine = ++picks;
    const still = () => mine === picks && selectedId.value === id;
    try {
      const [record, page] = await Promise.all([client.get(id), client.beats(id, 0, BEATS_PAGE)]);
      if (!still()) return;
      monitor.value = record;
      beats.value = page;
      beatsExhausted.value = page.length < BEATS_PAGE;
    } catch (err) {
      if (still()) error.value = errorText(err);
      return;
    }
    await loadStats();
  }

  function setRange(r) {
    range.value = RANGES.includes(r) ? r : 'day';
    return loadStats();
  }

  async function loadMoreBeats() {
    const id = selectedId.value;
    const list = beats.value;
    if (id === null || list.length === 0 || beatsExhausted.value || list.length >= MAX_BEATS) return;
    if (loadingMore) return;
    loadingMore = true;
    const mine = picks;
    try {
      const page = await client.beats(id, list[list.length - 1].id, BEATS_PAGE);
      if (mine !== picks) return;
      const known = new Set(beats.value.map((b) => b.id));
      const next = [...beats.value, ...page.filter((b) => !known.has(b.id))];
      beats.value = next.length > MAX_BEATS ? next.slice(0, MAX_BEATS) : next;
      beatsExhausted.value = page.length < BEATS_PAGE;
    } catch (err) {
      if (mine === picks) error.value = errorText(err);
    } finally {
      loadingMore = false;
    }
  }

  // Runs an editing call: the error cleared first, a failure's text kept. Answers
  // {ok, value}; a workspace change on the way counts as a failure.
  async function edit(call) {
    const mine = epoch;
    error.value = null;
    try {
      const value = await call();
      return { ok: mine === epoch, value };
    } catch (err) {
      if (mine === epoch) error.value = errorText(err);
      return { ok: false };
    }
  }

  const draft = async () => {
    const r = await edit(() => client.draft());
    return r.ok ? r.value : null;
  };

  async function save(folder, m) {
    const r = await edit(() => client.save(folder, m));
    if (!r.ok) return false;
    const saved = r.value;
    await reloadTree();
    expand(saved.folder);
    if (selectedId.value === saved.id) monitor.value = saved;
    else await select(saved.id);
    return true;
  }

  // The monitor as its file holds it now; null when no file holds it, undefined on a failure.
  async function onDisk(id) {
    try {
      return await client.get(id);
    } catch (err) {
      const text = errorText(err);
      return text.includes('не найден') ? null : undefined;
    }
  }

  async function remove(id) {
    const r = await edit(() => client.remove(id));
    if (!r.ok) return false;
    delete states.value[id];
    delete recent.value[id];
    if (selectedId.value === id) clearSelection();
    await reloadTree();
    return true;
  }

  async function move(id, folder) {
    const r = await edit(() => client.move(id, folder));
    if (!r.ok) return false;
    expand(folder);
    if (monitor.value?.id === id) monitor.value.folder = folder;
    await reloadTree();
    return true;
  }

  async function createFolder(parent, name) {
    const r = await edit(() => client.createFolder(parent, name));
    if (!r.ok) return false;
    expand(r.value);
    await reloadTree();
    return true;
  }

  async function renameFolder(path, name) {
    const r = await edit(() => client.renameFolder(path, name));
    if (!r.ok) return false;
    moveExpanded(path, r.value);
    await reloadTree();
    return true;
  }

  async function moveFolder(path, parent) {
    const r = await edit(() => client.moveFolder(path, parent));
    if (!r.ok) return false;
    moveExpanded(path, r.value);
    expand(parent);
    await reloadTree();
    return true;
  }

  async function removeFolder(path) {
    const r = await edit(() => client.removeFolder(path));
    if (!r.ok) return false;
    await load();
    return true;
  }

  async function setPaused(ids, paused) {
    const r = await edit(() => client.setPaused(ids, paused));
    if (!r.ok) return false;
    if (monitor.value && ids.includes(monitor.value.id)) monitor.value.paused = paused;
    await reloadTree();
    return true;
  }

  async function setFolderPaused(path, paused) {
    const r = await edit(() => client.setFolderPaused(path, paused));
    if (!r.ok) return false;
    if (monitor.value && inFolder(monitor.value.folder, path)) monitor.value.paused = paused;
    await reloadTree();
    return true;
  }

  // An import into the root: the list reloaded, the new monitor shown.
  async function importOne(call) {
    const r = await edit(call);
    if (!r.ok) return false;
    await load();
    expand(r.value.folder);
    await select(r.value.id);
    return true;
  }
  const fromCollection = (requestId) => importOne(() => client.fromCollection(requestId));
  const fromRequest = (request) => importOne(() => client.fromRequest(request));
  const fromExchange = (exchangeId) => importOne(() => client.fromExchange(exchangeId));

  // Answers the number of monitors made, or null after a failure.
  async function fromCollectionFolder(path) {
    const r = await edit(() => client.fromCollectionFolder(path));
    if (!r.ok) return null;
    await load();
    expand(r.value.folder);
    clearSelection();
    return r.value.created;
  }

  async function check(key, call) {
    if (running.value !== null || workspaceId.value === null) return;
    const mine = epoch;
    running.value = key;
    lastRun.value = null;
    try {
      const result = await call();
      if (mine === epoch) lastRun.value = summarize(result);
    } catch (err) {
      if (mine === epoch) error.value = errorText(err);
    } finally {
      if (mine === epoch) running.value = null;
    }
  }
  const checkAll = () => check('all', () => client.checkNow([]));
  const checkFolder = (path) => check(folderId(path), () => client.checkFolder(path));
  const checkMonitor = (id) => check(id, () => client.checkNow([id]));

  function toggleFolder(id) {
    const next = new Set(expandedFolders.value);
    if (!next.delete(id)) next.add(id);
    expandedFolders.value = next;
  }
  const dismissError = () => (error.value = null);

  return {
    tree, states, recent, uptime, latency, expandedFolders, loading, error, selectedId, monitor,
    stats, beats, beatsExhausted, range, running, lastRun, workspaceId, diskChanges, downCount,
    attach, load, filesChanged,
    subscribe, apply, select, setRange, loadStats, loadMoreBeats, draft, save, onDisk, remove, move,
    createFolder, renameFolder, moveFolder, removeFolder, setPaused, setFolderPaused,
    fromCollection, fromRequest, fromExchange, fromCollectionFolder, checkAll, checkFolder,
    checkMonitor, toggleFolder, dismissError,
  };
});
