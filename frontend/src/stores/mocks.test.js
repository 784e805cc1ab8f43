import { beforeEach, describe, expect, it } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { flushPromises } from '@vue/test-utils';
import { createFakeTransport } from '../bridge/fake.js';
import { useTransport } from '../bridge/index.js';
import { mockRecord } from '../clients/mocks.js';
import { useMocksStore, VIEW_KEY } from './mocks.js';
import { buildMocksTree, filterMocks, groupDeleteText, visibleRows } from './mocksTree.js';
import { createdNotice, mockActions } from '../pages/mocks/mockActions.js';

const rule = (id, over = {}) =>
  mockRecord({
    id,
    name: id,
    enabled: true,
    method: '',
    host: '',
    path: '/',
    status: 200,
    headers: [{ name: 'Content-Type', value: 'application/json' }],
    body: { mode: 'text', text: '{}' },
    ...over,
  });

function backend(items, handlers = {}) {
  const fake = createFakeTransport({
    'MocksService.List': () => items,
    'MocksService.New': () => rule('new', { name: 'Новый мок' }),
    // `items` is the disk: saves and switches land in it
    'MocksService.Save': (m) => {
      const saved = { ...m, id: m.id || 'saved' };
      const at = items.findIndex((x) => x.id === saved.id);
      if (at < 0) items.push(saved);
      else items[at] = saved;
      return saved;
    },
    'MocksService.SetEnabled': (id, on) => {
      const at = items.findIndex((m) => m.id === id);
      items[at] = { ...items[at], enabled: on };
      return items[at];
    },
    'MocksService.BodyPreview': () => 'data:image/png;base64,AA==',
    ...handlers,
  });
  useTransport(fake);
  return fake;
}

async function loaded(items, handlers) {
  const fake = backend(items, handlers);
  const store = useMocksStore();
  store.attach('ws1');
  await store.load();
  return { fake, store };
}

beforeEach(() => {
  setActivePinia(createPinia());
  localStorage.clear();
});

describe('mock records', () => {
  it.each([
    ['file mode kept', { body: { mode: 'file', fileName: 'a.body.pdf' } }, 'file', []],
    ['an unknown mode is text', { body: { mode: 'blob' } }, 'text', []],
    ['no body at all is text', { body: null }, 'text', []],
    ['missing headers become a list', { headers: null }, 'text', []],
    [
      'headers copied in order',
      { headers: [{ name: 'B', value: '2' }, { name: 'A' }] },
      'text',
      [{ name: 'B', value: '2' }, { name: 'A', value: '' }],
    ],
  ])('%s', (_, raw, mode, headers) => {
    const m = mockRecord({ id: 'x', ...raw });
    expect(m.body.mode).toBe(mode);
    expect(m.headers).toEqual(headers);
    expect(m.body.source).toBe('');
  });
});

