import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { createFakeTransport } from '../bridge/fake.js';
import { useTransport } from '../bridge/index.js';
import { useApiClientStore } from './apiClient.js';
import { requestRecord } from '../clients/client.js';
import { UPLOAD_FROM } from '../bridge/transport.js';
import { isDirty, sendErrorText, snapshotOf, STORED_BODY_LIMIT, tabsKey } from './clientTabs.js';
import { registerClientActions } from '../pages/api-client/clientActions.js';
import { runAreaAction } from '../shared/areaActions.js';

let seq = 0;
const request = (over = {}) => requestRecord({ id: `r${++seq}`, name: 'Новый запрос', method: 'GET', url: '', ...over });

function backend(handlers = {}) {
  const saved = new Map(); // id -> {request, folder}
  const fake = createFakeTransport({
    'ClientService.Tree': () => [],
    'ClientService.Environments': () => [],
    'ClientService.ActiveEnvironment': () => '',
    'ClientService.SetActiveEnvironment': () => null,
    'ClientService.History': () => [],
    'ClientService.NewRequest': (name) => request({ name: name || 'Новый запрос' }),
    // the file holds what the save answers
    'ClientService.SaveRequest': (folder, r) => {
      const prior = saved.get(r.id);
      const stored = { ...r, name: r.name.trim() };
      saved.set(r.id, { request: stored, folder: prior ? prior.folder : folder });
      return stored;
    },
    'ClientService.GetRequest': (id) => saved.get(id).request,
    'ClientService.LocateRequest': (id) => saved.get(id)?.folder ?? '',
    ...handlers,
  });
  fake.saved = saved;
  useTransport(fake);
  return fake;
}

const flush = () => new Promise((r) => setTimeout(r, 0));
// Waits, a turn at a time, until `done` holds (a few hundred turns at most).
async function until(done) {
  for (let i = 0; i < 300 && !done(); i++) await flush();
}

beforeEach(() => {
  setActivePinia(createPinia());
  window.localStorage.clear();
});

describe('api-client tabs', () => {
  it('keeps tabs per workspace and restores the active one; a workspace without tabs opens a new request', async () => {
    backend();
    const store = useApiClientStore();
    store.bind('w1');
    await store.initialize();
    expect(store.tabs.map((t) => t.definition.name)).toEqual(['Новый запрос']);
    await store.newRequest();
    const [first, second] = store.tabs;
    store.activate(first.key);
    first.definition.url = 'http://127.0.0.1/a';
    store.touch();

    store.bind('w2');
    expect(store.tabs).toEqual([]);
    await store.initialize();
    expect(store.tabs).toHaveLength(1);
    expect(store.tabs[0].key).not.toBe(first.key);

    store.bind('w1');
    await store.initialize();
    expect(store.tabs.map((t) => t.key)).toEqual([first.key, second.key]);
    expect(store.activeKey).toBe(first.key);
    expect(store.tabs[0].definition.url).toBe('http://127.0.0.1/a');
    store.flush();
    const stored = JSON.parse(window.localStorage.getItem(tabsKey('w1')));
    expect(stored.active).toBe(first.key);
    expect(Object.keys(stored.tabs[0])).toEqual(['definition', 'snapshot', 'folderPath']);
  });

  it.each([
    ['unsaved request', '', null, true],
    ['saved and unchanged', 'same', '', false],
    ['saved then edited', 'edited', 'f', true],
  ])('dirty: %s', (_, how, folder, dirty) => {
    const definition = request();
    const snapshot = how === '' ? '' : snapshotOf(definition);
    const tab = { definition: how === 'edited' ? { ...definition, url: 'x' } : definition, snapshot, folderPath: folder };
    expect(isDirty(tab)).toBe(dirty);
  });

  it('closing the active tab activates the one now at its place, else the last', async () => {
    backend();
    const store = useApiClientStore();
    store.bind('w');
    await store.initialize();
    await store.newRequest();
    await store.newRequest();
    const [a, b, c] = store.tabs.map((t) => t.key);
    store.activate(b);
    store.closeTab(b);
    expect(store.activeKey).toBe(c);
    store.closeTab(c);
    expect(store.activeKey).toBe(a);
  });
});

