// The notes page's state: the notes tree of the open workspace, the open note with its
// revision and unsaved text, the reading or editing mode, autosave with conflicts against
// changes made on disk, the search, and what is remembered per workspace in browser storage.
import { keepDraft, readKeptDraft } from './keptDraft.js';
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { notes as client } from '../clients/notes.js';
import { errorText } from '../bridge/error.js';

export const AUTOSAVE_MS = 600;
export const STORAGE_PREFIX = 'vantrell.notes.';
export const DEFAULT_NOTE_NAME = 'Новая заметка';
const DEFAULTS = Object.freeze({ last: null, mode: 'read', expanded: [] });

// What browser storage remembers for one workspace, over the defaults; anything unreadable
// gives the defaults.
export function readRemembered(id, storage = globalThis.localStorage) {
  let saved = null;
  try {
    saved = JSON.parse(storage.getItem(STORAGE_PREFIX + id) ?? 'null');
  } catch {
    saved = null;
  }
  const out = { ...DEFAULTS, expanded: [] };
  if (!saved || typeof saved !== 'object' || Array.isArray(saved)) return out;
  if (typeof saved.last === 'string' || saved.last === null) out.last = saved.last;
  if (saved.mode === 'read' || saved.mode === 'edit') out.mode = saved.mode;
  if (Array.isArray(saved.expanded)) out.expanded = saved.expanded.filter((p) => typeof p === 'string');
  return out;
}

// The folders above a note or folder path: "a/b/c.md" -> ["a", "a/b"].
export function ancestorsOf(path) {
  const parts = path.split('/');
  const out = [];
  for (let i = 1; i < parts.length; i++) out.push(parts.slice(0, i).join('/'));
  return out;
}

// The note of a captured endpoint: a host alone gets "Обзор" in the host's folder; a path
// gets its last segment as the name, in the host's folder and the segments before it.
export function endpointNote(host, path) {
  const segments = path.split('/').filter((s) => s !== '');
  const name = segments.length > 0 ? segments[segments.length - 1] : 'Обзор';
  const folder = [host, ...segments.slice(0, -1)].join('/');
  return { folder, name, content: `# ${host}${path}\n\n` };
}

export function treeHasNote(nodes, path) {
  for (const n of nodes) {
    if (n.kind === 'note' && n.path === path) return true;
    if (n.kind === 'folder' && treeHasNote(n.children, path)) return true;
  }
  return false;
}

const within = (path, folder) => path.startsWith(`${folder}/`);
const moved = (path, from, to) => (path === from ? to : within(path, from) ? to + path.slice(from.length) : path);

