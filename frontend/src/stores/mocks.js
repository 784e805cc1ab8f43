// The mock rules of the open workspace and the rule being edited.
import { keepDraft, keptRecord, readKeptDraft } from './keptDraft.js';
import { defineStore } from 'pinia';
import { computed, ref, shallowRef } from 'vue';
import { mocksClient as client, mockRecord } from '../clients/mocks.js';
import { system } from '../clients/system.js';
import { errorText } from '../bridge/error.js';
import { contentTypeOf, withChosenFile } from '../shared/mockBody.js';
import { fileVersion } from './fileVersion.js';
import { latestOnly, ownWrites, STALE } from './latest.js';

export const VIEW_KEY = 'vantrell.mocks.view';
// the Russian order of localeCompare(a, b, 'ru', {sensitivity: 'base'}), with one collator
const ru = new Intl.Collator('ru', { sensitivity: 'base' }).compare;
const byName = (list) => [...list].sort((a, b) => ru(a.name, b.name));
// Edits never reach the listed record: the editor works on a copy of its own.
const copy = (m) => mockRecord(JSON.parse(JSON.stringify(m)));
// The rule a kept draft was loaded from, null when its text does not read.
function keptBase(text) {
  const rule = keptRecord(text);
  return rule ? copy(rule) : null;
}

export function readView() {
  try {
    return window.localStorage.getItem(VIEW_KEY) === 'tree' ? 'tree' : 'list';
  } catch {
    return 'list';
  }
}

function writeView(view) {
  try {
    window.localStorage.setItem(VIEW_KEY, view);
  } catch {
    // the view still holds for this visit
  }
}