describe('api-client sending', () => {
  it.each([
    ['context canceled', 'Запрос отменён'],
    ['Request CANCELLED by user', 'Запрос отменён'],
    ['сервер не ответил за 30000 мс', 'сервер не ответил за 30000 мс'],
  ])('send error %s reads %s', (text, shown) => {
    expect(sendErrorText(text)).toBe(shown);
  });

  it('a cancel rejects at once as "Запрос отменён" and drops the older answer, a second send while sending is ignored, history reloads', async () => {
    let release;
    const fake = backend({ 'ClientService.Send': () => new Promise((r) => (release = r)) });
    const store = useApiClientStore();
    store.bind('w');
    await store.initialize();
    const key = store.activeKey;
    store.activeTab.response = { exchange: {}, missing: [] };
    const sending = store.send(key);
    store.send(key);
    expect(store.activeTab.sending).toBe(true);
    await flush();
    expect(fake.callsOf('ClientService.Send')).toHaveLength(1);
    const before = fake.callsOf('ClientService.History').length;
    store.cancelSend(key);
    await sending;
    expect(store.activeTab.sending).toBe(false);
    expect(store.activeTab.error).toBe('Запрос отменён');
    expect(store.activeTab.response).toBeNull();
    expect(fake.cancelled).toEqual(['ClientService.Send']);
    expect(fake.callsOf('ClientService.History').length).toBe(before + 1);
    release({});
  });

  it('a body from the upload size on goes beside the call, named by its key; a shorter one inside it', async () => {
    const fake = backend({ 'ClientService.Send': () => ({ exchange: {}, missing: [] }) });
    const store = useApiClientStore();
    store.bind('w');
    await store.initialize();
    const tab = store.activeTab;
    tab.definition.method = 'POST';
    tab.definition.body = { mode: 'text', text: 'б'.repeat(UPLOAD_FROM - 1), form: [] };
    await store.send(store.activeKey);
    const inline = fake.callsOf('ClientService.Send')[0].args[0].body;
    expect(inline.text).toHaveLength(UPLOAD_FROM - 1);
    expect(inline.upload).toBeUndefined();
    expect(fake.uploads.size).toBe(0);

    const large = 'б'.repeat(UPLOAD_FROM - 1) + '😀';
    tab.definition.body = { mode: 'text', text: large, form: [] };
    await store.send(store.activeKey);
    const named = fake.callsOf('ClientService.Send')[1].args[0].body;
    expect(named.text).toBe('');
    expect(fake.uploads.get(named.upload)).toBe(large);
    expect(store.activeTab.error).toBeNull();
  });

  it('a cancel while the body uploads stops the upload, and no call is made', async () => {
    const fake = backend({ 'ClientService.Send': () => ({ exchange: {}, missing: [] }) });
    fake.uploadGate = new Promise(() => {});
    const store = useApiClientStore();
    store.bind('w');
    await store.initialize();
    store.activeTab.definition.body = { mode: 'text', text: 'x'.repeat(UPLOAD_FROM), form: [] };
    const sending = store.send(store.activeKey);
    await flush();
    store.cancelSend(store.activeKey);
    await sending;
    expect(store.activeTab.error).toBe('Запрос отменён');
    expect(fake.cancelled).toEqual(['upload']);
    expect(fake.callsOf('ClientService.Send')).toHaveLength(0);
  });

  it('a result becomes the response with missing names; the active environment goes along', async () => {
    const fake = backend({
      'ClientService.Environments': () => [{ id: 'e1', name: 'Dev', variables: [] }],
      'ClientService.ActiveEnvironment': () => 'e1',
      'ClientService.Send': () => ({ exchange: { summary: { statusCode: 200 } }, missing: ['nope'] }),
    });
    const store = useApiClientStore();
    store.bind('w');
    await store.initialize();
    await store.send(store.activeKey);
    expect(store.activeTab.response.missing).toEqual(['nope']);
    expect(store.activeTab.response.exchange.summary.statusCode).toBe(200);
    expect(fake.callsOf('ClientService.Send')[0].args[1]).toBe('e1');
  });
});

