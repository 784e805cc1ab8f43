import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { createFakeTransport } from '../bridge/fake.js';
import { useTransport } from '../bridge/index.js';
import { endpointNote, readRemembered, STORAGE_PREFIX, useNotesStore } from './notes.js';

// A notes folder in memory behind a fake NotesService, with the service's save rules.
function disk(initial = {}) {
  const files = new Map(Object.entries(initial));
  const rev = (content) => `rev-${content.length}-${[...content].reduce((h, c) => (h * 31 + c.charCodeAt(0)) >>> 0, 7)}`;
  const note = (path) => ({
    path,
    name: path.split('/').pop().slice(0, -3),
    content: files.get(path),
    revision: rev(files.get(path)),
  });
  const tree = () => {
    const root = [];
    for (const path of [...files.keys()].sort()) {
      const parts = path.split('/');
      let level = root;
      for (let i = 0; i < parts.length - 1; i++) {
        const p = parts.slice(0, i + 1).join('/');
        let folder = level.find((n) => n.kind === 'folder' && n.path === p);
        if (!folder) level.push((folder = { kind: 'folder', name: parts[i], path: p, children: [] }));
        level = folder.children;
      }
      level.push({ kind: 'note', name: parts.at(-1).slice(0, -3), path, children: null });
    }
    return root;
  };
  const handlers = {
    'NotesService.Tree': () => tree(),
    'NotesService.Read': (path) => {
      if (!files.has(path)) throw new Error('заметка не найдена');
      return note(path);
    },
    'NotesService.Probe': (path) => (files.has(path) ? note(path) : null),
    'NotesService.Create': (folder, name) => {
      const path = (folder ? `${folder}/` : '') + `${name}.md`;
      files.set(path, '');
      return note(path);
    },
    'NotesService.Ensure': (folder, name, content) => {
      const path = `${folder}/${name}.md`;
      const created = !files.has(path);
      if (created) files.set(path, content);
      return { note: note(path), created };
    },
    'NotesService.Save': (workspaceId, folder, path, content, base) => {
      if (workspaceId !== 'w1' || folder !== '/ws/one') throw new Error('заметка относится к другому рабочему пространству — оно уже закрыто');
      if (base !== '') {
        if (!files.has(path)) return { note: null, conflict: 'deleted' };
        if (rev(files.get(path)) !== base && files.get(path) !== content) return { note: null, conflict: 'changed' };
      }
      files.set(path, content);
      return { note: note(path), conflict: '' };
    },
    'NotesService.Search': () => [],
    'NotesService.Rename': (path, name) => relocate(path, [...path.split('/').slice(0, -1), `${name}.md`].join('/')),
    'NotesService.Move': (path, folder) => relocate(path, [folder, path.split('/').pop()].filter(Boolean).join('/')),
    'NotesService.Delete': (path) => void files.delete(path),
    'NotesService.RenameFolder': (path, name) => {
      const to = [...path.split('/').slice(0, -1), name].join('/');
      for (const p of [...files.keys()]) {
        if (p.startsWith(`${path}/`)) {
          files.set(to + p.slice(path.length), files.get(p));
          files.delete(p);
        }
      }
      return to;
    },
    'NotesService.DeleteFolder': (path) => {
      for (const p of [...files.keys()]) if (p.startsWith(`${path}/`)) files.delete(p);
    },
  };
  function relocate(from, to) {
    if (files.has(to) && to !== from) throw new Error('в этой папке уже есть заметка с таким именем');
    files.set(to, files.get(from));
    if (to !== from) files.delete(from);
    return note(to);
  }
  return { files, rev, handlers };
}

function setup(initial = { 'a.md': 'one' }, over = {}) {
  const d = disk(initial);
  const fake = createFakeTransport({ ...d.handlers, ...over });
  useTransport(fake);
  const store = useNotesStore();
  store.attach('w1', '/ws/one');
  const saves = () => fake.calls.filter((c) => c.name === 'NotesService.Save');
  return { d, fake, store, saves };
}

