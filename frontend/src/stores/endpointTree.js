// The tree of hosts, path segments and methods built from the endpoint summary.
// One collator for every comparison: localeCompare with a locale sets one up per call, which
// made sorting a tree of a few thousand nodes take most of a second.
const ru = new Intl.Collator('ru', { sensitivity: 'base' }).compare;

function node(id, label, kind, host, path, method) {
  return { id, label, kind, host, path, method, count: 0, failures: 0, children: [] };
}

// A node while the tree is built, with its children by segment and by method; the segment
// keys are the short segment texts, so no row builds the long IDs of nodes that exist already.
const builder = (n) => ({ node: n, segments: null, methods: null });

function add(b, row) {
  b.node.count += row.count;
  b.node.failures += row.failures;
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

// The tree built from rows given in parts (`add`, as many times as wanted), then sorted
// (`finish`): a caller can build a large tree over several tasks.
export function treeBuilder() {
  const top = [];
  const hosts = new Map();
  return {
    add(rows, from = 0, to = rows.length) {
      for (let r = from; r < to; r++) {
        const row = rows[r];
        const host = row.host;
        let at = hosts.get(host);
        if (!at) {
          at = builder(node(host, host === '' ? 'без узла' : host, 'host', host, '', ''));
          hosts.set(host, at);
          top.push(at.node);
        }
        add(at, row);
        // the segments of the path before "?", empty ones skipped
        const path = row.path;
        let end = path.indexOf('?');
        if (end < 0) end = path.length;
        for (let i = 0; i < end; ) {
          let j = path.indexOf('/', i);
          if (j < 0 || j > end) j = end;
          if (j > i) {
            const segment = path.slice(i, j);
            at.segments ??= new Map();
            let next = at.segments.get(segment);
            if (!next) {
              const p = `${at.node.path}/${segment}`;
              next = builder(node(host + p, segment, 'segment', host, p, ''));
              at.segments.set(segment, next);
              at.node.children.push(next.node);
            }
            at = next;
            add(at, row);
          }
          i = j + 1;
        }
        at.methods ??= new Map();
        let m = at.methods.get(row.method);
        if (!m) {
          const p = at.node.path;
          m = node(`${host}${p}#${row.method}`, row.method, 'method', host, p, row.method);
          at.methods.set(row.method, m);
          at.node.children.push(m);
        }
        m.count += row.count;
        m.failures += row.failures;
      }
    },
    finish: () => sortLevel(top),
  };
}

export function buildTree(rows) {
  const b = treeBuilder();
  b.add(rows);
  return b.finish();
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