export const useMocksStore = defineStore('mocks', () => {
  const items = shallowRef([]);
  // Rule files the last listing could not take, with their reasons.
  const unreadable = shallowRef([]);
  const loading = ref(false);
  const draft = ref(null);
  const isNew = ref(false);
  const warnings = ref([]);
  // the edited rule was just drafted from a captured exchange
  const fromTraffic = ref(false);
  const saving = ref(false);
  const error = ref(null);
  const preview = ref('');
  const view = ref(readView());
  const collapsed = ref(new Set());
  const switching = ref(null);
  const workspaceId = ref(null);
  // the text the editor's changes are measured against
  const loadedText = ref('');
  const lists = latestOnly();
  // bumped when the workspace changes: an answer for the old one is dropped
  let generation = 0;

  // The rule file's version the editor loaded.
  const version = fileVersion();
  const selectedId = computed(() => draft.value?.id ?? '');
  const dirty = computed(
    () => draft.value !== null && (isNew.value || JSON.stringify(draft.value) !== loadedText.value),
  );

  // a draft kept by the page that went before this one, opened once the list is in
  let kept = null;
  keepDraft('mocks', {
    workspaceId: () => workspaceId.value,
    dirty: () => dirty.value,
    record: () => ({ draft: draft.value, isNew: isNew.value, base: loadedText.value }),
    holding: () => kept !== null,
  });

  async function attempt(work) {
    const mine = generation;
    try {
      return await work(() => mine === generation);
    } catch (err) {
      if (mine === generation) error.value = errorText(err);
      return undefined;
    }
  }

  // Opens a rule in the editor; `keep` carries the notes above it over (a refresh or a save).
  function open(rule, fresh = false, keep = false) {
    draft.value = copy(rule);
    loadedText.value = JSON.stringify(draft.value);
    isNew.value = fresh;
    version.loaded(fresh ? null : copy(rule));
    if (!keep) {
      warnings.value = [];
      fromTraffic.value = false;
    }
  }

  function close() {
    draft.value = null;
    isNew.value = false;
    version.clear();
    warnings.value = [];
    fromTraffic.value = false;
    preview.value = '';
    loadedText.value = '';
  }

  function attach(id) {
    if (id === workspaceId.value) return;
    workspaceId.value = id;
    generation++;
    lists.drop();
    writes.clear();
    items.value = [];
    unreadable.value = [];
    collapsed.value = new Set();
    switching.value = null;
    saving.value = false;
    error.value = null;
    close();
    kept = readKeptDraft('mocks', id);
  }

  // The kept draft back in the editor: a new rule as it was, an existing one while it is
  // still in the list.
  function reopenKept() {
    const k = kept;
    kept = null;
    if (!k?.draft || draft.value) return;
    if (!k.isNew && !items.value.some((m) => m.id === k.draft.id)) return;
    draft.value = k.draft;
    loadedText.value = typeof k.base === 'string' ? k.base : '';
    isNew.value = k.isNew === true;
    // the version the draft was made from: a file changed since is announced by the check
    // that follows, never saved over without a choice
    if (!isNew.value) version.loaded(keptBase(loadedText.value));
  }

  // A list asked for before one of our own writes and answered after it does not undo it: a
  // copy just opened would be closed, a deleted rule come back.
  const writes = ownWrites();
  const noteWrites = (ids) => writes.wrote(ids);

  // Puts rules into the list in name order, replacing those with the same identifier.
  function merge(rules) {
    noteWrites(rules.map((r) => r.id));
    const ids = new Set(rules.map((r) => r.id));
    items.value = byName([...items.value.filter((m) => !ids.has(m.id)), ...rules]);
  }

  // The edited rule follows a switch of its flag without becoming dirty.
  function followEnabled(rule) {
    if (!draft.value || draft.value.id !== rule.id || isNew.value) return;
    draft.value = { ...draft.value, enabled: rule.enabled };
    const base = JSON.parse(loadedText.value);
    loadedText.value = JSON.stringify({ ...base, enabled: rule.enabled });
    // the switch wrote the file: that is the version loaded now
    if (version.conflict.value === null) version.loaded(copy({ ...base, enabled: rule.enabled }));
  }

  async function load() {
    loading.value = true;
    try {
      const askedAt = writes.mark();
      const list = await lists.run(() => client.list());
      if (list === STALE) return;
      // Read after the listing, which they come from; a failure keeps the last ones.
      const gen = generation;
      client.unreadable().then(
        (files) => {
          if (gen === generation) unreadable.value = files;
        },
        () => {},
      );
      const merged = writes.keep(list, items.value, askedAt);
      items.value = merged === list ? list : byName(merged);
      error.value = null;
      if (kept) reopenKept();
      if (draft.value && !dirty.value) {
        const fresh = items.value.find((m) => m.id === draft.value.id);
        if (fresh) open(fresh, false, true);
        else close();
      } else if (draft.value && !isNew.value) {
        // unsaved edits: a file changed on disk meanwhile is announced, never silently undone
        const fresh = items.value.find((m) => m.id === draft.value.id);
        version.check(fresh ? copy(fresh) : null);
      }
    } catch (err) {
      error.value = errorText(err);
    } finally {
      loading.value = false;
    }
  }

  async function loadPreview() {
    preview.value = '';
    const rule = draft.value;
    if (!rule || isNew.value) return;
    const b = rule.body;
    if (b.mode !== 'file' || b.source !== '' || !b.contentType.startsWith('image/')) return;
    try {
      const data = await client.bodyPreview(rule.id);
      if (draft.value?.id === rule.id) preview.value = data;
    } catch {
      // no preview then
    }
  }

  function select(id) {
    const rule = items.value.find((m) => m.id === id);
    if (!rule) return;
    open(rule);
    loadPreview();
  }

  const create = () =>
    attempt(async (current) => {
      const rule = await client.create();
      if (!current() || !rule) return;
      open(rule, true);
      preview.value = '';
    });

  // Merges field edits into the edited rule.
  function update(patch) {
    if (draft.value) draft.value = { ...draft.value, ...patch };
  }

  async function save() {
    if (!draft.value || saving.value) return false;
    saving.value = true;
    const id = draft.value.id;
    const ok = await attempt(async (current) => {
      if (!isNew.value) {
        // the file as it is now, not as the last notice left it: a checkout may be a moment old
        const list = await client.list();
        if (!current()) return false;
        const fresh = list.find((m) => m.id === id);
        if (!version.check(fresh ? copy(fresh) : null)) return false;
      }
      // what the editor holds when the save goes: edits made during the check go with it
      if (draft.value?.id !== id) return false;
      const sent = draft.value;
      const sentText = JSON.stringify(sent);
      const saved = await client.save(sent);
      if (!current()) return false;
      merge([saved]);
      error.value = null;
      if (draft.value?.id !== id) return true; // another rule opened meanwhile
      if (JSON.stringify(draft.value) === sentText) {
        open(saved, false, true);
        loadPreview();
      } else {
        // edits made while the save was on its way stay, and keep the editor changed
        loadedText.value = JSON.stringify(copy(saved));
        isNew.value = false;
        version.loaded(copy(saved));
      }
      return true;
    });
    saving.value = false;
    return ok === true;
  }

  const toggle = (id, on) =>
    attempt(async (current) => {
      const rule = await client.setEnabled(id, on);
      if (!current()) return;
      merge([rule]);
      followEnabled(rule);
    });

  async function setGroupEnabled(folderId, ids, on) {
    if (switching.value !== null || ids.length === 0) return;
    switching.value = folderId;
    const mine = generation;
    try {
      const rules = await client.setEnabledMany(ids, on);
      if (mine !== generation) return;
      merge(rules);
      rules.forEach(followEnabled);
    } catch (err) {
      if (mine !== generation) return;
      // the reload clears the error line when it succeeds: the failure is shown after it
      await load();
      error.value = errorText(err);
    } finally {
      if (mine === generation) switching.value = null;
    }
  }

  const duplicate = (id) =>
    attempt(async (current) => {
      const rule = await client.duplicate(id);
      if (!current()) return;
      merge([rule]);
      open(rule);
      loadPreview();
    });

  async function remove(id) {
    if (isNew.value && draft.value?.id === id) {
      close();
      return;
    }
    await attempt(async (current) => {
      await client.remove(id);
      if (!current()) return;
      noteWrites([id]);
      items.value = items.value.filter((m) => m.id !== id);
      if (draft.value?.id === id) close();
    });
  }

  async function removeMany(ids) {
    const mine = generation;
    try {
      const gone = new Set(await client.removeMany(ids));
      if (mine !== generation) return;
      noteWrites(gone);
      items.value = items.value.filter((m) => !gone.has(m.id));
      if (draft.value && !isNew.value && gone.has(draft.value.id)) close();
    } catch (err) {
      if (mine !== generation) return;
      // the reload clears the error line when it succeeds: the failure is shown after it
      await load();
      error.value = errorText(err);
    }
  }

  const chooseBodyFile = () =>
    attempt(async (current) => {
      const file = await system.chooseBodyFile();
      if (!current() || !file || !draft.value) return;
      // the type the rule came with (a new rule's starting one, or the saved one) follows the
      // file; a type the user set in this edit stays
      const template = contentTypeOf(JSON.parse(loadedText.value).headers);
      update(withChosenFile(draft.value, file, template));
      preview.value = '';
    });

  const openBody = () => attempt(() => draft.value && client.openBody(draft.value.id));

  async function fromExchange(exchangeId) {
    const ok = await attempt(async (current) => {
      const made = await client.fromExchange(exchangeId);
      if (!current() || !made.mock) return false;
      merge([made.mock]);
      open(made.mock);
      warnings.value = made.warnings;
      fromTraffic.value = true;
      preview.value = '';
      return true;
    });
    return ok === true;
  }

  // Failures go to the caller, the traffic page.
  async function fromSelection(endpoints) {
    const mine = generation;
    const made = await client.fromSelection(endpoints);
    if (mine === generation) {
      merge(made.mocks);
      warnings.value = made.warnings;
    }
    return { created: made.mocks.length, skipped: made.skipped };
  }

  function revert() {
    if (!draft.value) return;
    if (isNew.value) close();
    else draft.value = mockRecord(JSON.parse(loadedText.value));
  }

  // The user's choice when the file changed under unsaved edits.
  function keepMine() {
    version.keepMine();
  }
  function takeFile() {
    if (version.conflict.value === null) return;
    const theirs = version.takeFile();
    if (theirs) open(theirs, false, true);
    else close();
  }

  function dismissWarnings() {
    warnings.value = [];
    fromTraffic.value = false;
  }
  const dismissError = () => (error.value = null);

  function setView(v) {
    view.value = v === 'tree' ? 'tree' : 'list';
    writeView(view.value);
  }

  function toggleFolder(id) {
    const next = new Set(collapsed.value);
    if (!next.delete(id)) next.add(id);
    collapsed.value = next;
  }

  return {
    items, unreadable, loading, draft, conflict: version.conflict, keepMine, takeFile, isNew, warnings, fromTraffic, saving, error, preview, view, collapsed, switching,
    workspaceId, selectedId, dirty, attach, load, select, create, update, save, toggle,
    setGroupEnabled, duplicate, remove, removeMany, chooseBodyFile, openBody, fromExchange,
    fromSelection, revert, close, dismissWarnings, dismissError, setView, toggleFolder,
    loadPreview,
  };
});