beforeEach(() => {
  setActivePinia(createPinia());
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe('notes store: autosave and save states', () => {
  it('saves 600 ms after the last edit, with the workspace and the revision read', async () => {
    const { d, store, saves } = setup();
    await store.open('a.md');
    const revision = store.current.revision;
    store.edit('one two');
    expect(store.saveState).toBe('pending');
    await vi.advanceTimersByTimeAsync(400);
    store.edit('one two three');
    await vi.advanceTimersByTimeAsync(599);
    expect(saves()).toHaveLength(0);
    expect(store.saveState).toBe('pending');
    await vi.advanceTimersByTimeAsync(1);
    expect(saves().map((c) => c.args)).toEqual([['w1', '/ws/one', 'a.md', 'one two three', revision]]);
    expect(d.files.get('a.md')).toBe('one two three');
    expect(store.saveState).toBe('saved');
    expect(store.dirty).toBe(false);
    // an edit back to what is on disk needs no save
    store.edit('x');
    store.edit('one two three');
    expect(store.saveState).toBe('saved');
  });

  it('moves pending → saving → saved, and saves again what was typed during a save', async () => {
    let release;
    const { d, store, saves } = setup();
    const save = d.handlers['NotesService.Save'];
    d.handlers['NotesService.Save'] = () => {}; // replaced below once the note is open
    await store.open('a.md');
    const fake = createFakeTransport({
      ...d.handlers,
      'NotesService.Save': (...args) => new Promise((r) => (release = () => r(save(...args)))),
    });
    useTransport(fake);
    store.edit('first');
    await vi.advanceTimersByTimeAsync(600);
    expect(store.saveState).toBe('saving');
    store.edit('first and more');
    expect(store.saveState).toBe('pending');
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.saveState).toBe('pending');
    await vi.advanceTimersByTimeAsync(600);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.saveState).toBe('saved');
    expect(fake.calls.filter((c) => c.name === 'NotesService.Save').map((c) => c.args[3])).toEqual([
      'first',
      'first and more',
    ]);
    expect(saves()).toHaveLength(0);
  });

  it.each([
    ['a conflict', (d) => d.files.set('a.md', 'theirs'), 'failed', 'changed', null],
    ['a deleted file', (d) => d.files.delete('a.md'), 'failed', 'deleted', null],
    [
      'a failed call',
      (d) => (d.handlers['NotesService.Save'] = () => Promise.reject(new Error('диск полон'))),
      'failed',
      null,
      'диск полон',
    ],
  ])('%s leaves the note failed and dirty, and another note opens as saved', async (_, spoil, state, conflict, error) => {
    const { d, store } = setup({ 'a.md': 'one', 'b.md': 'two' });
    await store.open('a.md');
    spoil(d);
    useTransport(createFakeTransport(d.handlers));
    store.edit('mine');
    await vi.advanceTimersByTimeAsync(600);
    expect([store.saveState, store.conflict, store.error, store.dirty]).toEqual([state, conflict, error, true]);
    // while a conflict shows, edits are kept but not saved, and the note does not close
    store.edit('mine, more');
    await store.closeNote();
    expect(store.current?.path).toBe('a.md');
    await store.open('b.md');
    expect([store.current.path, store.saveState, store.conflict]).toEqual(['b.md', 'saved', null]);
  });

  it('a forced save after a conflict writes over the file with an empty base revision', async () => {
    const { d, store, saves } = setup();
    await store.open('a.md');
    d.files.delete('a.md');
    store.edit('only here');
    await store.sync();
    expect(store.conflict).toBe('deleted');
    await store.resolveConflict('overwrite');
    expect(saves().at(-1).args).toEqual(['w1', '/ws/one', 'a.md', 'only here', '']);
    expect(d.files.get('a.md')).toBe('only here');
    expect([store.conflict, store.saveState]).toEqual([null, 'saved']);
  });

  it('a save after the workspace changed is refused by the back end and never lands', async () => {
    const { store } = setup();
    await store.open('a.md');
    store.edit('late');
    store.attach('w2');
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.current).toBe(null);
    expect(store.error).toBe(null);
  });

  it('a copy of the folder with the same identifier is another workspace', async () => {
    const { store, saves } = setup();
    await store.open('a.md');
    store.attach('w1', '/ws/one-copy');
    expect(store.current).toBe(null);
    await store.open('a.md');
    store.edit('copy');
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves().map((c) => c.args.slice(0, 2))).toEqual([['w1', '/ws/one-copy']]);
  });
});