describe('mocks store', () => {
  it('is dirty only against the loaded text; a saved switch does not make it dirty', async () => {
    const { fake, store } = await loaded([rule('a'), rule('b')]);
    store.select('a');
    expect(store.dirty).toBe(false);
    store.update({ name: 'a2' });
    expect(store.dirty).toBe(true);
    store.update({ name: 'a' });
    expect(store.dirty).toBe(false);
    await store.toggle('a', false);
    expect(store.draft.enabled).toBe(false);
    expect(store.dirty).toBe(false);
    // another edit survives a switch
    store.update({ path: '/x' });
    await store.toggle('a', true);
    expect([store.draft.path, store.draft.enabled, store.dirty]).toEqual(['/x', true, true]);
    expect(store.items.find((m) => m.id === 'a').path).toBe('/');
    expect(fake.callsOf('MocksService.SetEnabled').map((c) => c.args)).toEqual([['a', false], ['a', true]]);
  });

  it('a new rule is dirty; deleting it before a save makes no call', async () => {
    const { fake, store } = await loaded([]);
    await store.create();
    expect([store.isNew, store.dirty, store.draft.name]).toEqual([true, true, 'Новый мок']);
    await store.remove('new');
    expect(store.draft).toBeNull();
    expect(fake.callsOf('MocksService.Delete')).toHaveLength(0);
  });

  it('save joins the list in Russian name order and saves also with nothing changed', async () => {
    const { fake, store } = await loaded([rule('b', { name: 'Яблоко' }), rule('a', { name: 'апельсин' })]);
    await store.create();
    store.update({ name: 'Банан' });
    expect(await store.save()).toBe(true);
    expect(store.items.map((m) => m.name)).toEqual(['апельсин', 'Банан', 'Яблоко']);
    expect([store.isNew, store.dirty]).toEqual([false, false]);
    expect(await store.save()).toBe(true);
    expect(fake.callsOf('MocksService.Save')).toHaveLength(2);
  });

  it.each([
    ['announced by a reload', true],
    ['found by the save itself', false],
  ])('a rule changed on disk under unsaved edits, %s, is never saved over without a choice', async (_, reload) => {
    const items = [rule('a', { path: '/base' })];
    const { fake, store } = await loaded(items);
    store.select('a');
    store.update({ path: '/mine' });
    items[0] = rule('a', { path: '/theirs' });
    if (reload) {
      await store.load();
      expect([store.conflict, store.draft.path]).toEqual(['changed', '/mine']);
    }
    expect(await store.save()).toBe(false);
    expect(store.conflict).toBe('changed');
    expect(fake.callsOf('MocksService.Save')).toHaveLength(0);
    // keeping mine writes it over the file; the next save needs no choice
    store.keepMine();
    expect(await store.save()).toBe(true);
    expect(items[0].path).toBe('/mine');
    store.update({ path: '/again' });
    expect(await store.save()).toBe(true);
    expect([store.conflict, items[0].path]).toEqual([null, '/again']);
    // taking the file's version drops the edits
    store.update({ path: '/lost' });
    items[0] = rule('a', { path: '/checkout' });
    expect(await store.save()).toBe(false);
    store.takeFile();
    expect([store.conflict, store.draft.path, store.dirty]).toEqual([null, '/checkout', false]);
  });

  it.each([
    ['unchanged', false],
    ['changed by a checkout', true],
  ])('a kept draft back after the page was loaded again, its file %s, is saved only past the file check', async (_, changed) => {
    const items = [rule('a', { path: '/base' })];
    const before = await loaded(items);
    before.store.select('a');
    before.store.update({ path: '/mine' });
    await flushPromises();
    // the page loaded again: new stores over the same browser storage
    setActivePinia(createPinia());
    if (changed) items[0] = rule('a', { path: '/theirs' });
    const { fake, store } = await loaded(items);
    expect([store.draft?.path, store.dirty, store.conflict]).toEqual(['/mine', true, changed ? 'changed' : null]);
    expect(await store.save()).toBe(!changed);
    expect(fake.callsOf('MocksService.Save')).toHaveLength(changed ? 0 : 1);
    expect(items[0].path).toBe(changed ? '/theirs' : '/mine');
  });

  it('edits made while the save is on its way stay and keep the rule changed', async () => {
    const items = [rule('a')];
    let release;
    const { fake, store } = await loaded(items);
    const write = fake.handlers['MocksService.Save'];
    fake.handlers['MocksService.Save'] = (m) => new Promise((r) => (release = () => r(write(m))));
    store.select('a');
    store.update({ path: '/first' });
    const saving = store.save();
    for (let i = 0; i < 100 && !release; i++) await flushPromises();
    store.update({ status: 500 });
    release();
    expect(await saving).toBe(true);
    expect([store.draft.path, store.draft.status, store.dirty, store.conflict]).toEqual(['/first', 500, true, null]);
    fake.handlers['MocksService.Save'] = write;
    expect(await store.save()).toBe(true);
    expect([items[0].status, store.dirty]).toEqual([500, false]);
  });

  it('a rule whose file is gone under unsaved edits can be saved again or closed', async () => {
    const items = [rule('a'), rule('b')];
    const { fake, store } = await loaded(items);
    store.select('a');
    store.update({ path: '/mine' });
    items.splice(0, 1);
    await store.load();
    expect(store.conflict).toBe('deleted');
    expect(await store.save()).toBe(false);
    store.keepMine();
    expect(await store.save()).toBe(true);
    expect(fake.callsOf('MocksService.Save')).toHaveLength(1);
    expect(items.map((m) => m.id)).toEqual(['b', 'a']);
    store.update({ path: '/later' });
    items.splice(1, 1);
    await store.load();
    store.takeFile();
    expect(store.draft).toBeNull();
  });

  it('a failed save keeps the edits and shows the error', async () => {
    const { store } = await loaded([rule('a')], {
      'MocksService.Save': () => {
        throw new Error('путь должен начинаться с «/»');
      },
    });
    store.select('a');
    store.update({ path: 'x' });
    expect(await store.save()).toBe(false);
    expect([store.error, store.draft.path, store.dirty]).toEqual(['путь должен начинаться с «/»', 'x', true]);
  });

  it('load refreshes a saved unchanged rule, closes a gone one and keeps unsaved edits', async () => {
    const items = [rule('a'), rule('b')];
    const { store } = await loaded(items);
    store.select('a');
    items[0] = rule('a', { status: 404 });
    await store.load();
    expect(store.draft.status).toBe(404);
    items.splice(0, 1);
    await store.load();
    expect(store.draft).toBeNull();
    store.select('b');
    store.update({ name: 'правка' });
    items.length = 0;
    await store.load();
    expect(store.draft.name).toBe('правка');
  });

  it("a chosen file's media type replaces the saved rule's, or is added without one, and clears the preview", async () => {
    const file = { path: 'grant-1', name: 'report.pdf', size: 9, contentType: 'application/pdf' };
    const { store } = await loaded(
      [rule('json'), rule('bare', { headers: [{ name: 'X-A', value: '1' }] }), rule('empty', { headers: [{ name: 'content-type', value: '' }] })],
      { 'SystemService.ChooseBodyFile': () => file },
    );
    const headersAfter = async (id) => {
      store.select(id);
      await store.chooseBodyFile();
      return store.draft.headers.map((h) => `${h.name}: ${h.value}`);
    };
    expect(await headersAfter('json')).toEqual(['Content-Type: application/pdf']);
    expect(await headersAfter('bare')).toEqual(['X-A: 1', 'Content-Type: application/pdf']);
    expect(await headersAfter('empty')).toEqual(['Content-Type: application/pdf']);
    expect(store.draft.body).toMatchObject({ mode: 'file', source: 'grant-1', fileName: 'report.pdf', size: 9, missing: false });
    expect(store.preview).toBe('');
    // a type typed in this edit of a saved rule stays
    store.select('json');
    store.update({ headers: [{ name: 'Content-Type', value: 'text/csv' }] });
    await store.chooseBodyFile();
    expect(store.draft.headers).toEqual([{ name: 'Content-Type', value: 'text/csv' }]);
  });

  it("a new rule's starting Content-Type gives way to a chosen file's type; the user's own does not", async () => {
    const image = { path: 'grant-2', name: 'cat.png', size: 3, contentType: 'image/png' };
    const { store } = await loaded([], {
      'MocksService.New': () => rule('fresh'),
      'SystemService.ChooseBodyFile': () => image,
    });
    await store.create();
    await store.chooseBodyFile();
    expect(store.draft.headers).toEqual([{ name: 'Content-Type', value: 'image/png' }]);

    await store.create();
    store.update({ headers: [{ name: 'Content-Type', value: 'text/plain' }] });
    await store.chooseBodyFile();
    expect(store.draft.headers).toEqual([{ name: 'Content-Type', value: 'text/plain' }]);
  });

  it('asks the image preview only for a saved image body file without a new choice', async () => {
    const image = (id, over = {}) =>
      rule(id, { body: { mode: 'file', fileName: `${id}.body.png`, contentType: 'image/png', ...over } });
    const { fake, store } = await loaded([image('png'), image('pdf', { contentType: 'application/pdf' }), rule('text')]);
    for (const id of ['pdf', 'text', 'png']) store.select(id);
    await flushPromises();
    expect(fake.callsOf('MocksService.BodyPreview').map((c) => c.args[0])).toEqual(['png']);
    expect(store.preview).toBe('data:image/png;base64,AA==');
  });

  it('group actions reload after a failure; the edited rule follows a group switch', async () => {
    let fail = false;
    const { fake, store } = await loaded([rule('a'), rule('b')], {
      'MocksService.SetEnabledMany': (ids, on) => {
        if (fail) throw new Error('нет доступа');
        return ids.map((id) => rule(id, { enabled: on }));
      },
      'MocksService.DeleteMany': (ids) => ids.slice(0, 1),
    });
    store.select('a');
    await store.setGroupEnabled('host:', ['a', 'b'], false);
    expect([store.draft.enabled, store.dirty, store.switching]).toEqual([false, false, null]);
    fail = true;
    const lists = fake.callsOf('MocksService.List').length;
    await store.setGroupEnabled('host:', ['a'], true);
    expect(store.error).toBe('нет доступа');
    expect(fake.callsOf('MocksService.List').length).toBe(lists + 1);
    await store.removeMany(['a', 'b']);
    expect(store.items.map((m) => m.id)).toEqual(['b']);
    expect(store.draft).toBeNull();
  });

  it('a list for the previous workspace is dropped; attaching another drops everything', async () => {
    backend([rule('old')]);
    const store = useMocksStore();
    store.attach('ws1');
    await store.load();
    store.select('old');
    store.update({ name: 'правка' });
    const pending = store.load();
    store.attach('ws2');
    await pending;
    expect([store.items, store.draft, store.error]).toEqual([[], null, null]);
  });

  it('the view is stored as "tree" or "list"; anything else reads as list', () => {
    localStorage.setItem(VIEW_KEY, 'grid');
    expect(useMocksStore().view).toBe('list');
    useMocksStore().setView('tree');
    expect(localStorage.getItem(VIEW_KEY)).toBe('tree');
    setActivePinia(createPinia());
    expect(useMocksStore().view).toBe('tree');
  });
});