describe('api-client folders and environments', () => {
  async function withTabs(fake, folders) {
    const store = useApiClientStore();
    store.bind('w');
    for (const folder of folders) {
      const r = request({ name: folder || 'root' });
      fake.saved.set(r.id, { request: r, folder });
      await store.openRequest(r.id);
    }
    return store;
  }

  it('renaming a folder rewrites the tabs in it and below; others keep theirs', async () => {
    const fake = backend({ 'ClientService.RenameFolder': () => 'api2' });
    const store = await withTabs(fake, ['api', 'api/v1', 'apis', '']);
    await store.renameFolder('api', 'api2');
    expect(store.tabs.map((t) => t.folderPath)).toEqual(['api2', 'api2/v1', 'apis', '']);
    expect(store.tabs.some(isDirty)).toBe(false);
  });

  it('deleting a folder makes its tabs and those below unsaved', async () => {
    const fake = backend({ 'ClientService.DeleteFolder': () => null });
    const store = await withTabs(fake, ['api', 'api/v1', 'apis']);
    await store.removeFolder('api');
    expect(store.tabs.map((t) => [t.folderPath, isDirty(t)])).toEqual([
      [null, true],
      [null, true],
      ['apis', false],
    ]);
    store.flush();
    const stored = JSON.parse(window.localStorage.getItem(tabsKey('w')));
    expect(stored.tabs[0]).toMatchObject({ snapshot: '', folderPath: null });
  });

  it.each([
    ['gone', 'e9', '', ['']],
    ['still there', 'e1', 'e1', []],
    ['none chosen', '', '', []],
  ])('a stored active environment that is %s', async (_, stored, shown, cleared) => {
    const fake = backend({
      'ClientService.Environments': () => [{ id: 'e1', name: 'Dev', variables: null }],
      'ClientService.ActiveEnvironment': () => stored,
    });
    const store = useApiClientStore();
    store.bind('w');
    await store.loadEnvironments();
    expect(store.activeEnvironment).toBe(shown);
    expect(store.environments[0].variables).toEqual([]);
    expect(fake.callsOf('ClientService.SetActiveEnvironment').map((c) => c.args[0])).toEqual(cleared);
  });

  it('a reload of the environments asked before a save and answered after it does not undo it', async () => {
    let disk = [{ id: 'e1', name: 'Dev', variables: [] }];
    let answer;
    const fake = backend({
      'ClientService.Environments': () => disk,
      'ClientService.SaveEnvironment': (e) => ((disk = [e]), e),
    });
    const store = useApiClientStore();
    store.bind('w');
    await store.loadEnvironments();
    // the reload a file notice asks for reads the folder before the save writes it
    const before = disk;
    fake.handlers['ClientService.Environments'] = () => new Promise((r) => (answer = () => r(before)));
    const reload = store.loadEnvironments();
    fake.handlers['ClientService.Environments'] = () => disk;
    await store.saveEnvironment({ id: 'e1', name: 'Stage', variables: [] });
    await until(() => answer !== undefined);
    answer();
    await reload;
    expect(store.environments.map((e) => e.name)).toEqual(['Stage']);
  });

  it('a check of an open tab that read its file before the tab was saved announces nothing', async () => {
    const fake = backend();
    const store = useApiClientStore();
    store.bind('w');
    await store.newRequest();
    const tab = store.activeTab;
    expect(await store.save(tab.key)).toBe(true);
    const id = tab.definition.id;
    tab.definition.url = 'http://127.0.0.1/first';
    // the check a file notice starts reads the file as it is, and answers after the save
    let answer;
    const get = fake.handlers['ClientService.GetRequest'];
    fake.handlers['ClientService.GetRequest'] = (x) => {
      const before = get(x);
      return new Promise((r) => (answer = () => r(before)));
    };
    store.filesChanged({ workspaceId: 'w', areas: ['collections'] });
    await until(() => answer !== undefined);
    const checkOfNotice = answer;
    fake.handlers['ClientService.GetRequest'] = get;
    expect(await store.save(tab.key)).toBe(true);
    tab.definition.url = 'http://127.0.0.1/second';
    checkOfNotice();
    await flush();
    expect(tab.conflict).toBeNull();
    expect(await store.save(tab.key)).toBe(true);
    expect(fake.saved.get(id).request.url).toBe('http://127.0.0.1/second');
  });

  it('renaming a clean open request keeps it clean; a dirty one stays dirty', async () => {
    const fake = backend();
    const store = await withTabs(fake, ['a', 'b']);
    store.tabs[1].definition.url = 'edited';
    await store.renameRequest(store.tabs[0].key, 'Новое');
    await store.renameRequest(store.tabs[1].key, 'Другое');
    expect(store.tabs.map((t) => [t.definition.name, isDirty(t)])).toEqual([
      ['Новое', false],
      ['Другое', true],
    ]);
  });

  it('saving takes the saved form; an edit made while the save runs stays and keeps the tab changed', async () => {
    let release;
    const fake = backend();
    const saveNow = fake.handlers['ClientService.SaveRequest'];
    const store = useApiClientStore();
    store.bind('w');
    await store.newRequest();
    const tab = store.activeTab;
    tab.definition.name = '  Профиль  ';
    expect(await store.save(tab.key)).toBe(true);
    expect([tab.definition.name, tab.folderPath, isDirty(tab)]).toEqual(['Профиль', '', false]);

    fake.handlers['ClientService.SaveRequest'] = (...args) => new Promise((r) => (release = () => r(saveNow(...args))));
    tab.definition.url = 'http://127.0.0.1/a';
    const saving = store.save(tab.key);
    await until(() => release !== undefined);
    tab.definition.url = 'http://127.0.0.1/ab';
    release();
    expect(await saving).toBe(true);
    expect(tab.definition.url).toBe('http://127.0.0.1/ab');
    expect(isDirty(tab)).toBe(true);
  });

  it('a saved tab whose file changed under unsaved edits waits for a choice before saving', async () => {
    const fake = backend();
    const store = useApiClientStore();
    store.bind('w');
    await store.newRequest();
    const tab = store.activeTab;
    expect(await store.save(tab.key)).toBe(true);
    const id = tab.definition.id;
    tab.definition.url = 'http://127.0.0.1/mine';
    // a checkout rewrites the file
    fake.saved.get(id).request = { ...fake.saved.get(id).request, url: 'http://127.0.0.1/theirs' };
    const saves = () => fake.calls.filter((c) => c.name === 'ClientService.SaveRequest').length;
    const before = saves();
    expect(await store.save(tab.key)).toBe(false);
    expect([tab.conflict, saves()]).toEqual(['changed', before]);
    store.keepMine(tab.key);
    expect(await store.save(tab.key)).toBe(true);
    expect(fake.saved.get(id).request.url).toBe('http://127.0.0.1/mine');
    // the notice of a change finds it too; taking the file's version drops the edit
    tab.definition.url = 'http://127.0.0.1/lost';
    fake.saved.get(id).request = { ...fake.saved.get(id).request, url: 'http://127.0.0.1/checkout' };
    store.filesChanged({ workspaceId: 'w', areas: ['collections'] });
    await until(() => tab.conflict === 'changed');
    store.takeFile(tab.key);
    expect([tab.conflict, tab.definition.url, isDirty(tab)]).toEqual([null, 'http://127.0.0.1/checkout', false]);
  });

  it('an answer for the previous workspace never lands', async () => {
    let answer;
    backend({ 'ClientService.Tree': () => new Promise((r) => (answer = r)) });
    const store = useApiClientStore();
    store.bind('w1');
    const loading = store.loadTree();
    await flush();
    store.bind('w2');
    answer([{ id: 'x', kind: 'request', name: 'old' }]);
    await loading;
    expect(store.tree).toEqual([]);
  });
});

