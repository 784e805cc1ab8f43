import { describe, expect, it } from 'vitest';
import { canMoveFolder, filterEndpoints, treeRows } from './endpointFolders.js';

const ep = (id, folder, over = {}) => ({ id, name: id, enabled: true, method: 'GET', path: `/${id}`, folder, ...over });
const server = {
  folders: ['пусто'],
  endpoints: [
    ep('яблоко', ''),
    ep('Банан', ''),
    ep('users', 'v1/admin', { enabled: false }),
    ep('orders', 'v1'),
    ep('any', 'Альфа', { method: '' }),
  ],
};
const shape = (rows) =>
  rows.map((r) => (r.kind === 'folder' ? `${'  '.repeat(r.depth)}[${r.label} ${r.count}]` : `${'  '.repeat(r.depth)}${r.endpoint.name}`));

describe('the endpoint tree', () => {
  it('puts folders first, each level by name, with counts at any depth', () => {
    // the Russian collation puts Cyrillic before Latin
    expect(shape(treeRows(server))).toEqual([
      '[Альфа 1]',
      '  any',
      '[пусто 0]',
      '[v1 2]',
      '  [admin 1]',
      '    users',
      '  orders',
      'Банан',
      'яблоко',
    ]);
  });

  it('hides what a collapsed folder holds and tells whether any endpoint inside is on', () => {
    const rows = treeRows(server, new Set(['v1']));
    expect(shape(rows).slice(3, 5)).toEqual(['[v1 2]', 'Банан']);
    const admin = treeRows(server).find((r) => r.folder === 'v1/admin');
    expect([admin.anyEnabled, admin.subfolders]).toEqual([false, 0]);
    expect(treeRows(server).find((r) => r.folder === 'v1').subfolders).toBe(1);
  });

  it.each([
    ['any', ['any']],
    ['V1/ADMIN', ['users']],
    ['  /orders ', ['orders']],
    ['нет такого', []],
  ])('the search %j', (search, want) => {
    expect(filterEndpoints(server.endpoints, search).map((e) => e.name)).toEqual(want);
  });

  it.each([
    ['v1', 'v1/admin', false],
    ['v1', 'v1', false],
    ['v1/admin', 'v1', false],
    ['v1/admin', '', true],
    ['v1', 'v10', true],
    ['Альфа', 'v1/admin', true],
  ])('a folder %j dropped on %j moves: %s', (folder, target, want) => {
    expect(canMoveFolder(folder, target)).toBe(want);
  });
});
