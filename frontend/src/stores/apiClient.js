// The API client page's state: the collection tree, the open editor tabs (kept per workspace
// in browser storage), the environments with the active choice, and the send history.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { client, requestRecord } from '../clients/client.js';
import { errorText } from '../bridge/error.js';
import { latestOnly, STALE } from './latest.js';
import {
  detachFolder,
  folderNodeId,
  isDirty,
  lengthText,
  makeTab,
  readStoredTabs,
  renamedPath,
  savedTab,
  sendErrorText,
  snapshotOf,
  STORED_BODY_LIMIT,
  writeStoredTabs,
} from './clientTabs.js';

const PERSIST_DELAY_MS = 300;

export const useApiClientStore = defineStore('api-client', () => {
  const tree = ref([]);
  const treeLoading = ref(false);
  const expanded = ref(new Set());
  const tabs = ref([]);
  const activeKey = ref('');
  const environments = ref([]);
  const activeEnvironment = ref('');
  // Environment files that cannot be read, with their reasons; while there are any, an active
  // environment missing from the list may be one of them, so it stays chosen and the page says
  // so rather than dropping the choice.
  const unreadableEnvironments = ref([]);
  const activeUnreadable = computed(
    () =>
      activeEnvironment.value !== '' &&
      !environments.value.some((e) => e.id === activeEnvironment.value) &&
      unreadableEnvironments.value.length > 0,
  );
  const history = ref([]);
  const historyLoading = ref(false);
  const error = ref(null);
  const workspaceId = ref(null);
  const restored = ref(false);
  // What browser storage could not keep of the tabs, for the page to say; null when all fit.
  const storageProblem = ref(null);
  const cancels = new Map(); // tab key -> cancel of its running send

  const activeTab = computed(() => tabs.value.find((t) => t.key === activeKey.value) ?? null);
  const tabOf = (key) => tabs.value.find((t) => t.key === key) ?? null;
  // An answer that arrives after the workspace changed is dropped.
  const current = () => {
    const id = workspaceId.value;
    return () => id === workspaceId.value;
  };

  // Tabs are written shortly after a change, never on the keystroke itself, and at once when
  // the page goes away; what did not fit in browser storage is said, never dropped silently.
  let pending = null;
  function persist() {
    if (workspaceId.value === null) return;
    restore();
    if (pending === null) pending = setTimeout(flush, PERSIST_DELAY_MS);
  }
  function flush() {
    if (pending !== null) clearTimeout(pending);
    pending = null;
    if (workspaceId.value === null) return;
    const kept = writeStoredTabs(workspaceId.value, tabs.value, activeKey.value);
    storageProblem.value =
      kept === 'bodies'
        ? 'Тела открытых запросов не поместились в хранилище браузера: после перезагрузки страницы вкладки откроются без них. Сохраните запросы в коллекцию, чтобы не потерять тела.'
        : kept === 'failed'
          ? 'Открытые вкладки не удалось записать в хранилище браузера: последние изменения не переживут перезагрузку страницы. Сохраните запросы в коллекцию.'
          : null;
  }
  if (typeof window !== 'undefined') {
    window.addEventListener('pagehide', flush);
    window.addEventListener('beforeunload', flush);
  }

  function bind(id) {
    if (id === workspaceId.value) return;
    if (pending !== null) flush();
    storageProblem.value = null;
    for (const cancel of cancels.values()) cancel();
    cancels.clear();
    workspaceId.value = id;
    tree.value = [];
    treeLoading.value = false;
    expanded.value = new Set();
    tabs.value = [];
    activeKey.value = '';
    environments.value = [];
    unreadableEnvironments.value = [];
    activeEnvironment.value = '';
    history.value = [];
    historyLoading.value = false;
    error.value = null;
    restored.value = false;
  }

  // Runs a store-level operation; a failure becomes the store error. Answers the value, or
  // undefined after a failure or a workspace change.
  async function storeLevel(call) {
    const still = current();
    try {
      const value = await call();
      return still() ? value : undefined;
    } catch (err) {
      if (still()) error.value = errorText(err);
      return undefined;
    }
  }

  // Brings back the workspace's stored tabs, once; tabs opened before that (from the traffic
  // page) stay after them, and the active one stays active.
  function restore() {
    if (restored.value || workspaceId.value === null) return;
    restored.value = true;
    const stored = readStoredTabs(workspaceId.value, requestRecord);
    if (!stored || stored.tabs.length === 0) return;
    const opened = tabs.value.filter((t) => !stored.tabs.some((x) => x.key === t.key));
    const active = opened.length > 0 ? activeKey.value : stored.active;
    tabs.value = [...stored.tabs, ...opened];
    activeKey.value = tabs.value.some((t) => t.key === active) ? active : tabs.value[0].key;
    for (const tab of tabs.value) if (tab.omitted) restoreBody(tab);
    persist();
  }

  // A body too large for browser storage: the saved one comes back from the collection; an
  // edited or unsaved one is gone, and the tab says so.
  async function restoreBody(tab) {
    const { length, saved } = tab.omitted;
    delete tab.omitted;
    const lost = () => {
      tab.notices = [
        ...tab.notices,
        `Тело запроса (${lengthText(length)}) не восстановлено: тела больше ${lengthText(STORED_BODY_LIMIT)} не хранятся в браузере между запусками страницы, а это не было сохранено в коллекцию.`,
      ];
    };
    if (!saved || tab.folderPath === null) return lost();
    const still = current();
    try {
      const request = await client.get(tab.key);
      if (!still()) return;
      const live = tabOf(tab.key);
      if (!live || live.definition.body.text !== '') return;
      live.definition.body.text = request.body.text;
      if (live.snapshot !== '') {
        const rest = JSON.parse(live.snapshot);
        rest.body.text = request.body.text;
        live.snapshot = snapshotOf(rest);
      }
      persist();
    } catch {
      if (still()) lost();
    }
  }

  async function initialize() {
    restore();
    const still = current();
    await Promise.all([loadTree(), loadEnvironments(), loadHistory()]);
    if (still() && tabs.value.length === 0) await newRequest();
  }

  async function loadTree() {
    treeLoading.value = true;
    const still = current();
    const nodes = await storeLevel(() => client.tree());
    if (still()) treeLoading.value = false;
    if (nodes !== undefined) tree.value = nodes;
  }

  // Only the newest listing counts: one asked before a save and answered after the listing
  // that save made would put the environment back as it was before it.
  const environmentLoads = latestOnly();
  let newestEnvironmentLoad = null;
  // Answers whether the list was read; a listing overtaken by a newer one answers with that one's.
  async function loadEnvironments() {
    let mine = readEnvironments();
    newestEnvironmentLoad = mine;
    let read = await mine;
    while (read === STALE && newestEnvironmentLoad !== mine) {
      mine = newestEnvironmentLoad;
      read = await mine;
    }
    return read === true;
  }

  async function readEnvironments() {
    const answer = await storeLevel(() =>
      environmentLoads.run(() =>
        Promise.all([
          client.environments(),
          client.activeEnvironment(),
          client.unreadableEnvironments().catch(() => []),
        ]),
      ),
    );
    if (answer === undefined) return false;
    if (answer === STALE) return STALE;
    const [list, active, unreadable] = answer;
    environments.value = list;
    unreadableEnvironments.value = unreadable;
    if (active !== '' && !list.some((e) => e.id === active) && unreadable.length === 0) {
      activeEnvironment.value = '';
      await storeLevel(() => client.setActiveEnvironment(''));
    } else activeEnvironment.value = active;
    return true;
  }

  async function loadHistory() {
    historyLoading.value = true;
    const still = current();
    const rows = await storeLevel(() => client.history(0, 100));
    if (still()) historyLoading.value = false;
    if (rows !== undefined) history.value = rows;
  }

  function open(tab) {
    tabs.value.push(tab);
    activeKey.value = tab.key;
    persist();
    return tabOf(tab.key);
  }

  async function newRequest() {
    const request = await storeLevel(() => client.newRequest(''));
    if (request) open(makeTab(request));
  }

  async function openRequest(id) {
    if (tabOf(id)) return activate(id);
    const answer = await storeLevel(() => Promise.all([client.get(id), client.locate(id)]));
    if (answer === undefined) return;
    if (tabOf(id)) return activate(id);
    const [request, folder] = answer;
    open(savedTab(request, folder));
  }

  async function openFromExchange(exchangeId) {
    const made = await storeLevel(() => client.fromExchange(exchangeId));
    if (made) {
      const tab = makeTab(made.request);
      // What became of the exchange's credentials is told beside the new request.
      if (made.withheld) tab.notices = [made.withheld];
      open(tab);
    }
    return made !== undefined;
  }
  const openFromHistory = (row) => openFromExchange(row.id);

  // Errors reach the caller, the import dialog.
  async function importCurl(command) {
    const { request, warnings } = await client.importCurl(command);
    const tab = makeTab(request);
    tab.notices = warnings;
    open(tab);
  }

  async function applyCurl(key, command) {
    const tab = tabOf(key);
    if (!tab) return;
    try {
      const { request, warnings } = await client.importCurl(command);
      const definition = { ...request, id: tab.definition.id };
      if (tab.folderPath !== null) definition.name = tab.definition.name;
      tab.definition = definition;
      tab.notices = warnings;
      tab.error = null;
      persist();
    } catch (err) {
      tab.error = errorText(err);
    }
  }

  async function curlOf(key) {
    const tab = tabOf(key);
    if (!tab) return undefined;
    try {
      const { command, warnings } = await client.curlFromRequest(
        tab.definition,
        activeEnvironment.value,
      );
      tab.notices = warnings;
      return command;
    } catch (err) {
      tab.error = errorText(err);
      return undefined;
    }
  }

  function dismissNotices(key) {
    const tab = tabOf(key);
    if (tab) tab.notices = [];
  }

  function activate(key) {
    if (!tabOf(key)) return;
    activeKey.value = key;
    persist();
  }

  const touch = () => persist();

  function closeTab(key) {
    const index = tabs.value.findIndex((t) => t.key === key);
    if (index < 0) return;
    cancels.get(key)?.();
    cancels.delete(key);
    tabs.value.splice(index, 1);
    if (activeKey.value === key) {
      activeKey.value = (tabs.value[index] ?? tabs.value[tabs.value.length - 1])?.key ?? '';
    }
    persist();
  }

  // The saved request as its file holds it now, null when no file holds it.
  async function onDisk(id) {
    try {
      return await client.get(id);
    } catch {
      return null;
    }
  }

  // For a tab of a saved request with unsaved edits: whether its file still holds the version
  // the tab loaded; otherwise the tab's conflict is set ("changed" or "deleted") with the
  // file's version kept for the user's choice.
  function checkFile(tab, fresh) {
    if (tab.folderPath === null || tab.snapshot === '') return true;
    if (fresh !== null && snapshotOf(fresh) === tab.snapshot) return !tab.conflict || tab.conflict === 'gone-kept';
    if (fresh === null && tab.conflict === 'gone-kept') return true;
    tab.conflict = fresh === null ? 'deleted' : 'changed';
    tab.theirs = fresh;
    return false;
  }

  // The user's choice for a tab whose file changed under unsaved edits.
  function keepMine(key) {
    const tab = tabOf(key);
    if (!tab?.conflict) return;
    if (tab.theirs) {
      tab.snapshot = snapshotOf(tab.theirs);
      tab.conflict = null;
    } else {
      tab.conflict = 'gone-kept';
    }
    tab.theirs = null;
  }
  function takeFile(key) {
    const tab = tabOf(key);
    if (!tab?.conflict) return;
    if (tab.theirs) {
      tab.definition = tab.theirs;
      tab.snapshot = snapshotOf(tab.theirs);
    }
    tab.conflict = null;
    tab.theirs = null;
    persist();
  }

  // After files changed: every saved tab with unsaved edits is compared with its file.
  async function checkOpenTabs() {
    const still = current();
    for (const tab of [...tabs.value]) {
      if (tab.folderPath === null || !isDirty(tab) || tab.conflict) continue;
      const base = tab.snapshot;
      const fresh = await onDisk(tab.definition.id);
      if (!still()) return;
      // saved meanwhile: the file was read before that save wrote it and tells nothing
      if (tab.snapshot !== base) continue;
      checkFile(tab, fresh);
    }
  }

  async function save(key, folder) {
    const tab = tabOf(key);
    if (!tab) return false;
    const still = current();
    try {
      // a save in place never writes over a file changed since the tab read it
      if (folder === undefined && tab.folderPath !== null) {
        const fresh = await onDisk(tab.definition.id);
        if (!still()) return false;
        if (!checkFile(tab, fresh)) return false;
      }
      const target = folder ?? tab.folderPath ?? '';
      const sent = snapshotOf(tab.definition);
      const saved = await client.save(target, JSON.parse(sent));
      const located = await client.locate(saved.id);
      if (!still()) return false;
      // edits made while the save was on its way stay, and keep the tab changed
      if (snapshotOf(tab.definition) === sent) tab.definition = saved;
      tab.snapshot = snapshotOf(saved);
      tab.folderPath = located;
      tab.error = null;
      tab.conflict = null;
      persist();
      await loadTree();
      return true;
    } catch (err) {
      if (still()) tab.error = errorText(err);
      return false;
    }
  }

  async function send(key) {
    const tab = tabOf(key);
    if (!tab || tab.sending) return;
    tab.sending = true;
    tab.error = null;
    const still = current();
    // The service client makes its own record of the definition: no deep copy of a body of
    // megabytes on the way.
    const [promise, cancel] = client.send(tab.definition, activeEnvironment.value);
    cancels.set(key, cancel);
    try {
      const result = await promise;
      if (still()) tab.response = result;
    } catch (err) {
      if (still()) {
        // an older answer under this failure would read as its result
        tab.response = null;
        tab.error = sendErrorText(errorText(err));
      }
    } finally {
      if (cancels.get(key) === cancel) cancels.delete(key);
      tab.sending = false;
    }
    if (still()) await loadHistory();
  }

  const cancelSend = (key) => cancels.get(key)?.();

  function expand(...paths) {
    const next = new Set(expanded.value);
    for (const p of paths) if (p !== '') next.add(folderNodeId(p));
    expanded.value = next;
  }

  function toggleFolder(id) {
    const next = new Set(expanded.value);
    if (!next.delete(id)) next.add(id);
    expanded.value = next;
  }

  async function createFolder(parent, name) {
    const path = await storeLevel(() => client.createFolder(parent, name));
    if (path === undefined) return;
    expand(parent, path);
    await loadTree();
  }

  async function renameFolder(path, name) {
    const renamed = await storeLevel(() => client.renameFolder(path, name));
    if (renamed === undefined) return;
    for (const t of tabs.value) t.folderPath = renamedPath(t.folderPath, path, renamed);
    persist();
    await loadTree();
  }

  async function removeFolder(path) {
    const done = await storeLevel(async () => (await client.removeFolder(path), true));
    if (!done) return;
    if (detachFolder(tabs.value, path)) persist();
    await loadTree();
  }

  async function newRequestIn(folder) {
    const saved = await storeLevel(async () => client.save(folder, await client.newRequest('')));
    if (!saved) return;
    open(savedTab(saved, folder));
    expand(folder);
    await loadTree();
  }

  async function duplicate(id) {
    const answer = await storeLevel(async () => {
      const request = await client.duplicate(id);
      return [request, await client.locate(request.id)];
    });
    if (!answer) return;
    open(savedTab(answer[0], answer[1]));
    await loadTree();
  }

  async function removeRequest(id) {
    const done = await storeLevel(async () => (await client.remove(id), true));
    if (!done) return;
    const tab = tabOf(id);
    if (tab) {
      tab.folderPath = null;
      tab.snapshot = '';
      persist();
    }
    await loadTree();
  }

  async function renameRequest(id, name) {
    const answer = await storeLevel(async () => {
      const [request, folder] = await Promise.all([client.get(id), client.locate(id)]);
      return [await client.save(folder, { ...request, name }), folder];
    });
    if (!answer) return;
    const [saved, folder] = answer;
    const tab = tabOf(id);
    if (tab) {
      const clean = !isDirty(tab);
      tab.definition = { ...tab.definition, name: saved.name };
      tab.folderPath = folder;
      if (clean) tab.snapshot = snapshotOf(tab.definition);
      persist();
    }
    await loadTree();
  }

  async function moveRequest(id, folder) {
    const done = await storeLevel(async () => (await client.move(id, folder), true));
    if (!done) return;
    const tab = tabOf(id);
    if (tab) {
      tab.folderPath = folder;
      persist();
    }
    await loadTree();
  }

  async function saveEnvironment(environment) {
    const saved = await storeLevel(() => client.saveEnvironment(environment));
    if (saved === undefined) return undefined;
    await loadEnvironments();
    return saved;
  }

  // The environment as its file holds it now (null when no file holds it), for an editor
  // about to save over it; undefined when it could not be read.
  async function environmentOnDisk(id) {
    const list = await storeLevel(() => client.environments());
    if (list === undefined) return undefined;
    return list.find((e) => e.id === id) ?? null;
  }

  async function removeEnvironment(id) {
    const done = await storeLevel(async () => (await client.removeEnvironment(id), true));
    if (done) await loadEnvironments();
  }

  async function selectEnvironment(id) {
    activeEnvironment.value = id;
    await storeLevel(() => client.setActiveEnvironment(id));
  }

  // Errors reach the caller, the traffic page.
  async function saveBranch(host, path) {
    const { folderPath, created, withheld } = await client.saveBranch(host, path);
    const segments = folderPath.split('/').filter((s) => s !== '');
    expand(...segments.map((_, i) => segments.slice(0, i + 1).join('/')));
    await loadTree();
    return { created, withheld };
  }

  const clearError = () => (error.value = null);

  // "workspace:files-changed": reloads the areas of this store that changed on disk.
  function filesChanged(e) {
    if (!e || e.workspaceId !== workspaceId.value || !Array.isArray(e.areas)) return;
    if (e.areas.includes('collections')) {
      loadTree();
      checkOpenTabs();
    }
    if (e.areas.includes('environments')) loadEnvironments();
  }

  return {
    tree, treeLoading, expanded, tabs, activeKey, activeTab, environments, activeEnvironment,
    unreadableEnvironments, activeUnreadable,
    history, historyLoading, error, workspaceId, restored, storageProblem, flush, bind, initialize, loadTree,
    loadEnvironments, loadHistory, newRequest, openRequest, openFromExchange, openFromHistory,
    importCurl, applyCurl, curlOf, dismissNotices, activate, touch, closeTab, save, send,
    cancelSend, toggleFolder, createFolder, renameFolder, removeFolder, newRequestIn, duplicate,
    removeRequest, renameRequest, moveRequest, saveEnvironment, removeEnvironment, environmentOnDisk,
    keepMine, takeFile,
    selectEnvironment, saveBranch, clearError, filesChanged,
  };
});
