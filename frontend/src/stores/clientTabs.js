// Editor tabs of the API client: what a tab holds, when it counts as changed, how folder
// renames and deletions carry over to it, and its copy in browser storage.
export const TABS_KEY = 'vantrell.client.tabs';
export const RESPONSE_FRACTION_KEY = 'vantrell.client.response-fraction';
export const CANCELLED_TEXT = 'Запрос отменён';

export const tabsKey = (workspaceId) => `${TABS_KEY}.${workspaceId}`;
export const folderNodeId = (path) => `folder:${path}`;
export const snapshotOf = (definition) => JSON.stringify(definition);

// A tab is changed when its definition differs from the text it was saved or loaded as; an
// unsaved request has the snapshot "" and so always counts as changed.
export const isDirty = (tab) => snapshotOf(tab.definition) !== tab.snapshot;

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

// The stored tabs of a workspace, or null when there are none that can be read.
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
      tabs.push(
        makeTab(definition, {
          snapshot: typeof t.snapshot === 'string' ? t.snapshot : '',
          folderPath: typeof t.folderPath === 'string' ? t.folderPath : null,
        }),
      );
    }
    return { tabs, active: typeof data.active === 'string' ? data.active : '' };
  } catch {
    return null;
  }
}

export function writeStoredTabs(workspaceId, tabs, active) {
  try {
    const data = {
      tabs: tabs.map((t) => ({
        definition: t.definition,
        snapshot: t.snapshot,
        folderPath: t.folderPath,
      })),
      active,
    };
    window.localStorage.setItem(tabsKey(workspaceId), JSON.stringify(data));
  } catch {
    // storage full or unavailable: the tabs still live for this page
  }
}
