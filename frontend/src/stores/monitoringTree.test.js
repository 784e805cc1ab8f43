import { describe, expect, it } from 'vitest';
import { dropAction, folderChain, movedPath } from './monitoringTree.js';

const monitor = (id, path) => ({ id, kind: 'monitor', name: id, path, children: [] });
const folder = (path, children = []) => ({ id: `folder:${path}`, kind: 'folder', name: path.split('/').pop(), path, children });
const tree = [
  folder('api', [folder('api/v1', [monitor('m1', 'api/v1')]), monitor('m2', 'api')]),
  folder('shop'),
  monitor('m3', ''),
];

describe('monitors tree', () => {
  it.each([
    ['folder:api', 'shop', { moveFolder: 'api', to: 'shop' }],
    ['folder:api/v1', '', { moveFolder: 'api/v1', to: '' }],
    ['folder:api', 'api', null],
    ['folder:api', 'api/v1', null],
    ['folder:api/v1', 'api', null],
    ['folder:ap', 'api', { moveFolder: 'ap', to: 'api' }],
    ['monitor:m1', 'shop', { move: 'm1', to: 'shop' }],
    ['monitor:m3', 'api/v1', { move: 'm3', to: 'api/v1' }],
    ['monitor:m3', '', null],
    ['monitor:gone', 'shop', null],
    ['text', 'shop', null],
  ])('dropping %s onto %j', (value, target, action) => {
    expect(dropAction(value, target, tree)).toEqual(action);
  });

  it('names the folders above a path and moves paths inside a folder only', () => {
    expect(folderChain('')).toEqual([]);
    expect(folderChain('a/b/c')).toEqual(['a', 'a/b', 'a/b/c']);
    expect(movedPath('api/v1', 'api', 'shop')).toBe('shop/v1');
    expect(movedPath('apis', 'api', 'shop')).toBe('apis');
  });
});
