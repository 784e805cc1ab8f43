// Helpers of the notes tree and search results.

// Notes dragged onto a folder carry their path under this type.
export const NOTE_DRAG_TYPE = 'application/x-vantrell-note';

// The rows shown: each node, then the children of open folders; 14 px per level plus 8.
export function visibleRows(tree, expanded) {
  const out = [];
  const walk = (nodes, depth) => {
    for (const n of nodes) {
      out.push({ node: n, depth, indent: 8 + depth * 14 });
      if (n.kind === 'folder' && expanded.has(n.path)) walk(n.children, depth + 1);
    }
  };
  walk(tree, 0);
  return out;
}

// What a folder holds at any depth: {notes, folders}.
export function folderCounts(folder) {
  let notes = 0;
  let folders = 0;
  const walk = (nodes) => {
    for (const n of nodes) {
      if (n.kind === 'folder') {
        folders++;
        walk(n.children);
      } else {
        notes++;
      }
    }
  };
  walk(folder.children ?? []);
  return { notes, folders };
}

// A text cut into pieces, {text, hit}, with every occurrence of the query marked left to
// right; a text whose lower-case form has another length is left unmarked.
export function highlight(text, query) {
  const q = String(query ?? '').trim().toLowerCase();
  const lower = text.toLowerCase();
  if (q === '' || lower.length !== text.length) return [{ text, hit: false }];
  const out = [];
  let at = 0;
  for (;;) {
    const found = lower.indexOf(q, at);
    if (found < 0) break;
    if (found > at) out.push({ text: text.slice(at, found), hit: false });
    out.push({ text: text.slice(found, found + q.length), hit: true });
    at = found + q.length;
  }
  if (at < text.length || out.length === 0) out.push({ text: text.slice(at), hit: false });
  return out;
}

// The folder part of a note path, shown as "a / b" ("" at the top).
export const folderLabel = (path) => path.split('/').slice(0, -1).join(' / ');

// The saved requests whose "METHOD name folder" holds the text, in lower case.
export function filterRequests(requests, text) {
  const q = text.trim().toLowerCase();
  if (q === '') return requests;
  return requests.filter((r) => `${r.method} ${r.name} ${r.folder}`.toLowerCase().includes(q));
}

const SAVE_STATES = { pending: 'Изменено', saving: 'Сохранение…', failed: 'Не сохранено' };
export const saveStateLabel = (state) => SAVE_STATES[state] ?? 'Сохранено';

// The shortcut prefix shown in hints: "⌘" on a Mac, "Ctrl+" elsewhere.
export const shortcutPrefix = (mac) => (mac ? '⌘' : 'Ctrl+');
