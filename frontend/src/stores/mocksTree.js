// The mocks list's search and its tree by host and path segment.
import { plural } from '../kit/plural.js';

export const ANY_HOST = 'Любой узел';
// the Russian order of localeCompare(a, b, 'ru', {sensitivity: 'base'}), with one collator
const ru = new Intl.Collator('ru', { sensitivity: 'base' }).compare;

export const methodLabel = (method) => method || 'ANY';

// The searched text of each rule record, made once: a record is replaced, never changed,
// when its rule changes, so every keystroke over thousands of rules reuses these.
const searchTexts = new WeakMap();
function searchText(m) {
  let text = searchTexts.get(m);
  if (text === undefined) {
    text = `${m.name} ${methodLabel(m.method)} ${m.host} ${m.path}`.toLowerCase();
    searchTexts.set(m, text);
  }
  return text;
}

// The rules that pass the search: it is looked for in name, method, host and path.
export function filterMocks(items, search) {
  const needle = search.trim().toLowerCase();
  if (needle === '') return items;
  return items.filter((m) => searchText(m).includes(needle));
}

function folder(id, kind, label) {
  return { id, kind, label, children: [], ids: [], enabled: 0 };
}

function order(a, b) {
  const am = a.kind === 'mock';
  const bm = b.kind === 'mock';
  if (am !== bm) return am ? 1 : -1;
  if (am) return ru(methodLabel(a.mock.method), methodLabel(b.mock.method)) || ru(a.label, b.label);
  if (a.kind === 'host') {
    const aAny = a.id === 'host:';
    const bAny = b.id === 'host:';
    if (aAny !== bAny) return aAny ? 1 : -1;
  }
  return ru(a.label, b.label);
}

function sortLevel(nodes) {
  nodes.sort(order);
  for (const n of nodes) if (n.kind !== 'mock') sortLevel(n.children);
  return nodes;
}

// Hosts on top ("Любой узел" for rules without one), a folder per path segment below, the
// rule as a leaf under its last segment. A folder knows the rule IDs inside it.
export function buildMocksTree(rules) {
  const top = [];
  const index = new Map();
  const at = (list, id, make) => {
    let n = index.get(id);
    if (!n) {
      n = make();
      index.set(id, n);
      list.push(n);
    }
    return n;
  };
  for (const rule of rules) {
    const hostId = `host:${rule.host.toLowerCase()}`;
    const chain = [at(top, hostId, () => folder(hostId, 'host', rule.host || ANY_HOST))];
    for (const segment of rule.path.split('/').filter((s) => s !== '')) {
      const parent = chain[chain.length - 1];
      const id = `${parent.id}/${segment}`;
      chain.push(at(parent.children, id, () => folder(id, 'segment', segment)));
    }
    chain[chain.length - 1].children.push({ id: `mock:${rule.id}`, kind: 'mock', label: rule.name, mock: rule });
    for (const n of chain) {
      n.ids.push(rule.id);
      if (rule.enabled) n.enabled++;
    }
  }
  return sortLevel(top);
}

// The rows to show, each with its depth: a folder's children when searching or not collapsed.
export function visibleRows(tree, collapsed, searching) {
  const out = [];
  const walk = (nodes, depth) => {
    for (const n of nodes) {
      out.push({ node: n, depth });
      if (n.kind !== 'mock' && (searching || !collapsed.has(n.id))) walk(n.children, depth + 1);
    }
  };
  walk(tree, 0);
  return out;
}

export function groupDeleteText(label, count, searching) {
  const noun = plural(count, 'мок', 'мока', 'моков');
  const filtered = searching ? ', подходящих под поиск' : '';
  return `Будут удалены все моки внутри ${label}: ${count} ${noun}${filtered}. Их файлы и тела ответов удалятся из папки пространства.`;
}
