// The tree of hosts, path segments and methods built from the endpoint summary.
// One collator for every comparison: localeCompare with a locale sets one up per call, which
// made sorting a tree of a few thousand nodes take most of a second.
const ru = new Intl.Collator('ru', { sensitivity: 'base' }).compare;

function node(id, label, kind, host, path, method) {
  return { id, label, kind, host, path, method, count: 0, failures: 0, children: [] };
}

function child(parent, index, id, make) {
  let n = index.get(id);
  if (!n) {
    n = make();
    index.set(id, n);
    parent.push(n);
  }
  return n;
}

function sortLevel(nodes) {
  nodes.sort((a, b) => {
    const am = a.kind === 'method';
    const bm = b.kind === 'method';
    if (am !== bm) return am ? 1 : -1;
    return ru(a.label, b.label);
  });
  for (const n of nodes) sortLevel(n.children);
  return nodes;
}

export function buildTree(rows) {
  const top = [];
  const index = new Map();
  for (const row of rows) {
    const host = row.host;
    const hostNode = child(top, index, host, () =>
      node(host, host === '' ? 'без узла' : host, 'host', host, '', ''),
    );
    const chain = [hostNode];
    let path = '';
    for (const segment of row.path.split('?')[0].split('/').filter((s) => s !== '')) {
      path += `/${segment}`;
      const parent = chain[chain.length - 1];
      const p = path;
      chain.push(
        child(parent.children, index, host + p, () => node(host + p, segment, 'segment', host, p, '')),
      );
    }
    const last = chain[chain.length - 1];
    const methodId = `${host}${path}#${row.method}`;
    const m = child(last.children, index, methodId, () =>
      node(methodId, row.method, 'method', host, path, row.method),
    );
    m.count += row.count;
    m.failures += row.failures;
    for (const n of chain) {
      n.count += row.count;
      n.failures += row.failures;
    }
  }
  return sortLevel(top);
}

// The rows shown: each node, then its children when expanded; depth gives the indent.
export function visibleNodes(tree, expanded) {
  const out = [];
  const walk = (nodes, depth) => {
    for (const n of nodes) {
      out.push({ node: n, depth, indent: 8 + depth * 12 });
      if (n.children.length > 0 && expanded.has(n.id)) walk(n.children, depth + 1);
    }
  };
  walk(tree, 0);
  return out;
}

export function branchIds(tree) {
  const ids = [];
  const walk = (nodes) => {
    for (const n of nodes) {
      if (n.children.length > 0) {
        ids.push(n.id);
        walk(n.children);
      }
    }
  };
  walk(tree);
  return ids;
}

export const showsCount = (n) => n.count > 1 || n.kind === 'method';

// Selection mode marks method nodes; a branch stands for all the method nodes under it.
export function methodNodes(n) {
  if (n.kind === 'method') return [n];
  return n.children.flatMap(methodNodes);
}

// 'all', 'some' or 'none' of a node's method nodes are marked.
export function markState(n, marked) {
  const all = methodNodes(n);
  const on = all.filter((m) => marked.has(m.id)).length;
  if (on === 0) return 'none';
  return on === all.length ? 'all' : 'some';
}

// Clicking a node marks all its method nodes, unless all are marked already: then it
// unmarks them. Answers a new set.
export function toggleMarks(n, marked) {
  const next = new Set(marked);
  const all = methodNodes(n);
  if (markState(n, marked) === 'all') for (const m of all) next.delete(m.id);
  else for (const m of all) next.add(m.id);
  return next;
}

// The marked method nodes still in the tree, in tree order.
export const markedNodes = (tree, marked) =>
  tree.flatMap(methodNodes).filter((m) => marked.has(m.id));

// The items of a node's row menu, by the area action each needs.
export function nodeActions(n) {
  if (n.kind === 'method') return [['mocksFromNodes', 'Создать мок этого запроса']];
  return [
    ['noteOfNode', 'Заметка к этому узлу'],
    ['saveBranch', 'Сохранить ветку в коллекцию запросов'],
    ['mocksFromNodes', 'Создать моки всех запросов ветки'],
    ['mockServerFromBranch', 'Создать мок-сервер из ветки'],
  ];
}