describe('mocks list', () => {
  it.each([
    ['a copy made', 'copy'],
    ['a rule deleted', 'delete'],
  ])('a reload asked for before %s and answered after it does not undo it', async (what, kind) => {
    const a = rule('a', { name: 'Альфа' });
    const b = rule('b', { name: 'Бета' });
    const { fake, store } = await loaded([a, b], {
      'MocksService.Duplicate': () => rule('a2', { name: 'Альфа (копия)' }),
      'MocksService.Delete': () => null,
    });
    store.select('a');
    // The reload a file change asks for, answered with the folder as it was before our write.
    let answer;
    fake.handlers['MocksService.List'] = () => new Promise((r) => (answer = r));
    const reload = store.load();
    await flushPromises();
    if (kind === 'copy') await store.duplicate('a');
    else await store.remove('b');
    answer([a, b]);
    await reload;
    if (kind === 'copy') {
      expect(store.selectedId).toBe('a2');
      expect(store.items.map((m) => m.id)).toEqual(['a', 'a2', 'b']);
    } else {
      expect(store.selectedId).toBe('a');
      expect(store.items.map((m) => m.id)).toEqual(['a']);
    }
    // the next reload, asked for after the write, is taken as it comes
    fake.handlers['MocksService.List'] = () => [a];
    await store.load();
    expect(store.items.map((m) => m.id)).toEqual(['a']);
  });

  const items = [
    rule('1', { name: 'Пользователь', host: 'api.test', path: '/api/users/42', method: 'GET' }),
    rule('2', { name: 'Любые', host: '', path: '/api/users/42' }),
    rule('3', { name: 'Заказы', host: 'API.test', path: '/api/orders', method: 'POST' }),
    rule('4', { name: 'Бета', host: 'api.test', path: '/api', method: 'DELETE' }),
    rule('5', { name: 'Альфа', host: 'api.test', path: '/api', method: 'DELETE' }),
    rule('6', { name: 'Корень', host: 'beta.test', path: '/' }),
  ];

  it.each([
    ['', ['1', '2', '3', '4', '5', '6']],
    ['  ANY ', ['2', '6']],
    ['api.TEST', ['1', '3', '4', '5']],
    ['заказ', ['3']],
    ['/users/42', ['1', '2']],
    ['нет такого', []],
  ])('the search %j', (search, ids) => {
    expect(filterMocks(items, search).map((m) => m.id)).toEqual(ids);
  });

  it('the search follows a rule replaced by its saved record', () => {
    expect(filterMocks(items, 'заказ').map((m) => m.id)).toEqual(['3']);
    const renamed = [...items.slice(0, 2), rule('3', { name: 'Счета', host: 'api.test', path: '/api/bills' }), ...items.slice(3)];
    expect(filterMocks(renamed, 'заказ')).toEqual([]);
    expect(filterMocks(renamed, 'счета').map((m) => m.id)).toEqual(['3']);
  });

  it('builds the tree: hosts by lower case, "Любой узел" last, folders first, rules by method then name', () => {
    const tree = buildMocksTree(items);
    expect(tree.map((n) => [n.id, n.label])).toEqual([
      ['host:api.test', 'api.test'],
      ['host:beta.test', 'beta.test'],
      ['host:', 'Любой узел'],
    ]);
    const api = tree[0].children[0];
    expect(api.children.map((n) => n.id)).toEqual([
      'host:api.test/api/orders',
      'host:api.test/api/users',
      'mock:5',
      'mock:4',
    ]);
    expect(tree[0].ids.sort()).toEqual(['1', '3', '4', '5']);
    expect(tree[1].children.map((n) => n.id)).toEqual(['mock:6']);
    const rows = visibleRows(tree, new Set(), false).map((r) => `${r.depth}:${r.node.id}`);
    expect(rows.slice(-5)).toEqual(['0:host:', '1:host:/api', '2:host:/api/users', '3:host:/api/users/42', '4:mock:2']);
  });

  it('a collapsed folder hides its children unless a search runs', () => {
    const tree = buildMocksTree(items);
    const shut = new Set(['host:api.test', 'host:']);
    expect(visibleRows(tree, shut, false).map((r) => r.node.id)).toEqual([
      'host:api.test',
      'host:beta.test',
      'mock:6',
      'host:',
    ]);
    expect(visibleRows(tree, shut, true)).toHaveLength(visibleRows(tree, new Set(), false).length);
  });

  it.each([
    [1, false, '1 мок'],
    [2, false, '2 мока'],
    [5, false, '5 моков'],
    [11, false, '11 моков'],
    [21, true, '21 мок, подходящих под поиск'],
    [24, false, '24 мока'],
  ])('the group delete text for %i', (count, searching, middle) => {
    expect(groupDeleteText('api.test', count, searching)).toBe(
      `Будут удалены все моки внутри api.test: ${middle}. Их файлы и тела ответов удалятся из папки пространства.`,
    );
  });
});

