// An editor's unsaved draft kept in browser storage as it changes, per workspace, so that a
// page loaded again (its process ended, the window reloaded it) opens the editor where the
// user left it. A clean editor keeps nothing.
import { watch } from 'vue';

const PREFIX = 'vantrell.draft.';
// A draft larger than this (a big body typed in) is not kept rather than crowd the storage.
const LIMIT = 4 * 1024 * 1024;

const keyOf = (area, workspaceId) => `${PREFIX}${area}.${workspaceId}`;

// Reads the kept draft of `area` for a workspace: its record, or null.
// The record a kept draft's base text holds, null when the text does not read as one.
export function keptRecord(text) {
  try {
    const record = JSON.parse(text);
    return record && typeof record === 'object' ? record : null;
  } catch {
    return null;
  }
}

export function readKeptDraft(area, workspaceId, storage = globalThis.localStorage) {
  if (!workspaceId || !storage) return null;
  try {
    const raw = storage.getItem(keyOf(area, workspaceId));
    const saved = raw ? JSON.parse(raw) : null;
    return saved && typeof saved === 'object' ? saved : null;
  } catch {
    return null;
  }
}

// Drops the kept draft of `area` for a workspace (its editor closed).
export function dropKeptDraft(area, workspaceId, storage = globalThis.localStorage) {
  if (!workspaceId || !storage) return;
  try {
    storage.removeItem(keyOf(area, workspaceId));
  } catch {
    // nothing kept then
  }
}

// Keeps `record()` under the workspace of `workspaceId()` while `dirty()` holds, and drops
// it once the editor is clean (saved, reverted, closed) or its workspace is left.
// While `holding()` answers true (a kept draft read but not yet back in its editor), a clean
// editor leaves the stored draft alone.
export function keepDraft(area, { workspaceId, dirty, record, holding = () => false, storage = globalThis.localStorage }) {
  if (!storage) return () => {};
  const write = (id, on) => {
    if (!id) return;
    try {
      const text = on ? JSON.stringify(record()) : '';
      if (on && text.length <= LIMIT) storage.setItem(keyOf(area, id), text);
      else storage.removeItem(keyOf(area, id));
    } catch {
      // storage full or refused: the draft is simply not kept
    }
  };
  return watch(
    () => [workspaceId(), dirty(), dirty() ? record() : null],
    ([id, on], old) => {
      if (old && old[0] && old[0] !== id) write(old[0], false);
      if (!on && holding()) return;
      write(id, on);
    },
    { deep: true },
  );
}
