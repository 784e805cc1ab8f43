// The endpoint list of one mock server: the search, the folder tree as rows, and which drops
// the tree accepts.
import { methodLabel } from '../../stores/mocksTree.js';
import { folderSet, inFolder, lastSegment, parentOf } from '../../stores/mockServerModel.js';

const ru = (a, b) => a.localeCompare(b, 'ru', { sensitivity: 'base' });

export function filterEndpoints(endpoints, search) {
  const needle = search.trim().toLowerCase();
  if (needle === '') return endpoints;
  return endpoints.filter((e) =>
    `${e.name} ${methodLabel(e.method)} ${e.path} ${e.folder}`.toLowerCase().includes(needle),
  );
}

// Rows of the tree, depth first: at each level the folders by name, then the endpoints by
// name; the endpoints below a collapsed folder are left out.
export function treeRows(server, collapsed = new Set()) {
  const folders = folderSet(server);
  const childFolders = (parent) =>
    folders.filter((f) => parentOf(f) === parent).sort((a, b) => ru(lastSegment(a), lastSegment(b)));
  const endpointsIn = (folder) =>
    server.endpoints.filter((e) => e.folder === folder).sort((a, b) => ru(a.name, b.name));
  const rows = [];
  const walk = (parent, depth) => {
    for (const f of childFolders(parent)) {
      const inside = server.endpoints.filter((e) => inFolder(e.folder, f));
      rows.push({
        kind: 'folder',
        key: `folder:${f}`,
        folder: f,
        label: lastSegment(f),
        depth,
        count: inside.length,
        anyEnabled: inside.some((e) => e.enabled),
        subfolders: folders.filter((g) => g !== f && inFolder(g, f)).length,
        open: !collapsed.has(f),
      });
      if (!collapsed.has(f)) walk(f, depth + 1);
    }
    for (const e of endpointsIn(parent)) {
      rows.push({ kind: 'endpoint', key: `endpoint:${e.id}`, endpoint: e, depth });
    }
  };
  walk('', 0);
  return rows;
}

// Where a dragged folder may go: never into itself or below itself, and not where it is.
export const canMoveFolder = (folder, target) =>
  !inFolder(target, folder) && parentOf(folder) !== target;
