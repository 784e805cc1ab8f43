// Editor tabs of the API client: what a tab holds, when it counts as changed, how folder
// renames and deletions carry over to it, and its copy in browser storage.
import { toRaw } from 'vue';

export const TABS_KEY = 'vantrell.client.tabs';
// Bodies longer than this (in characters) stay out of browser storage, whose whole quota is a
// few megabytes: such a body lives in the page and in the collection file once saved.
export const STORED_BODY_LIMIT = 512 * 1024;
export const RESPONSE_FRACTION_KEY = 'vantrell.client.response-fraction';
export const CANCELLED_TEXT = 'Запрос отменён';

export const tabsKey = (workspaceId) => `${TABS_KEY}.${workspaceId}`;
export const folderNodeId = (path) => `folder:${path}`;
export const snapshotOf = (definition) => JSON.stringify(definition);

// A tab is changed when its definition differs from the text it was saved or loaded as; an
// unsaved request has the snapshot "" and so always counts as changed.
// The comparison runs on every render of a tab, so a body of many megabytes is never
// serialised for it: the snapshot is split once into its body text and the rest, and the
// definition's rest (without the body text) is compared as text.
const split = new WeakMap(); // raw tab -> { snapshot, rest, text }
const withoutText = (definition) => JSON.stringify({ ...definition, body: { ...definition.body, text: '' } });

function snapshotParts(tab) {
  const raw = toRaw(tab);
  let parts = split.get(raw);
  if (parts === undefined || parts.snapshot !== tab.snapshot) {
    parts = { snapshot: tab.snapshot, rest: null, text: null };
    try {
      const saved = tab.snapshot === '' ? null : JSON.parse(tab.snapshot);
      if (saved && saved.body && typeof saved.body === 'object') {
        parts.text = typeof saved.body.text === 'string' ? saved.body.text : '';
        parts.rest = withoutText(saved);
      }
    } catch {
      // not a definition: the tab counts as changed
    }
    split.set(raw, parts);
  }
  return parts;
}

export function isDirty(tab) {
  if (tab.snapshot === '') return true;
  const parts = snapshotParts(tab);
  if (parts.rest === null) return true;
  const definition = tab.definition;
  return (definition.body?.text ?? '') !== parts.text || withoutText(definition) !== parts.rest;
}

// Whether the tab's body text is the one last saved or loaded.
export function bodyUnchanged(tab) {
  if (tab.snapshot === '') return false;
  const parts = snapshotParts(tab);
  return parts.text !== null && (tab.definition.body?.text ?? '') === parts.text;
}

// A send error as the page shows it: a cancelled call reads the same whatever layer ended it.
export function sendErrorText(text) {
  return /cancel/i.test(text) ? CANCELLED_TEXT : text;
}

export function makeTab(definition, { snapshot = '', folderPath = null } = {}) {
  return {
    key: definition.id,
    definition,
    snapshot,
    folderPath,
    response: null,
    sending: false,
    error: null,
    notices: [],
  };
}

export const savedTab = (definition, folderPath) =>
  makeTab(definition, { snapshot: snapshotOf(definition), folderPath });

const inFolder = (path, folder) =>
  path !== null && (path === folder || path.startsWith(`${folder}/`));

// The folder of a tab after `from` was renamed to `to`.
export function renamedPath(path, from, to) {
  if (!inFolder(path, from)) return path;
  return to + path.slice(from.length);
}

// Marks the tabs in a deleted folder, or below it, unsaved. Answers whether any changed.
export function detachFolder(tabs, folder) {
  let changed = false;
  for (const t of tabs) {
    if (!inFolder(t.folderPath, folder)) continue;
    t.folderPath = null;
    t.snapshot = '';
    changed = true;
  }
  return changed;
}

// The stored tabs of a workspace, or null when there are none that can be read. A tab whose
// large body was left out comes back with an empty body and `omitted` telling how long it
// was and whether it was the saved one.
export function readStoredTabs(workspaceId, normalize) {
  try {
    const raw = window.localStorage.getItem(tabsKey(workspaceId));
    if (!raw) return null;
    const data = JSON.parse(raw);
    if (!data || !Array.isArray(data.tabs)) return null;
    const tabs = [];
    for (const t of data.tabs) {
      if (!t || typeof t !== 'object' || !t.definition) continue;
      const definition = normalize(t.definition);
      if (definition.id === '' || tabs.some((x) => x.key === definition.id)) continue;
      const tab = makeTab(definition, {
        snapshot: typeof t.snapshot === 'string' ? t.snapshot : '',
        folderPath: typeof t.folderPath === 'string' ? t.folderPath : null,
      });
      const omitted = t.omittedBody;
      if (omitted && typeof omitted === 'object' && Number.isFinite(omitted.length)) {
        tab.omitted = { length: omitted.length, saved: omitted.saved === true };
      }
      tabs.push(tab);
    }
    return { tabs, active: typeof data.active === 'string' ? data.active : '' };
  } catch {
    return null;
  }
}

// The stored text of one tab, serialised again only when the tab changed: a cache per tab
// keeps the last text with what it was made from.
const storedText = new WeakMap(); // raw tab -> { definition, snapshot, folderPath, json }

function tabText(tab, omitAll) {
  const raw = toRaw(tab);
  const definition = raw.definition;
  const text = definition.body?.text ?? '';
  const omit = omitAll ? text.length > 0 : text.length > STORED_BODY_LIMIT;
  const cached = storedText.get(raw);
  const rest = withoutText(definition);
  if (
    cached &&
    cached.rest === rest &&
    cached.text === text &&
    cached.snapshot === raw.snapshot &&
    cached.folderPath === raw.folderPath &&
    cached.omit === omit
  ) {
    return cached.json;
  }
  let json;
  if (omit) {
    // The snapshot holds the body too; its rest is kept so that a saved body can be read back
    // from the collection and the tab stays clean.
    const parts = raw.snapshot === '' ? null : snapshotParts(raw);
    const snapshot = parts && parts.rest !== null ? parts.rest : '';
    json = JSON.stringify({
      definition: { ...definition, body: { ...definition.body, text: '' } },
      snapshot,
      folderPath: raw.folderPath,
      omittedBody: { length: text.length, saved: bodyUnchanged(raw) },
    });
  } else {
    json = JSON.stringify({ definition, snapshot: raw.snapshot, folderPath: raw.folderPath });
  }
  storedText.set(raw, { rest, text, snapshot: raw.snapshot, folderPath: raw.folderPath, omit, json });
  return json;
}

// Writes the tabs; answers '' when they were kept whole, 'bodies' when only the bodies did
// not fit (they were left out of every tab), 'failed' when nothing could be written.
export function writeStoredTabs(workspaceId, tabs, active) {
  const write = (omitAll) => {
    const parts = tabs.map((t) => tabText(t, omitAll));
    window.localStorage.setItem(tabsKey(workspaceId), `{"tabs":[${parts.join(',')}],"active":${JSON.stringify(active)}}`);
  };
  try {
    write(false);
    return '';
  } catch {
    // storage full: the bodies are what takes the room
  }
  try {
    write(true);
    return 'bodies';
  } catch {
    return 'failed';
  }
}

// How a body's length reads in a notice.
export function lengthText(length) {
  if (length >= 1024 * 1024) return `${(length / (1024 * 1024)).toFixed(1).replace('.', ',')} МиБ`;
  return `${Math.max(1, Math.round(length / 1024))} КиБ`;
}