export const useNotesStore = defineStore('notes', () => {
  const tree = ref([]);
  const treeLoading = ref(false);
  const expandedFolders = ref(new Set());
  const current = ref(null);
  const mode = ref('read');
  const saveState = ref('saved');
  const conflict = ref(null);
  const error = ref(null);
  const notice = ref(null);
  const searchQuery = ref('');
  const searchResults = ref([]);
  const searching = ref(false);

  let workspaceId = null;
  let workspaceFolder = '';
  let initialized = false;
  let timer = null;
  let inFlight = null;
  let searchSeq = 0;
  // Moves on with every workspace: answers for an earlier one are dropped.
  let epoch = 0;
  // Moves on whenever another note is opened or the note is closed.
  let opened = 0;

  const dirty = computed(() => current.value !== null && current.value.content !== current.value.persisted);
  // Typing not saved yet is kept as it goes: a page loaded again reopens the note with it.
  let kept = null;
  keepDraft('notes', {
    workspaceId: () => workspaceId,
    dirty: () => dirty.value,
    record: () => ({ path: current.value?.path, content: current.value?.content, persisted: current.value?.persisted }),
    holding: () => kept !== null,
  });

  function remember() {
    if (workspaceId === null) return;
    const value = { last: current.value?.path ?? null, mode: mode.value, expanded: [...expandedFolders.value] };
    try {
      globalThis.localStorage.setItem(STORAGE_PREFIX + workspaceId, JSON.stringify(value));
    } catch {
      // only this visit keeps it
    }
  }

  function stopTimer() {
    clearTimeout(timer);
    timer = null;
  }

  function expand(paths) {
    const next = new Set(expandedFolders.value);
    for (const p of paths) if (p !== '') next.add(p);
    expandedFolders.value = next;
  }

  function show(note, over = {}) {
    stopTimer();
    opened++;
    current.value = { ...note, persisted: note.content };
    saveState.value = 'saved';
    conflict.value = null;
    if (over.mode) mode.value = over.mode;
    expand(ancestorsOf(note.path));
    remember();
  }

  function closeNow() {
    stopTimer();
    opened++;
    current.value = null;
    conflict.value = null;
    saveState.value = 'saved';
    remember();
  }

  function fail(err) {
    error.value = errorText(err);
  }

  // A workspace is its identifier and its folder: a copied folder keeps the identifier.
  function attach(id, folder = '') {
    if (id === workspaceId && folder === workspaceFolder) return;
    stopTimer();
    workspaceId = id;
    workspaceFolder = id === null ? '' : folder;
    kept = readKeptDraft('notes', id);
    initialized = false;
    epoch++;
    opened++;
    searchSeq++;
    tree.value = [];
    treeLoading.value = false;
    expandedFolders.value = new Set();
    current.value = null;
    mode.value = 'read';
    saveState.value = 'saved';
    conflict.value = null;
    error.value = null;
    notice.value = null;
    searchQuery.value = '';
    searchResults.value = [];
    searching.value = false;
  }

  // Runs `call`; its answer is dropped (STALE) when the workspace changed meanwhile.
  const STALE = Symbol('stale');
  async function inWorkspace(call) {
    const mine = epoch;
    const value = await call();
    return mine === epoch ? value : STALE;
  }

  async function loadTree() {
    const mine = epoch;
    treeLoading.value = true;
    try {
      const t = await client.tree();
      if (mine === epoch) tree.value = t;
    } catch (err) {
      if (mine === epoch) fail(err);
    } finally {
      if (mine === epoch) treeLoading.value = false;
    }
  }

  async function initialize() {
    if (initialized) return sync();
    initialized = true;
    const mine = epoch;
    const saved = readRemembered(workspaceId ?? '');
    mode.value = saved.mode;
    expandedFolders.value = new Set(saved.expanded);
    await loadTree();
    if (mine !== epoch) return;
    const draft = kept;
    const last = typeof draft?.path === 'string' && treeHasNote(tree.value, draft.path) ? draft.path : saved.last;
    if (current.value === null && last !== null && treeHasNote(tree.value, last)) {
      await open(last);
    }
    kept = null;
    // the typing back, when the file is still the one it was typed over; it saves as typing does
    if (draft && current.value?.path === draft.path && current.value.persisted === draft.persisted && typeof draft.content === 'string') {
      mode.value = 'edit';
      edit(draft.content);
    }
  }

  async function idle() {
    while (inFlight) await inFlight;
  }

  function schedule() {
    stopTimer();
    if (!dirty.value) {
      saveState.value = 'saved';
      return;
    }
    saveState.value = 'pending';
    timer = setTimeout(() => {
      timer = null;
      save();
    }, AUTOSAVE_MS);
  }

  function edit(content) {
    if (current.value === null) return;
    current.value.content = content;
    if (conflict.value === null) schedule();
  }

  async function runSave(force) {
    const note = current.value;
    if (note === null || workspaceId === null) return;
    stopTimer();
    const content = note.content;
    const path = note.path;
    const mine = opened;
    saveState.value = 'saving';
    try {
      const out = await inWorkspace(() =>
        client.save(workspaceId, workspaceFolder, path, content, force ? '' : note.revision),
      );
      if (out === STALE) return;
      if (out.conflict !== null) {
        if (mine === opened) {
          conflict.value = out.conflict;
          saveState.value = 'failed';
        }
        return;
      }
      if (mine !== opened || current.value === null) return;
      current.value.revision = out.note.revision;
      current.value.persisted = content;
      if (conflict.value === null) schedule();
      else saveState.value = 'failed';
    } catch (err) {
      fail(err);
      if (mine === opened) saveState.value = 'failed';
    }
  }

  // One save at a time: a save waits for the one in flight.
  async function save(force = false) {
    await idle();
    if (current.value === null || workspaceId === null) return;
    const run = runSave(force);
    inFlight = run;
    try {
      await run;
    } finally {
      if (inFlight === run) inFlight = null;
    }
  }

  async function flush() {
    stopTimer();
    await idle();
    if (dirty.value && conflict.value === null) await save();
  }

  // The workspace switch and the window's close ask this: pending edits are saved, and a
  // note that still holds unsaved text (a conflict, a failed save) is named.
  async function beforeLeave() {
    await flush();
    if (current.value !== null && (dirty.value || conflict.value !== null)) {
      return { unsaved: current.value.name };
    }
    return null;
  }

  async function sync() {
    await idle();
    const mine = epoch;
    await loadTree();
    if (mine !== epoch) return;
    const note = current.value;
    if (note === null || conflict.value !== null) return;
    const seen = opened;
    let probed;
    try {
      probed = await client.probe(note.path);
    } catch (err) {
      if (mine === epoch) fail(err);
      return;
    }
    if (mine !== epoch || seen !== opened || conflict.value !== null || current.value === null) return;
    if (probed === null) {
      if (dirty.value) {
        stopTimer();
        conflict.value = 'deleted';
        saveState.value = 'failed';
      } else {
        const name = current.value.name;
        closeNow();
        notice.value = `Заметку «${name}» удалили или переместили вне Vantrell.`;
      }
      return;
    }
    if (probed.revision === current.value.revision) return;
    if (dirty.value) {
      stopTimer();
      conflict.value = 'changed';
      saveState.value = 'failed';
    } else {
      opened++;
      current.value = { ...probed, persisted: probed.content };
      saveState.value = 'saved';
    }
  }

  async function open(path) {
    if (current.value?.path === path) return;
    await flush();
    notice.value = null;
    try {
      const note = await inWorkspace(() => client.read(path));
      if (note !== STALE) show(note);
    } catch (err) {
      fail(err);
    }
  }

  async function resolveConflict(choice) {
    if (current.value === null || conflict.value === null) return;
    const was = conflict.value;
    if (choice === 'overwrite') {
      conflict.value = null;
      await save(true);
      await loadTree();
      return;
    }
    if (choice !== 'reload') return;
    conflict.value = null;
    if (was === 'deleted') {
      closeNow();
      await loadTree();
      return;
    }
    try {
      const note = await inWorkspace(() => client.read(current.value.path));
      if (note !== STALE) show(note);
    } catch (err) {
      saveState.value = 'failed';
      fail(err);
    }
  }

  function setMode(m) {
    if (m !== 'read' && m !== 'edit') return;
    mode.value = m;
    remember();
  }
  const toggleMode = () => setMode(mode.value === 'read' ? 'edit' : 'read');

  // Runs a change of the notes folder: `apply` takes its answer, then the tree reloads.
  // Answers whether it worked; a failure goes to `error`.
  async function change(call, apply = () => {}) {
    try {
      const value = await inWorkspace(call);
      if (value === STALE) return false;
      apply(value);
      await loadTree();
      return true;
    } catch (err) {
      fail(err);
      return false;
    }
  }

  async function create(folder = '', name = DEFAULT_NOTE_NAME) {
    await flush();
    return change(
      () => client.create(folder, name),
      (note) => {
        notice.value = null;
        show(note, { mode: 'edit' });
      },
    );
  }

  async function openEndpointNote(host, path) {
    const want = endpointNote(host, path);
    await flush();
    return change(
      () => client.ensure(want.folder, want.name, want.content),
      (out) => {
        notice.value = null;
        show(out.note, out.created ? { mode: 'edit' } : {});
      },
    );
  }

  const createFolder = (parent, name) =>
    change(
      () => client.createFolder(parent, name),
      (path) => {
        expand([...ancestorsOf(path), parent, path]);
        remember();
      },
    );

  // Renames or moves a note; the open note keeps its text and takes the new place.
  async function relocate(path, call, folder) {
    if (current.value?.path === path) await flush();
    return change(call, (note) => {
      if (folder !== undefined) expand([...ancestorsOf(folder), folder]);
      if (current.value?.path === path) {
        Object.assign(current.value, { path: note.path, name: note.name, revision: note.revision });
      }
      remember();
    });
  }
  const rename = (path, name) => relocate(path, () => client.rename(path, name));
  const move = (path, folder) => relocate(path, () => client.move(path, folder), folder);

  function remove(path) {
    if (current.value?.path === path) closeNow();
    return change(() => client.remove(path));
  }

  async function renameFolder(path, name) {
    await flush();
    return change(
      () => client.renameFolder(path, name),
      (to) => {
        if (current.value !== null && within(current.value.path, path)) {
          current.value.path = moved(current.value.path, path, to);
        }
        expandedFolders.value = new Set([...expandedFolders.value].map((p) => moved(p, path, to)));
        remember();
      },
    );
  }

  function removeFolder(path) {
    if (current.value !== null && within(current.value.path, path)) closeNow();
    return change(() => client.removeFolder(path));
  }

  // A note whose text could not be saved stays open, so that the text is not lost.
  async function closeNote() {
    await flush();
    if (conflict.value === null && !dirty.value) closeNow();
  }

  function toggleFolder(path) {
    const next = new Set(expandedFolders.value);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    expandedFolders.value = next;
    remember();
  }

  async function search(text) {
    searchQuery.value = text;
    const mine = ++searchSeq;
    if (text.trim() === '') {
      searchResults.value = [];
      searching.value = false;
      return;
    }
    await flush();
    if (mine !== searchSeq) return;
    searching.value = true;
    try {
      const results = await client.search(text);
      if (mine === searchSeq) searchResults.value = results;
    } catch (err) {
      if (mine === searchSeq) fail(err);
    } finally {
      if (mine === searchSeq) searching.value = false;
    }
  }

  const dismissError = () => (error.value = null);
  const dismissNotice = () => (notice.value = null);

  return {
    tree, treeLoading, expandedFolders, current, mode, saveState, conflict, error, notice,
    searchQuery, searchResults, searching, dirty,
    attach, initialize, loadTree, sync, open, edit, flush, save, beforeLeave, resolveConflict,
    setMode, toggleMode, create, openEndpointNote, createFolder, rename, move, remove,
    renameFolder, removeFolder, closeNote, toggleFolder, search, dismissError, dismissNotice,
  };
});