describe('api-client curl', () => {
  it.each([
    ['saved tab keeps its name', 'a', 'Мой запрос'],
    ['unsaved tab takes the imported name', null, 'x'],
  ])('applyCurl: %s and always its ID', async (_, folder, name) => {
    const fake = backend({
      'ClientService.ImportCurl': () => ({
        request: { id: 'new', name: 'x', method: 'GET', url: 'http://127.0.0.1/x', headers: [{ key: 'A', value: 'b', enabled: true }] },
        warnings: ['w'],
      }),
    });
    const store = useApiClientStore();
    store.bind('w');
    const r = request({ name: 'Мой запрос' });
    if (folder !== null) {
      fake.saved.set(r.id, { request: r, folder });
      await store.openRequest(r.id);
    } else {
      fake.handlers['ClientService.NewRequest'] = () => r;
      await store.newRequest();
    }
    await store.applyCurl(r.id, "curl -H 'A: b' http://127.0.0.1/x");
    const tab = store.activeTab;
    expect(tab.definition).toMatchObject({ id: r.id, name, url: 'http://127.0.0.1/x' });
    expect(tab.definition.headers[0]).toEqual({ key: 'A', value: 'b', enabled: true, description: '' });
    expect(tab.notices).toEqual(['w']);
    expect(isDirty(tab)).toBe(true);
  });

  it('an import error reaches the caller; an export error goes to the tab', async () => {
    backend({
      'ClientService.ImportCurl': () => {
        throw new Error('это не команда curl: она должна начинаться со слова curl');
      },
      'ClientService.CurlFromRequest': () => {
        throw new Error('метод запроса указан неверно');
      },
    });
    const store = useApiClientStore();
    store.bind('w');
    await store.initialize();
    await expect(store.importCurl('wget x')).rejects.toThrow('это не команда curl');
    expect(await store.curlOf(store.activeKey)).toBeUndefined();
    expect(store.activeTab.error).toBe('метод запроса указан неверно');
  });
});

