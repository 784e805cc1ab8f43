import { afterEach, describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import { buildTree, markState, markedNodes, methodNodes, toggleMarks, treeBuilder } from './endpointTree.js';
import { registerAreaActions, runAreaAction, hasAreaAction } from '../shared/areaActions.js';
import EndpointTree from '../pages/traffic/EndpointTree.vue';

const endpoints = [
  { host: 'api.test', method: 'GET', path: '/v1/items', count: 3, failures: 0 },
  { host: 'api.test', method: 'POST', path: '/v1/items', count: 1, failures: 0 },
  { host: 'api.test', method: 'GET', path: '/v1/users', count: 1, failures: 1 },
  { host: 'cdn.test', method: 'GET', path: '/a.png', count: 1, failures: 0 },
];
const find = (tree, id) => {
  const all = [];
  const walk = (ns) => ns.forEach((n) => (all.push(n), walk(n.children)));
  walk(tree);
  return all.find((n) => n.id === id);
};

describe('tree building', () => {
  it('a tree built from its rows in parts is the tree built from all of them at once', () => {
    const rows = [];
    for (let i = 0; i < 50; i++) {
      rows.push({ host: `h${i % 3}.test`, method: i % 2 ? 'POST' : 'GET', path: `/a/${i % 7}/b${i}?q=${i}`, count: i, failures: i % 2 });
      rows.push({ host: `h${i % 3}.test`, method: 'GET', path: `/a/${i % 7}`, count: 1, failures: 0 });
    }
    const whole = buildTree(rows);
    for (const slice of [1, 7, 33, rows.length]) {
      const b = treeBuilder();
      for (let i = 0; i < rows.length; i += slice) b.add(rows, i, Math.min(rows.length, i + slice));
      expect(b.finish()).toEqual(whole);
    }
  });
});

describe('tree selection mode', () => {
  const tree = buildTree(endpoints);
  const api = find(tree, 'api.test');
  const items = find(tree, 'api.test/v1/items');

  it('a branch marks its method nodes, half-ticks on some, and unmarks when all are marked', () => {
    expect(methodNodes(api).map((m) => m.id)).toEqual([
      'api.test/v1/items#GET',
      'api.test/v1/items#POST',
      'api.test/v1/users#GET',
    ]);
    let marked = toggleMarks(items, new Set());
    expect([markState(items, marked), markState(api, marked)]).toEqual(['all', 'some']);
    marked = toggleMarks(api, marked); // some -> all
    expect(markState(api, marked)).toBe('all');
    marked = toggleMarks(api, marked); // all -> none
    expect(marked.size).toBe(0);
    marked = toggleMarks(find(tree, 'api.test/v1/users#GET'), marked);
    expect(markedNodes(tree, new Set([...marked, 'gone#GET'])).map((m) => m.id)).toEqual([
      'api.test/v1/users#GET',
    ]);
  });
});

describe('actions into other areas', () => {
  const removals = [];
  afterEach(() => removals.splice(0).forEach((off) => off()));

  it('are offered only once an area registers them; a failure becomes a danger notice', async () => {
    expect(hasAreaAction('mocksFromNodes')).toBe(false);
    expect(await runAreaAction('mocksFromNodes', [])).toBe(null);
    expect(() => registerAreaActions({ nonsense: () => null })).toThrow();
    removals.push(
      registerAreaActions({
        mocksFromNodes: (nodes) => ({ tone: 'success', text: `${nodes.length}` }),
        saveBranch: () => {
          throw new Error('коллекция недоступна');
        },
      }),
    );
    expect(await runAreaAction('mocksFromNodes', [1, 2])).toEqual({ tone: 'success', text: '2' });
    expect(await runAreaAction('saveBranch', {})).toEqual({ tone: 'danger', text: 'коллекция недоступна' });
  });

  it('the tree shows selection mode and row menus only for registered actions', async () => {
    const tree = buildTree(endpoints);
    const props = { tree, expanded: new Set(['api.test', 'api.test/v1']), selectedId: '' };
    const bare = mount(EndpointTree, { props });
    expect(bare.find('[aria-label="Выбрать запросы для мок-сервера"]').exists()).toBe(false);
    expect(bare.find('[aria-label="Действия узла"]').exists()).toBe(false);
    bare.unmount();

    removals.push(registerAreaActions({ mocksFromNodes: () => null }));
    const w = mount(EndpointTree, { props });
    await w.find('[aria-label="Выбрать запросы для мок-сервера"]').trigger('click');
    expect(w.emitted('startSelecting')).toHaveLength(1);
    await w.setProps({ selecting: true, marked: new Set(['api.test/v1/items#GET']) });
    expect(w.text()).toContain('Выбрано: 1 запрос');
    const hostMark = w.find('[data-node="api.test"] input[type="checkbox"]');
    expect(hostMark.element.indeterminate).toBe(true);
    await w.find('[data-node="api.test"]').trigger('click');
    expect(w.emitted('mark')[0][0].id).toBe('api.test');
    expect(w.emitted('select')).toBeUndefined();
    expect(w.text()).not.toContain('Мок-сервер');
    await w.setProps({ selecting: false });
    await w.find('[data-node="api.test/v1"] [aria-label="Действия узла"]').trigger('click');
    const items = w.findAll('[role="menuitem"]').map((b) => b.text());
    expect(items).toEqual(['Создать моки всех запросов ветки']);
    w.unmount();
  });
});
