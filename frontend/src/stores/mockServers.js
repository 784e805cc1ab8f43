// Mock servers of the open workspace: their definitions and run states, the hit journal, and
// the endpoint open in the editor.
import { keepDraft, keptRecord, readKeptDraft } from './keptDraft.js';
import { defineStore } from 'pinia';
import { computed, ref, shallowRef } from 'vue';
import { mockServers as client, mockHitRecord, mockServerState } from '../clients/mockServers.js';
import { system } from '../clients/system.js';
import { events, removeAll, subscribe as listen } from '../bridge/index.js';
import { errorText } from '../bridge/error.js';
import { contentTypeOf, withChosenFile } from '../shared/mockBody.js';
import { fileVersion } from './fileVersion.js';
import { latestOnly, ownWrites, STALE } from './latest.js';
import {
  acceptHits,
  endpointName,
  inFolder,
  mergeLoadedHits,
  sortedServers,
} from './mockServerModel.js';

const copy = (v) => JSON.parse(JSON.stringify(v));
// What the endpoint editor compares with the file: everything but the folder, whose moves on
// disk an open editor follows.
const fileState = (e) => ({ ...copy(e), folder: '' });
const stateMap = (list) => Object.fromEntries(list.map((s) => [s.id, s]));

export const useMockServersStore = defineStore('mock-servers', () => {
  const workspaceId = ref(null);
  const servers = ref([]);
  // Server folders and endpoint files the last listing could not take, with their reasons.
  const unreadable = ref([]);
  const states = ref({});
  // hits are never changed in place: a shallow ref spares the proxies of 500 records
  const hits = shallowRef([]);
  const addresses = ref([]);
  const selectedServerId = ref(null);
  const draft = ref(null);
  const preview = ref('');
  const snapshot = ref('');
  const isNew = ref(false);
  // The endpoint file's version the editor loaded.
  const version = fileVersion();
  const warnings = ref([]);
  const busy = ref([]);
  const saving = ref(false);
  const loading = ref(false);
  const error = ref(null);
  // A choice held back by unsaved edits: {name, run}; the page asks while it is set.
  const question = ref(null);
  const loads = latestOnly();
  // A listing asked before one of our own writes of a server and answered after it keeps the
  // server that write answered: the open endpoint would go back to what it was before its
  // save, and the next reload announce the save as a change on disk.
  const writes = ownWrites();
  let loadFailure = null;

  const selected = computed(
    () => servers.value.find((s) => s.id === selectedServerId.value) ?? null,
  );
  const selectedState = computed(() =>
    selected.value ? (states.value[selected.value.id] ?? null) : null,
  );
  const dirty = computed(
    () => draft.value !== null && (isNew.value || JSON.stringify(draft.value) !== snapshot.value),
  );
  const runningCount = computed(() => Object.values(states.value).filter((s) => s.running).length);
  const selectedHits = computed(() =>
    hits.value.filter((h) => h.serverId === selectedServerId.value),
  );
  const isBusy = (id) => busy.value.includes(id);

  // a draft kept by the page that went before this one, opened once the servers are in
  let kept = null;
  keepDraft('mock-servers', {
    workspaceId: () => workspaceId.value,
    dirty: () => dirty.value,
    record: () => ({ serverId: selectedServerId.value, draft: draft.value, isNew: isNew.value, base: snapshot.value }),
    holding: () => kept !== null,
  });
  // The kept endpoint back in the editor, its server selected: a new endpoint as it was, an
  // existing one while its server still has it.
  function reopenKept() {
    const k = kept;
    kept = null;
    if (!k?.draft || draft.value) return false;
    const server = servers.value.find((x) => x.id === k.serverId);
    if (!server || (!k.isNew && !server.endpoints.some((e) => e.id === k.draft.id))) return false;
    selectedServerId.value = server.id;
    draft.value = k.draft;
    snapshot.value = typeof k.base === 'string' ? k.base : '';
    isNew.value = k.isNew === true;
    // the version the draft was made from, for the check of the file as it is now
    if (!isNew.value) version.loaded(keptBase(snapshot.value));
    return true;
  }
  function keptBase(text) {
    const endpoint = keptRecord(text);
    return endpoint ? fileState(endpoint) : null;
  }

  function closeEditor() {
    version.clear();
    draft.value = null;
    snapshot.value = '';
    isNew.value = false;
    preview.value = '';
  }

  function open(endpoint, fresh = false) {
    draft.value = copy(endpoint);
    snapshot.value = JSON.stringify(draft.value);
    isNew.value = fresh;
    version.loaded(fresh ? null : fileState(endpoint));
    preview.value = '';
    if (!fresh) loadPreview();
  }

  function bind(id) {
    if (id === workspaceId.value) return;
    workspaceId.value = id;
    loads.drop();
    writes.clear();
    servers.value = [];
    unreadable.value = [];
    states.value = {};
    hits.value = [];
    addresses.value = [];
    selectedServerId.value = null;
    warnings.value = [];
    busy.value = [];
    question.value = null;
    closeEditor();
    error.value = null;
    kept = readKeptDraft('mock-servers', id);
  }

  function pick(id) {
    if (id === selectedServerId.value) return;
    selectedServerId.value = id;
    warnings.value = [];
    closeEditor();
  }

  // After the selected server changed on disk or by a call: the open endpoint follows it.
  function refreshOpen() {
    if (!draft.value || isNew.value) return;
    const endpoint = selected.value?.endpoints.find((e) => e.id === draft.value.id);
    if (!endpoint) {
      // unsaved edits stay, with the choice to save them again
      if (dirty.value) version.check(null);
      else closeEditor();
      return;
    }
    if (!dirty.value) {
      open(endpoint);
      return;
    }
    // a file changed on disk under unsaved edits is announced, never silently saved over
    version.check(fileState(endpoint));
    const before = JSON.parse(snapshot.value);
    // Only a move on disk is followed; a reload that moved nothing keeps an unsaved choice
    // of folder, as it keeps every other unsaved edit.
    if (before.folder === endpoint.folder) return;
    before.folder = endpoint.folder;
    snapshot.value = JSON.stringify(before);
    draft.value = { ...draft.value, folder: endpoint.folder };
  }

  // The open endpoint takes a flag written on disk without turning dirty.
  function followEnabled(endpoint) {
    if (!draft.value || isNew.value || !endpoint || endpoint.id !== draft.value.id) return;
    const before = JSON.parse(snapshot.value);
    before.enabled = endpoint.enabled;
    snapshot.value = JSON.stringify(before);
    // the switch wrote the file: that is the version loaded now
    if (version.conflict.value === null) version.loaded(fileState(endpoint));
    draft.value = { ...draft.value, enabled: endpoint.enabled };
  }

  async function load() {
    loading.value = true;
    try {
      const askedAt = writes.mark();
      const answer = await loads.run(() =>
        Promise.all([
          client.list(),
          client.states(),
          client.hits(),
          client.unreadable().catch(() => unreadable.value),
        ]),
      );
      if (answer === STALE) return;
      const [list, stateList, journal, unread] = answer;
      const merged = writes.keep(list, servers.value, askedAt);
      servers.value = merged === list ? list : sortedServers(merged);
      unreadable.value = unread;
      states.value = stateMap(stateList);
      hits.value = mergeLoadedHits(journal, hits.value);
      // a failure of another operation stays in the banner until dismissed
      if (error.value === loadFailure) error.value = null;
      if (kept && reopenKept()) {
        // the kept draft chose the server; its file as it is now is checked like any reload's
        refreshOpen();
      } else if (!selected.value) {
        selectedServerId.value = null;
        pick(list[0]?.id ?? null);
      } else {
        refreshOpen();
      }
    } catch (err) {
      error.value = loadFailure = errorText(err);
    } finally {
      loading.value = false;
    }
  }

  async function loadAddresses() {
    try {
      addresses.value = await client.addresses();
    } catch {
      addresses.value = [];
    }
  }

  // Runs an editing call: the error first cleared, a failure's text kept; answers the value
  // or undefined on failure.
  async function attempt(call) {
    error.value = null;
    try {
      return await call();
    } catch (err) {
      error.value = errorText(err);
      return undefined;
    }
  }

  function putServer(server) {
    writes.wrote([server.id]);
    const others = servers.value.filter((s) => s.id !== server.id);
    servers.value = sortedServers([...others, server]);
  }

  // A call answering the changed server: it replaces the old one, the open endpoint follows.
  async function change(call, after = refreshOpen) {
    const server = await attempt(call);
    if (!server) return false;
    putServer(server);
    if (server.id === selectedServerId.value) after(server);
    return true;
  }

  async function create() {
    const server = await attempt(() => client.create(''));
    if (!server) return false;
    putServer(server);
    pick(server.id);
    return true;
  }

  async function update(name, port) {
    const id = selectedServerId.value;
    if (!id) return false;
    return change(() => client.update(id, name, port));
  }

  async function duplicate(id) {
    const server = await attempt(() => client.duplicate(id));
    if (!server) return false;
    putServer(server);
    pick(server.id);
    return true;
  }

  async function remove(id) {
    const ok = await attempt(async () => {
      await client.remove(id);
      return true;
    });
    if (!ok) return false;
    writes.wrote([id]);
    servers.value = servers.value.filter((s) => s.id !== id);
    hits.value = hits.value.filter((h) => h.serverId !== id);
    const { [id]: _gone, ...rest } = states.value;
    states.value = rest;
    if (selectedServerId.value === id) {
      selectedServerId.value = null;
      pick(servers.value[0]?.id ?? null);
    }
    return true;
  }

  // A server drafted from traffic joins the list; it is selected at once, or, while the open
  // endpoint holds edits, once the user has answered for them.
  function takeDraft(result) {
    putServer(result.server);
    guarded(() => {
      selectedServerId.value = null;
      pick(result.server.id);
      warnings.value = result.warnings;
    });
    return result.server;
  }
  // Failures go to the caller, the traffic page.
  const fromBranch = async (host, prefix) => takeDraft(await client.fromBranch(host, prefix));
  const fromSelection = async (refs) => takeDraft(await client.fromSelection(refs));

  // Start, stop and the network switch: one at a time per server. A failure whose text the
  // server's failure bar shows for the first time is not repeated in the banner.
  async function runSwitch(id, call) {
    if (!id || isBusy(id)) return;
    busy.value = [...busy.value, id];
    error.value = null;
    const before = states.value[id]?.failure ?? '';
    try {
      const st = await call();
      states.value = { ...states.value, [st.id || id]: st };
    } catch (err) {
      try {
        states.value = stateMap(await client.states());
      } catch {
        // the states stay as the last event left them
      }
      const after = states.value[id]?.failure ?? '';
      if (after === '' || after === before) error.value = errorText(err);
    } finally {
      busy.value = busy.value.filter((b) => b !== id);
    }
  }

  const toggle = (id) =>
    runSwitch(id, () => (states.value[id]?.running ? client.stop(id) : client.start(id)));
  const setNetworkAccess = (id, on) => runSwitch(id, () => client.setNetworkAccess(id, on));

  async function createEndpoint({ method = '', path = '', folder = '' } = {}) {
    const template = await attempt(() => client.newEndpoint());
    if (!template) return false;
    const endpoint = { ...template, host: '', folder };
    if (method && path) Object.assign(endpoint, { method, path, name: endpointName(path) });
    open(endpoint, true);
    return true;
  }

  function openEndpoint(endpointId) {
    const endpoint = selected.value?.endpoints.find((e) => e.id === endpointId);
    if (endpoint) open(endpoint);
  }

  function editDraft(fields) {
    if (draft.value) draft.value = { ...draft.value, ...fields };
  }

  async function saveEndpoint() {
    const id = selectedServerId.value;
    if (!draft.value || !id || saving.value) return false;
    saving.value = true;
    let endpoint = draft.value;
    try {
      if (!isNew.value) {
        // the file as it is now: a checkout may have changed it a moment ago
        const list = await attempt(() => client.list());
        if (!list) return false;
        const onDisk = list.find((s) => s.id === id)?.endpoints.find((e) => e.id === endpoint.id);
        if (!version.check(onDisk ? fileState(onDisk) : null)) return false;
      }
      // what the editor holds when the save goes: edits made during the check go with it
      if (draft.value?.id !== endpoint.id) return false;
      endpoint = draft.value;
      const sent = JSON.stringify(endpoint);
      const server = await attempt(() => client.saveEndpoint(id, endpoint));
      if (!server) return false;
      putServer(server);
      const saved = server.endpoints.find((e) => e.id === endpoint.id);
      if (id !== selectedServerId.value || draft.value?.id !== endpoint.id) return true;
      if (!saved) closeEditor();
      else if (JSON.stringify(draft.value) === sent) open(saved);
      else {
        // edits made while the save was on its way stay, and keep the editor changed
        snapshot.value = JSON.stringify(copy(saved));
        isNew.value = false;
        version.loaded(fileState(saved));
      }
      return true;
    } finally {
      saving.value = false;
    }
  }

  // The user's choice when the endpoint's file changed under unsaved edits.
  function keepEndpoint() {
    version.keepMine();
  }
  function takeEndpointFile() {
    if (version.conflict.value === null) return;
    version.takeFile();
    const endpoint = selected.value?.endpoints.find((e) => e.id === draft.value?.id);
    if (endpoint) open(endpoint);
    else closeEditor();
  }

  async function toggleEndpoint(endpointId, on) {
    if (draft.value?.id === endpointId && isNew.value) {
      draft.value = { ...draft.value, enabled: on };
      return true;
    }
    const id = selectedServerId.value;
    return change(
      () => client.setEndpointEnabled(id, endpointId, on),
      (server) => followEnabled(server.endpoints.find((e) => e.id === endpointId)),
    );
  }

  async function removeEndpoint(endpointId) {
    const showing = draft.value?.id === endpointId;
    if (showing && isNew.value) {
      closeEditor();
      return true;
    }
    const id = selectedServerId.value;
    return change(
      () => client.deleteEndpoint(id, endpointId),
      () => (showing && draft.value?.id === endpointId ? closeEditor() : refreshOpen()),
    );
  }

  async function duplicateEndpoint(endpointId) {
    const source =
      selected.value?.endpoints.find((e) => e.id === endpointId) ??
      (draft.value?.id === endpointId ? draft.value : null);
    if (!source) return false;
    const template = await attempt(() => client.newEndpoint());
    if (!template) return false;
    open({ ...copy(source), id: template.id, name: `${source.name} (копия)` }, true);
    return true;
  }

  const serverCall = (call) => {
    const id = selectedServerId.value;
    return change(() => call(id));
  };
  const createFolder = (parent, name) =>
    change(() => client.createFolder(selectedServerId.value, parent, name), () => {});
  const renameFolder = (folder, name) => serverCall((id) => client.renameFolder(id, folder, name));
  const moveFolder = (folder, parent) => serverCall((id) => client.moveFolder(id, folder, parent));
  const removeFolder = (folder) => serverCall((id) => client.deleteFolder(id, folder));

  async function moveEndpoint(endpointId, folder) {
    const endpoint = selected.value?.endpoints.find((e) => e.id === endpointId);
    if (!endpoint || endpoint.folder === folder) return false;
    return serverCall((id) => client.moveEndpoint(id, endpointId, folder));
  }

  async function setFolderEnabled(folder, on) {
    const id = selectedServerId.value;
    const showing = draft.value?.id;
    return change(
      () => client.setFolderEnabled(id, folder, on),
      (server) => {
        const endpoint = server.endpoints.find((e) => e.id === showing);
        if (endpoint && inFolder(endpoint.folder, folder)) followEnabled(endpoint);
      },
    );
  }

  async function loadPreview() {
    preview.value = '';
    const endpoint = draft.value;
    const id = selectedServerId.value;
    const body = endpoint?.body;
    if (!endpoint || isNew.value || !body || body.mode !== 'file' || body.source !== '') return;
    if (body.missing || !body.contentType.toLowerCase().startsWith('image/')) return;
    try {
      const url = await client.bodyPreview(id, endpoint.id);
      if (draft.value?.id === endpoint.id && selectedServerId.value === id) preview.value = url;
    } catch {
      preview.value = '';
    }
  }

  async function openBody() {
    const id = selectedServerId.value;
    const endpointId = draft.value?.id;
    if (!id || !endpointId) return;
    await attempt(() => client.openBody(id, endpointId));
  }

  async function chooseBodyFile() {
    const file = await attempt(() => system.chooseBodyFile());
    if (!file || !draft.value) return;
    // the type the endpoint came with follows the file; one set in this edit stays
    const template = contentTypeOf(JSON.parse(snapshot.value).headers);
    draft.value = { ...draft.value, ...withChosenFile(draft.value, file, template) };
    preview.value = '';
  }

  async function clearHits(id) {
    const ok = await attempt(async () => {
      await client.clearHits(id);
      return true;
    });
    if (ok) hits.value = hits.value.filter((h) => h.serverId !== id);
  }

  function revert() {
    if (!draft.value) return;
    if (isNew.value) closeEditor();
    else draft.value = JSON.parse(snapshot.value);
  }

  // Runs a choice that would leave the open endpoint, asking first when it holds edits.
  function guarded(run) {
    if (!dirty.value) return run();
    question.value = { name: draft.value.name, run };
    return undefined;
  }
  async function answer(choice) {
    const q = question.value;
    question.value = null;
    if (!q || choice === 'cancel') return;
    if (choice === 'discard') {
      revert();
      await q.run();
    } else if (choice === 'save' && (await saveEndpoint())) {
      await q.run();
    }
  }

  function accept(batch) {
    if (!Array.isArray(batch)) return;
    hits.value = acceptHits(hits.value, batch.map(mockHitRecord));
  }

  function subscribe() {
    return removeAll([
      listen(events.mockServerState, (list) => {
        if (Array.isArray(list)) states.value = stateMap(list.map(mockServerState));
      }),
      listen(events.mockServerHits, accept),
    ]);
  }

  return {
    workspaceId, servers, unreadable, states, endpointConflict: version.conflict, keepEndpoint,
    takeEndpointFile, hits, addresses, selectedServerId, draft, preview, snapshot,
    isNew, warnings, busy, saving, loading, error, question, selected, selectedState, dirty,
    runningCount, selectedHits, isBusy, bind, load, loadAddresses, select: pick, create, update,
    duplicate, remove, fromBranch, fromSelection, toggle, setNetworkAccess, createEndpoint,
    openEndpoint, editDraft, saveEndpoint, toggleEndpoint, removeEndpoint, duplicateEndpoint,
    createFolder, renameFolder, moveFolder, removeFolder, moveEndpoint, setFolderEnabled,
    loadPreview, openBody, chooseBodyFile, clearHits, revert, guarded, answer, accept, subscribe,
    closeEditor, dismissError: () => (error.value = null),
    dismissWarnings: () => (warnings.value = []),
  };
});