describe('notes store: sync', () => {
  it.each([
    ['gone, clean', (d) => d.files.delete('a.md'), false, { open: false, conflict: null, notice: 'Заметку «a» удалили или переместили вне Vantrell.' }],
    ['gone, dirty', (d) => d.files.delete('a.md'), true, { open: true, conflict: 'deleted', notice: null }],
    ['same revision', () => {}, false, { open: true, conflict: null, notice: null, content: 'one' }],
    ['changed, clean', (d) => d.files.set('a.md', 'theirs'), false, { open: true, conflict: null, notice: null, content: 'theirs' }],
    ['changed, dirty', (d) => d.files.set('a.md', 'theirs'), true, { open: true, conflict: 'changed', notice: null, content: 'mine' }],
  ])('%s', async (_, change, dirty, want) => {
    const { d, store, saves } = setup();
    await store.open('a.md');
    if (dirty) store.edit('mine');
    change(d);
    await store.sync();
    expect(store.current !== null).toBe(want.open);
    expect(store.conflict).toBe(want.conflict);
    expect(store.notice).toBe(want.notice);
    if (want.content !== undefined) expect(store.current.content).toBe(want.content);
    // a conflict stops the autosave
    await vi.advanceTimersByTimeAsync(1000);
    if (want.conflict) expect(saves()).toHaveLength(0);
  });

  it('"reload" after "changed" takes the disk version; after "deleted" closes the note', async () => {
    const { d, store } = setup();
    await store.open('a.md');
    store.edit('mine');
    d.files.set('a.md', 'theirs');
    await store.sync();
    await store.resolveConflict('reload');
    expect([store.current.content, store.conflict, store.saveState, store.dirty]).toEqual(['theirs', null, 'saved', false]);
    store.edit('mine again');
    d.files.delete('a.md');
    await store.sync();
    await store.resolveConflict('reload');
    expect(store.current).toBe(null);
  });
});

describe('notes store: endpoint notes, search, storage and the switch hook', () => {
  it.each([
    ['api.test', '/api/orders/', 'api.test/api', 'orders', '# api.test/api/orders/\n\n'],
    ['api.test', '', 'api.test', 'Обзор', '# api.test\n\n'],
    ['127.0.0.1:8080', '/v1', '127.0.0.1:8080', 'v1', '# 127.0.0.1:8080/v1\n\n'],
  ])('the note of %s %s is %s / %s', (host, path, folder, name, content) => {
    expect(endpointNote(host, path)).toEqual({ folder, name, content });
  });

  it('opens an endpoint note in "edit" when created, unchanged in its mode when found', async () => {
    const { d, store } = setup({});
    expect(await store.openEndpointNote('api.test', '/api/orders/')).toBe(true);
    expect([store.current.path, store.mode, store.current.content]).toEqual(['api.test/api/orders.md', 'edit', '# api.test/api/orders/\n\n']);
    expect([...store.expandedFolders]).toEqual(['api.test', 'api.test/api']);
    store.setMode('read');
    d.files.set('api.test/api/orders.md', 'kept');
    expect(await store.openEndpointNote('api.test', '/api/orders/')).toBe(true);
    expect([store.mode, store.current.content]).toEqual(['read', 'kept']);
  });

  it('shows only the newest search; blank text calls nothing', async () => {
    const answers = {};
    const { store, fake } = setup({}, {
      'NotesService.Search': (q) => new Promise((r) => (answers[q] = r)),
    });
    const slow = store.search('old');
    await vi.advanceTimersByTimeAsync(0);
    const fast = store.search('new');
    await vi.advanceTimersByTimeAsync(0);
    answers.new([{ path: 'n.md', name: 'n', nameMatch: true, hits: null }]);
    await fast;
    answers.old([{ path: 'o.md', name: 'o', nameMatch: true, hits: [] }]);
    await slow;
    expect(store.searchResults.map((r) => r.path)).toEqual(['n.md']);
    expect(store.searchResults[0].hits).toEqual([]);
    expect(store.searching).toBe(false);
    await store.search('   ');
    expect(store.searchResults).toEqual([]);
    expect(fake.calls.filter((c) => c.name === 'NotesService.Search')).toHaveLength(2);
  });

  it.each([
    ['nothing stored', null, { last: null, mode: 'read', expanded: [] }],
    ['not JSON', '{oops', { last: null, mode: 'read', expanded: [] }],
    ['a list', '[1]', { last: null, mode: 'read', expanded: [] }],
    ['part of it', '{"mode":"edit"}', { last: null, mode: 'edit', expanded: [] }],
    ['bad values', '{"last":5,"mode":"write","expanded":["a",3]}', { last: null, mode: 'read', expanded: ['a'] }],
    ['all of it', '{"last":"x/y.md","mode":"edit","expanded":["x"]}', { last: 'x/y.md', mode: 'edit', expanded: ['x'] }],
  ])('storage: %s', (_, stored, want) => {
    if (stored !== null) localStorage.setItem(`${STORAGE_PREFIX}w1`, stored);
    expect(readRemembered('w1')).toEqual(want);
  });

  it('reopens the last note in its mode when it still exists, and remembers changes', async () => {
    localStorage.setItem(`${STORAGE_PREFIX}w1`, JSON.stringify({ last: 'f/b.md', mode: 'edit', expanded: ['f'] }));
    const { store } = setup({ 'a.md': '', 'f/b.md': 'two' });
    await store.initialize();
    expect([store.current?.path, store.mode]).toEqual(['f/b.md', 'edit']);
    store.toggleFolder('f');
    expect(JSON.parse(localStorage.getItem(`${STORAGE_PREFIX}w1`))).toEqual({ last: 'f/b.md', mode: 'edit', expanded: [] });
    setActivePinia(createPinia());
    localStorage.setItem(`${STORAGE_PREFIX}w1`, JSON.stringify({ last: 'gone.md', mode: 'edit' }));
    const { store: again } = setup({ 'a.md': '' });
    await again.initialize();
    expect([again.current, again.mode]).toEqual([null, 'edit']);
  });

  it.each([
    ['no note', async () => {}, null],
    ['a clean note', async (s) => s.open('a.md'), null],
    ['pending edits, saved by the hook', async (s) => { await s.open('a.md'); s.edit('new'); }, null],
    ['a conflict', async (s, d) => { await s.open('a.md'); s.edit('mine'); d.files.set('a.md', 'theirs'); await s.sync(); }, { unsaved: 'a' }],
    ['a failing save', async (s, d) => { await s.open('a.md'); d.handlers['NotesService.Save'] = () => Promise.reject(new Error('нет места')); useTransport(createFakeTransport(d.handlers)); s.edit('mine'); }, { unsaved: 'a' }],
  ])('the switch hook with %s', async (_, prepare, want) => {
    const { d, store } = setup();
    await prepare(store, d);
    expect(await store.beforeLeave()).toEqual(want);
    if (want === null && store.current) expect(d.files.get('a.md')).toBe(store.current.content);
  });
});