describe('tabs in browser storage', () => {
  const big = 'x'.repeat(STORED_BODY_LIMIT + 1);
  const withBody = (text) => ({ mode: 'text', text, form: [] });

  it('writes after the edit, not on it; a large body stays out, the saved one comes back and an unsaved one is named', async () => {
    const fake = backend();
    const store = useApiClientStore();
    store.bind('w');
    await store.initialize();
    const unsaved = store.activeTab;
    unsaved.definition.body = withBody(big);
    store.touch(unsaved.key);
    await store.newRequest();
    const saved = store.activeTab;
    saved.definition.body = withBody(big + 'y');
    expect(await store.save(saved.key, '')).toBe(true);
    const small = 'небольшое тело';
    await store.newRequest();
    store.activeTab.definition.body = withBody(small);
    store.activeTab.definition.url = 'http://127.0.0.1/last';
    store.touch(store.activeTab.key);
    // nothing written on the edit itself
    expect(window.localStorage.getItem(tabsKey('w')) ?? '').not.toContain('http://127.0.0.1/last');
    store.flush();
    const raw = window.localStorage.getItem(tabsKey('w'));
    expect(raw.length).toBeLessThan(STORED_BODY_LIMIT);
    const stored = JSON.parse(raw);
    expect(stored.tabs.map((t) => t.omittedBody ?? null)).toEqual([
      { length: big.length, saved: false },
      { length: big.length + 1, saved: true },
      null,
    ]);
    expect(store.storageProblem).toBeNull();

    setActivePinia(createPinia());
    const again = useApiClientStore();
    again.bind('w');
    await again.initialize();
    await flush();
    const [first, second, third] = again.tabs;
    expect(first.definition.body.text).toBe('');
    expect(first.notices).toHaveLength(1);
    expect(first.notices[0]).toMatch(/^Тело запроса \(512 КиБ\) не восстановлено/);
    expect(second.definition.body.text).toBe(big + 'y');
    expect(isDirty(second)).toBe(false);
    expect(second.notices).toEqual([]);
    expect(third.definition.body.text).toBe(small);
    expect(third.definition.url).toBe('http://127.0.0.1/last');
    expect(fake.callsOf('ClientService.GetRequest')).toHaveLength(1);
  });

  it('a full storage keeps the tabs without bodies and says so; when nothing fits it says that', async () => {
    backend();
    const store = useApiClientStore();
    store.bind('w');
    await store.initialize();
    store.activeTab.definition.body = withBody('тело'.repeat(1000));
    const storage = window.localStorage;
    const setItem = storage.setItem.bind(storage);
    let room = Infinity;
    const spy = vi.spyOn(storage, 'setItem').mockImplementation((key, value) => {
      if (value.length > room) throw new DOMException('full', 'QuotaExceededError');
      return setItem(key, value);
    });
    try {
      room = JSON.stringify(store.activeTab.definition).length - 2000;
      store.touch(store.activeTab.key);
      store.flush();
      expect(store.storageProblem).toMatch(/^Тела открытых запросов не поместились/);
      expect(JSON.parse(window.localStorage.getItem(tabsKey('w'))).tabs[0].definition.body.text).toBe('');
      room = 0;
      store.flush();
      expect(store.storageProblem).toMatch(/^Открытые вкладки не удалось записать/);
      room = Infinity;
      store.flush();
      expect(store.storageProblem).toBeNull();
    } finally {
      spy.mockRestore();
    }
  });

  it('a tab with a body of megabytes is compared without serialising the body', () => {
    const definition = request({ body: withBody('z'.repeat(2 << 20)) });
    const tab = { definition, snapshot: snapshotOf(definition) };
    expect(isDirty(tab)).toBe(false);
    tab.definition = { ...definition, url: 'http://127.0.0.1/x' };
    expect(isDirty(tab)).toBe(true);
    tab.definition = { ...definition, body: withBody(definition.body.text + '!') };
    expect(isDirty(tab)).toBe(true);
  });
});

