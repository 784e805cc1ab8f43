// Walking the monitors tree: folder node identifiers, the folders above a path, the rows of
// the list, and what lies below a folder.
export const folderId = (path) => `folder:${path}`;

// A folder path and the folders above it: "a/b" -> ["a", "a/b"]; the root gives none.
export function folderChain(path) {
  if (!path) return [];
  const parts = path.split('/');
  return parts.map((_, i) => parts.slice(0, i + 1).join('/'));
}

// Whether `path` is `folder` or lies inside it; every path lies inside the root "".
export const inFolder = (path, folder) =>
  folder === '' || path === folder || path.startsWith(`${folder}/`);

// `path` with its leading `from` replaced by `to`, when it lies inside `from`.
export const movedPath = (path, from, to) =>
  path === from ? to : path.startsWith(`${from}/`) ? to + path.slice(from.length) : path;

export function findNode(nodes, id) {
  for (const n of nodes) {
    if (n.id === id) return n;
    if (n.kind === 'folder') {
      const inner = findNode(n.children, id);
      if (inner) return inner;
    }
  }
  return null;
}

export function hasMonitor(nodes, id) {
  const n = findNode(nodes, id);
  return n !== null && n.kind === 'monitor';
}

export function monitorsBelow(node, out = []) {
  for (const c of node.children) {
    if (c.kind === 'folder') monitorsBelow(c, out);
    else out.push(c);
  }
  return out;
}

const parentOf = (path) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');

// What a drop of a dragged value ("folder:" + path or "monitor:" + identifier) onto the folder
// `target` ("" for the root) does: {move: id, to} or {moveFolder: path, to}, or null when it
// changes nothing or would put a folder into itself.
export function dropAction(value, target, nodes) {
  if (value.startsWith('folder:')) {
    const path = value.slice(7);
    if (path === '' || (target !== '' && inFolder(target, path)) || parentOf(path) === target) return null;
    return { moveFolder: path, to: target };
  }
  if (value.startsWith('monitor:')) {
    const id = value.slice(8);
    const node = findNode(nodes, id);
    if (!node || node.kind !== 'monitor' || node.path === target) return null;
    return { move: id, to: target };
  }
  return null;
}