describe('traffic-page actions', () => {
  it.each([
    [1, 0, 'Создано 1 мок. Новые моки выключены — включите нужные в разделе «Моки».'],
    [3, 1, 'Создано 3 мока, 1 запрос уже имел мок и пропущен. Новые моки выключены — включите нужные в разделе «Моки».'],
    [0, 5, 'Создано 0 моков, 5 запросов уже имели мок и пропущены. Новые моки выключены — включите нужные в разделе «Моки».'],
  ])('created %i, skipped %i', (created, skipped, text) => {
    expect(createdNotice(created, skipped)).toBe(text);
  });

  it('makeMock opens the page or answers the failure; openMock selects the listed rule', async () => {
    let fail = true;
    backend([rule('a', { name: 'Ответ' })], {
      'MocksService.FromExchange': () => {
        if (fail) throw new Error('обмен не найден');
        return { mock: rule('m', { enabled: false }), warnings: null };
      },
    });
    const pushed = [];
    const store = useMocksStore();
    store.attach('ws1');
    const actions = mockActions({ push: (to) => pushed.push(to.name) }, store);
    expect(await actions.makeMock({ id: 'x1' })).toEqual({ tone: 'danger', text: 'Не удалось создать мок из этого обмена' });
    expect(pushed).toEqual([]);
    fail = false;
    expect(await actions.makeMock({ id: 'x1' })).toBeNull();
    expect([store.selectedId, store.fromTraffic, store.warnings, store.error]).toEqual(['m', true, [], null]);
    expect(await actions.openMock({ id: 'a', name: 'Ответ' })).toBeNull();
    expect([store.selectedId, store.fromTraffic]).toEqual(['a', false]);
    expect(pushed).toEqual(['mocks', 'mocks']);
  });

  it('mocksFromNodes sends host, method and path of each node and lets a failure through', async () => {
    const fake = backend([], {
      'MocksService.FromSelection': (refs) => ({ mocks: refs.map((r, i) => rule(`n${i}`)), skipped: 1, warnings: ['w'] }),
    });
    const store = useMocksStore();
    store.attach('ws1');
    const actions = mockActions({ push: () => {} }, store);
    const node = { id: 'x', kind: 'method', host: 'api.test', path: '/a', method: 'GET', label: 'GET', count: 3 };
    const notice = await actions.mocksFromNodes([node]);
    expect(fake.callsOf('MocksService.FromSelection')[0].args[0]).toEqual([{ host: 'api.test', method: 'GET', path: '/a' }]);
    expect(notice.text).toMatch(/^Создано 1 мок, 1 запрос уже имел мок и пропущен\./);
    expect(notice.link.label).toBe('Открыть моки');
    expect(store.warnings).toEqual(['w']);
    fake.handlers['MocksService.FromSelection'] = () => {
      throw new Error('рабочее пространство не открыто');
    };
    await expect(actions.mocksFromNodes([node])).rejects.toThrow('рабочее пространство не открыто');
  });
});