describe('traffic-page actions into the client', () => {
  it('"В запросы" opens the exchange as an unsaved tab that the first page visit keeps beside restored ones', async () => {
    const fake = backend({
      'ClientService.FromExchange': (id) => request({ name: `из ${id}`, url: 'http://127.0.0.1/o' }),
    });
    window.localStorage.setItem(
      tabsKey('w'),
      JSON.stringify({ tabs: [{ definition: request({ name: 'старый' }), snapshot: '', folderPath: null }], active: '' }),
    );
    const store = useApiClientStore();
    store.bind('w');
    const pushed = [];
    const off = registerClientActions(store, { push: async (to) => pushed.push(to) });
    try {
      expect(await runAreaAction('openInClient', { id: 'x1' })).toBeNull();
      expect(pushed).toEqual([{ name: 'api-client' }]);
      await store.initialize();
      expect(store.tabs.map((t) => t.definition.name)).toEqual(['старый', 'из x1']);
      expect(store.activeTab.definition.name).toBe('из x1');
      expect(fake.callsOf('ClientService.NewRequest')).toHaveLength(0);
      expect(store.activeTab.notices).toEqual([]);
    } finally {
      off();
    }
  });

  it('what became of an exchange\'s credentials is told beside the new request', async () => {
    backend({
      'ClientService.FromExchange': () => ({
        ...request({ name: 'с ключом', url: 'http://127.0.0.1/o' }),
        withheld: 'Заголовки Authorization не перенесены',
      }),
    });
    const store = useApiClientStore();
    store.bind('w');
    expect(await store.openFromExchange('x1')).toBe(true);
    expect(store.activeTab.definition.name).toBe('с ключом');
    expect(store.activeTab.notices).toEqual(['Заголовки Authorization не перенесены']);
  });

  it.each([
    [{ kind: 'host', host: '127.0.0.1:8080', path: '' }, '', 1, 'Ветка 127.0.0.1:8080 сохранена в коллекцию: 1 запрос'],
    [{ kind: 'segment', host: 'api.test', path: '/v1/orders' }, '/v1/orders', 5, 'Ветка api.test/v1/orders сохранена в коллекцию: 5 запросов'],
    [{ kind: 'host', host: 'h', path: '' }, '', 2, 'Ветка h сохранена в коллекцию: 2 запроса. Заголовки Cookie не перенесены', 'Заголовки Cookie не перенесены'],
  ])('saving the branch %j', async (node, path, created, text, withheld = undefined) => {
    const fake = backend({
      'ClientService.SaveBranch': () => ({ folderPath: 'api.test/v1', created, withheld }),
    });
    const store = useApiClientStore();
    store.bind('w');
    const off = registerClientActions(store, { push: async () => {} });
    try {
      const notice = await runAreaAction('saveBranch', node);
      expect(notice).toMatchObject({ tone: 'success', text, link: { label: 'Открыть в запросах' } });
      expect(fake.callsOf('ClientService.SaveBranch')[0].args).toEqual([node.host, path]);
      expect([...store.expanded]).toEqual(['folder:api.test', 'folder:api.test/v1']);
    } finally {
      off();
    }
  });

  it('a branch without captured requests and a curl copy answer their notices', async () => {
    const fake = backend({
      'ClientService.SaveBranch': () => {
        throw new Error('в этой ветке нет перехваченных запросов');
      },
      'ClientService.CurlFromExchange': () => ({ command: "curl 'http://x'", warnings: ['Тело запроса большое.'] }),
    });
    const store = useApiClientStore();
    store.bind('w');
    const off = registerClientActions(store, { push: async () => {} });
    try {
      expect(await runAreaAction('saveBranch', { kind: 'host', host: 'h', path: '' })).toEqual({
        tone: 'danger',
        text: 'в этой ветке нет перехваченных запросов',
      });
      expect(await runAreaAction('copyCurl', { id: 'x' })).toEqual({
        tone: 'success',
        text: 'Команда cURL скопирована. Тело запроса большое.',
      });
      expect(fake.clipboard).toEqual(["curl 'http://x'"]);
    } finally {
      off();
    }
  });
});