describe('notes store: renames, moves and deletes', () => {
  it('the open note follows a rename, a move and a rename of its folder, unsaved text saved first', async () => {
    const { d, store, saves } = setup({ 'f/a.md': 'one', 'f/g/b.md': 'two' });
    await store.initialize();
    await store.open('f/g/b.md');
    store.edit('two, edited');
    // a rename of the open note saves its pending text first
    expect(await store.rename('f/g/b.md', 'c')).toBe(true);
    expect(saves().map((c) => c.args[2])).toEqual(['f/g/b.md']);
    expect([store.current.path, store.current.name, store.dirty]).toEqual(['f/g/c.md', 'c', false]);
    expect(await store.move('f/g/c.md', 'h')).toBe(true);
    expect(store.current.path).toBe('h/c.md');
    expect(store.expandedFolders.has('h')).toBe(true);
    await store.open('f/a.md');
    expect(await store.renameFolder('f', 'F')).toBe(true);
    expect(store.current.path).toBe('F/a.md');
    expect([...store.expandedFolders].sort()).toEqual(['F', 'F/g', 'h']);
    expect(JSON.parse(localStorage.getItem(`${STORAGE_PREFIX}w1`)).last).toBe('F/a.md');
    expect([...d.files.keys()].sort()).toEqual(['F/a.md', 'h/c.md']);
  });

  it('a refused rename keeps everything and shows the reason', async () => {
    const { store } = setup({ 'a.md': '1', 'b.md': '2' });
    await store.open('a.md');
    expect(await store.rename('a.md', 'b')).toBe(false);
    expect([store.current.path, store.error]).toEqual(['a.md', 'в этой папке уже есть заметка с таким именем']);
  });

  it('deleting the open note, or its folder, closes it and clears a conflict', async () => {
    const { d, store } = setup({ 'f/a.md': 'one', 'b.md': 'two' });
    await store.open('f/a.md');
    store.edit('mine');
    d.files.set('f/a.md', 'theirs');
    await store.sync();
    expect(store.conflict).toBe('changed');
    expect(await store.removeFolder('f')).toBe(true);
    expect([store.current, store.conflict, store.saveState]).toEqual([null, null, 'saved']);
    await store.open('b.md');
    expect(await store.remove('b.md')).toBe(true);
    expect(store.current).toBe(null);
    expect([...d.files.keys()]).toEqual([]);
  });
});
