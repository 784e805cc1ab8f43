import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { createFakeTransport } from '../bridge/fake.js';
import { useTransport, events } from '../bridge/index.js';
import { draftRecord, mockHitRecord, mockServerRecord } from '../clients/mockServers.js';
import { useMockServersStore } from './mockServers.js';
import { acceptHits, endpointName, folderSet } from './mockServerModel.js';

const endpoint = (id, over = {}) => ({
  id,
  name: id,
  enabled: true,
  method: 'GET',
  host: '',
  path: `/${id}`,
  folder: '',
  status: 200,
  headers: [{ name: 'Content-Type', value: 'application/json' }],
  body: { mode: 'text', text: '{}', fileName: '', size: 0, contentType: '', missing: false, source: '' },
  delayMs: 0,
  ...over,
});
const server = (id, endpoints = [], over = {}) => ({
  id,
  name: id,
  port: 9000,
  endpoints,
  folders: [],
  ...over,
});
const state = (id, over = {}) => ({
  id,
  running: false,
  address: '127.0.0.1:9000',
  port: 9000,
  startedAt: '0001-01-01T00:00:00Z',
  network: false,
  failure: '',
  ...over,
});
const hit = (sequence, serverId = 's1') => ({
  sequence,
  serverId,
  at: '2026-01-01T10:00:00Z',
  client: '127.0.0.1:5000',
  method: 'GET',
  path: '/x',
  query: '',
  status: 404,
  outcome: 'missing',
  secure: false,
  endpointId: '',
  endpoint: '',
  durationMs: 0.5,
});

// A back end holding one server; `defs` may be replaced by a test.
function backend(handlers = {}) {
  const world = { defs: [server('s1', [endpoint('a'), endpoint('b', { folder: 'v1' })])] };
  const fake = createFakeTransport({
    'MockServerService.List': () => world.defs,
    'MockServerService.States': () => world.defs.map((d) => state(d.id)),
    'MockServerService.Hits': () => [],
    'MockServerService.NewEndpoint': () => endpoint('new-id', { name: 'Новая ручка', path: '/' }),
    ...handlers,
  });
  fake.world = world;
  useTransport(fake);
  return fake;
}

const later = () => new Promise((r) => setTimeout(r, 0));

async function loaded(handlers) {
  const fake = backend(handlers);
  const store = useMockServersStore();
  offs.push(store.subscribe());
  store.bind('w1');
  await store.load();
  return { fake, store };
}

const offs = [];
beforeEach(() => setActivePinia(createPinia()));
afterEach(() => offs.splice(0).forEach((off) => off()));

describe('mock-server records', () => {
  it.each([
    ['server without lists', () => mockServerRecord({ id: 's', name: 'n', port: 1 }), (r) => [r.endpoints, r.folders], [[], []]],
    ['endpoint body mode', () => mockServerRecord({ endpoints: [{ body: { mode: 'odd' } }, { body: { mode: 'file' } }, {}] }), (r) => r.endpoints.map((e) => e.body.mode), ['text', 'file', 'text']],
    ['hit outcome', () => ['mock', 'preflight', 'weird', undefined].map((o) => mockHitRecord({ outcome: o })), (r) => r.map((h) => h.outcome), ['mock', 'preflight', 'aborted', 'aborted']],
    ['draft without warnings', () => draftRecord({ server: { id: 's' } }), (r) => [r.warnings, r.server.endpoints], [[], []]],
  ])('%s', (_, make, pickOut, want) => {
    expect(pickOut(make())).toEqual(want);
  });
});

describe('endpoint name from a path', () => {
  it.each([
    ['/api/v2', 'api/v2'],
    ['/users/42', 'users/42'],
    ['/orders/0123456789abcdef', 'orders/0123456789abcdef'],
    ['/orders/3f2a-bc9d-11ee-8c90-0242ac120002', 'orders/3f2a-bc9d-11ee-8c90-0242ac120002'],
    ['/orders/abc', 'abc'],
    ['/api/users/', 'users'],
    ['/42', '42'],
    ['/', '/'],
    ['', '/'],
  ])('%s → %s', (path, want) => {
    expect(endpointName(path)).toBe(want);
  });
});

describe('the folder set', () => {
  it('joins listed folders, endpoint folders and their parents', () => {
    const s = server('s', [endpoint('a', { folder: 'v1/users/admin' })], { folders: ['empty', 'v1'] });
    expect(folderSet(s).sort()).toEqual(['empty', 'v1', 'v1/users', 'v1/users/admin']);
  });
});

describe('hits', () => {
  it.each([
    ['a repeat adds nothing', [1, 2, 3], [2, 3], [1, 2, 3]],
    ['lower sequences are dropped', [5], [3, 4, 6], [5, 6]],
    ['an empty journal takes all', [], [1, 2], [1, 2]],
  ])('accept: %s', (_, kept, batch, want) => {
    expect(acceptHits(kept.map((s) => hit(s)), batch.map((s) => hit(s))).map((h) => h.sequence)).toEqual(want);
  });

  it('keeps the newest 500: the 501st drops the oldest', async () => {
    const { fake, store } = await loaded();
    fake.emit(events.mockServerHits, Array.from({ length: 500 }, (_, i) => hit(i + 1)));
    fake.emit(events.mockServerHits, [hit(501)]);
    expect(store.hits).toHaveLength(500);
    expect(store.hits[0].sequence).toBe(2);
    expect(store.hits.at(-1).sequence).toBe(501);
  });

  it('a batch delivered while load waits survives the journal answer', async () => {
    let answerHits;
    const { fake, store } = await loaded();
    fake.handlers['MockServerService.Hits'] = () => new Promise((r) => (answerHits = r));
    const loading = store.load();
    await later();
    fake.emit(events.mockServerHits, [hit(4), hit(5)]);
    answerHits([hit(1), hit(2), hit(3), hit(4)]);
    await loading;
    expect(store.hits.map((h) => h.sequence)).toEqual([1, 2, 3, 4, 5]);
  });

  it('clearing one server drops only its hits', async () => {
    const { fake, store } = await loaded({ 'MockServerService.ClearHits': () => null });
    store.accept([hit(1, 's1'), hit(2, 's2')]);
    await store.clearHits('s1');
    expect(fake.callsOf('MockServerService.ClearHits')[0].args).toEqual(['s1']);
    expect(store.hits.map((h) => h.serverId)).toEqual(['s2']);
  });
});

describe('the run switch', () => {
  const busyPort = 'порт 9000 занят другой программой';
  it.each([
    ['a new failure shows only the bar', '', busyPort, null],
    ['a repeated failure shows the banner', busyPort, busyPort, 'не запустился'],
    ['a failure without a failure text shows the banner', '', '', 'не запустился'],
  ])('%s', async (_, before, after, banner) => {
    const { fake, store } = await loaded();
    fake.handlers['MockServerService.States'] = () => [state('s1', { failure: before })];
    await store.load();
    fake.handlers['MockServerService.Start'] = () => {
      // the service announces the new state before the call answers
      fake.emit(events.mockServerState, [state('s1', { failure: after })]);
      throw new Error('не запустился');
    };
    fake.handlers['MockServerService.States'] = () => [state('s1', { failure: after })];
    await store.toggle('s1');
    expect(store.error).toBe(banner);
    expect(store.states.s1.failure).toBe(after);
    expect(store.busy).toEqual([]);
  });

  it('ignores a second switch while the first is in flight, and stops a running server', async () => {
    let finish;
    const { fake, store } = await loaded({
      'MockServerService.Start': () => new Promise((r) => (finish = r)),
      'MockServerService.Stop': () => state('s1'),
    });
    const first = store.toggle('s1');
    await later();
    await store.toggle('s1');
    expect(fake.callsOf('MockServerService.Start')).toHaveLength(1);
    finish(state('s1', { running: true }));
    await first;
    await store.toggle('s1');
    expect(fake.callsOf('MockServerService.Stop')).toHaveLength(1);
    expect(store.states.s1.running).toBe(false);
  });
});

describe('the open endpoint after a tree change', () => {
  const moved = (over = {}) => server('s1', [endpoint('a', { folder: 'v2', ...over }), endpoint('b', { folder: 'v1' })]);
  it.each([
    ['a clean copy is reopened', false, moved({ name: 'с диска' }), { name: 'с диска', folder: 'v2', dirty: false }],
    ['a dirty copy only follows its folder', true, moved({ name: 'с диска' }), { name: 'правка', folder: 'v2', dirty: true }],
    ['a gone endpoint closes the editor', false, server('s1', [endpoint('b')]), null],
    [
      'an unsaved folder choice stays when nothing moved',
      { name: 'правка', folder: 'v1' },
      server('s1', [endpoint('a'), endpoint('b', { folder: 'v1' })]),
      { name: 'правка', folder: 'v1', dirty: true },
    ],
  ])('%s', async (_, edit, after, want) => {
    const { fake, store } = await loaded();
    store.openEndpoint('a');
    if (edit) store.editDraft(edit === true ? { name: 'правка' } : edit);
    fake.world.defs = [after];
    await store.load();
    if (want === null) {
      expect(store.draft).toBeNull();
      return;
    }
    expect({ name: store.draft.name, folder: store.draft.folder, dirty: store.dirty }).toEqual(want);
    if (edit === true) {
      store.revert();
      expect(store.draft.folder).toBe('v2');
      expect(store.draft.name).toBe('a');
    }
  });

  it('leaves a new endpoint alone', async () => {
    const { fake, store } = await loaded();
    await store.createEndpoint({ method: 'POST', path: '/users/42', folder: 'v1' });
    fake.world.defs = [server('s1', [])];
    await store.load();
    expect(store.isNew).toBe(true);
    expect(store.draft).toMatchObject({ name: 'users/42', method: 'POST', path: '/users/42', folder: 'v1', host: '', id: 'new-id' });
  });
});

describe('endpoint edits', () => {
  it('toggling an open unsaved endpoint only changes the draft', async () => {
    const { fake, store } = await loaded();
    await store.createEndpoint();
    await store.toggleEndpoint('new-id', false);
    expect(store.draft.enabled).toBe(false);
    expect(fake.callsOf('MockServerService.SetEndpointEnabled')).toHaveLength(0);
  });

  it('toggling a saved open endpoint keeps its other edits and stays clean otherwise', async () => {
    const { store } = await loaded({
      'MockServerService.SetEndpointEnabled': () => server('s1', [endpoint('a', { enabled: false }), endpoint('b', { folder: 'v1' })]),
    });
    store.openEndpoint('a');
    await store.toggleEndpoint('a', false);
    expect(store.draft.enabled).toBe(false);
    expect(store.dirty).toBe(false);
  });

  it.each([
    ['an endpoint inside the folder takes the new flag', 'b', false],
    ['an endpoint outside keeps its own', 'a', true],
  ])('a folder switch is one call for the whole folder; %s', async (_, open, enabled) => {
    const { fake, store } = await loaded({
      'MockServerService.SetFolderEnabled': () =>
        server('s1', [endpoint('a'), endpoint('b', { folder: 'v1', enabled: false }), endpoint('c', { folder: 'v1/x', enabled: false })]),
    });
    store.openEndpoint(open);
    store.editDraft({ name: 'edited' });
    await store.setFolderEnabled('v1', false);
    expect(fake.callsOf('MockServerService.SetFolderEnabled').map((c) => c.args)).toEqual([['s1', 'v1', false]]);
    expect(fake.callsOf('MockServerService.SetEndpointEnabled')).toHaveLength(0);
    expect(store.selected.endpoints.map((e) => e.enabled)).toEqual([true, false, false]);
    expect(store.draft).toMatchObject({ name: 'edited', enabled });
    store.editDraft({ name: open });
    expect(store.dirty).toBe(false);
  });

  it('a move to the folder it is in makes no call', async () => {
    const { fake, store } = await loaded({ 'MockServerService.MoveEndpoint': () => server('s1') });
    await store.moveEndpoint('b', 'v1');
    expect(fake.callsOf('MockServerService.MoveEndpoint')).toHaveLength(0);
  });

  it('a duplicate opens unsaved under the new id', async () => {
    const { store } = await loaded();
    await store.duplicateEndpoint('b');
    expect(store.isNew).toBe(true);
    expect(store.draft).toMatchObject({ id: 'new-id', name: 'b (копия)', folder: 'v1' });
  });

  it('the guard asks before leaving edits; "Сохранить" goes on only after the save', async () => {
    const { fake, store } = await loaded({
      'MockServerService.SaveEndpoint': () => {
        throw new Error('порт занят');
      },
    });
    store.openEndpoint('a');
    store.editDraft({ name: 'правка' });
    let went = 0;
    store.guarded(() => went++);
    expect(store.question.name).toBe('правка');
    await store.answer('save');
    expect(went).toBe(0);
    expect(store.error).toBe('порт занят');
    fake.handlers['MockServerService.SaveEndpoint'] = (_, e) => server('s1', [e]);
    store.guarded(() => went++);
    await store.answer('save');
    expect(went).toBe(1);
    expect(store.dirty).toBe(false);
  });

  it("a chosen file's type replaces the saved one or is added; one set in this edit stays", async () => {
    const file = { path: 'grant-1', name: 'report.pdf', size: 10, contentType: 'application/pdf' };
    const { fake, store } = await loaded({ 'SystemService.ChooseBodyFile': () => file });
    store.openEndpoint('a');
    await store.chooseBodyFile();
    expect(store.draft.headers).toEqual([{ name: 'Content-Type', value: 'application/pdf' }]);
    store.editDraft({ headers: [{ name: 'Content-Type', value: 'text/csv' }] });
    await store.chooseBodyFile();
    expect(store.draft.headers).toEqual([{ name: 'Content-Type', value: 'text/csv' }]);
    expect(store.draft.body).toMatchObject({ mode: 'file', source: 'grant-1', fileName: 'report.pdf', size: 10 });
    store.editDraft({ headers: [] });
    await store.chooseBodyFile();
    expect(store.draft.headers).toEqual([{ name: 'Content-Type', value: 'application/pdf' }]);
    fake.handlers['SystemService.ChooseBodyFile'] = () => null;
    await store.chooseBodyFile();
    expect(store.draft.body.fileName).toBe('report.pdf');
  });
});

describe('servers', () => {
  it('another workspace empties the page before its load', async () => {
    const { store } = await loaded();
    store.accept([hit(1)]);
    store.openEndpoint('a');
    store.error = 'старое';
    store.bind('w2');
    expect([store.servers, store.states, store.hits, store.selectedServerId, store.draft, store.error]).toEqual([[], {}, [], null, null, null]);
  });

  it('a draft from a branch is added, selected, with its warnings', async () => {
    const drafted = server('s0', [], { name: 'Ааа' });
    const { fake, store } = await loaded({
      'MockServerService.FromBranch': () => ({ server: drafted, warnings: ['тело обрезано'] }),
    });
    store.openEndpoint('a');
    await store.fromBranch('127.0.0.1:8080', '');
    expect(fake.callsOf('MockServerService.FromBranch')[0].args).toEqual(['127.0.0.1:8080', '']);
    expect(store.servers.map((s) => s.id)).toEqual(['s0', 's1']);
    expect([store.selectedServerId, store.draft, store.warnings]).toEqual(['s0', null, ['тело обрезано']]);
  });

  it('removing the selected server selects the first one left and drops its hits', async () => {
    const { fake, store } = await loaded({ 'MockServerService.Delete': () => null });
    fake.world.defs = [server('s1'), server('s2')];
    await store.load();
    store.accept([hit(1, 's1'), hit(2, 's2')]);
    await store.remove('s1');
    expect([store.selectedServerId, store.hits.map((h) => h.serverId)]).toEqual(['s2', ['s2']]);
  });
});

describe('the open endpoint when its file changes on disk', () => {
  it.each([
    ['unchanged', false],
    ['changed by a checkout', true],
  ])('a kept draft back after the page was loaded again, its file %s, is saved only past the file check', async (_, changed) => {
    localStorage.clear();
    const saved = [];
    const handlers = {
      'MockServerService.SaveEndpoint': (id, e) => {
        saved.push(e.path);
        return server('s1', [e]);
      },
    };
    const before = await loaded(handlers);
    before.store.openEndpoint('a');
    before.store.editDraft({ path: '/mine' });
    await later();
    // the page loaded again: new stores over the same browser storage
    setActivePinia(createPinia());
    const fake = backend(handlers);
    if (changed) fake.world.defs = [server('s1', [endpoint('a', { path: '/theirs' }), endpoint('b', { folder: 'v1' })])];
    const store = useMockServersStore();
    store.bind('w1');
    await store.load();
    expect([store.draft?.path, store.dirty, store.endpointConflict]).toEqual(['/mine', true, changed ? 'changed' : null]);
    expect(await store.saveEndpoint()).toBe(!changed);
    expect(saved).toEqual(changed ? [] : ['/mine']);
    localStorage.clear();
  });

  it('is announced under unsaved edits and never saved over without a choice', async () => {
    const saved = [];
    const { fake, store } = await loaded({
      'MockServerService.SaveEndpoint': (id, e) => {
        saved.push(e.path);
        fake.world.defs = [server('s1', [e, endpoint('b', { folder: 'v1' })])];
        return fake.world.defs[0];
      },
    });
    store.openEndpoint('a');
    store.editDraft({ path: '/mine' });
    // a checkout changes the endpoint's file
    fake.world.defs = [server('s1', [endpoint('a', { path: '/theirs' }), endpoint('b', { folder: 'v1' })])];
    expect(await store.saveEndpoint()).toBe(false);
    expect([store.endpointConflict, saved]).toEqual(['changed', []]);
    store.keepEndpoint();
    expect(await store.saveEndpoint()).toBe(true);
    expect(saved).toEqual(['/mine']);
    // announced by a reload; taking the file's version drops the edit
    store.editDraft({ path: '/lost' });
    fake.world.defs = [server('s1', [endpoint('a', { path: '/checkout' }), endpoint('b', { folder: 'v1' })])];
    await store.load();
    expect(store.endpointConflict).toBe('changed');
    store.takeEndpointFile();
    expect([store.endpointConflict, store.draft.path, store.dirty]).toEqual([null, '/checkout', false]);
    // a file gone under unsaved edits keeps them, to be saved again
    store.editDraft({ path: '/again' });
    fake.world.defs = [server('s1', [endpoint('b', { folder: 'v1' })])];
    await store.load();
    expect([store.endpointConflict, store.draft?.path]).toEqual(['deleted', '/again']);
  });
});

describe('the open endpoint around its own save', () => {
  const saving = (fake) => (id, e) => {
    fake.world.defs = [server('s1', [e, endpoint('b', { folder: 'v1' })])];
    return fake.world.defs[0];
  };

  it('a reload asked before the save and answered after it neither undoes it nor reads it as a change on disk', async () => {
    const { fake, store } = await loaded({ 'MockServerService.SaveEndpoint': (...a) => saving(fake)(...a) });
    store.openEndpoint('a');
    store.editDraft({ path: '/saved' });
    // the reload a file notice asks for reads the folder before the save writes it
    let answer;
    const before = fake.world.defs;
    fake.handlers['MockServerService.List'] = () => new Promise((r) => (answer = () => r(before)));
    const reload = store.load();
    fake.handlers['MockServerService.List'] = () => fake.world.defs;
    expect(await store.saveEndpoint()).toBe(true);
    await until(() => answer !== undefined);
    answer();
    await reload;
    const listed = store.selected.endpoints.find((e) => e.id === 'a');
    expect([store.draft.path, store.dirty, listed.path]).toEqual(['/saved', false, '/saved']);
    // the next edit, and the reload the save's own write brings: no conflict, the save goes
    store.editDraft({ status: 404 });
    await store.load();
    expect(store.endpointConflict).toBeNull();
    expect(await store.saveEndpoint()).toBe(true);
    expect(fake.world.defs[0].endpoints[0]).toMatchObject({ path: '/saved', status: 404 });
  });

  it('edits made while the save is on its way stay and keep the endpoint changed', async () => {
    let release;
    const { fake, store } = await loaded({
      'MockServerService.SaveEndpoint': (...a) => new Promise((r) => (release = () => r(saving(fake)(...a)))),
    });
    store.openEndpoint('a');
    store.editDraft({ path: '/first' });
    const saved = store.saveEndpoint();
    await until(() => release !== undefined);
    store.editDraft({ status: 500 });
    release();
    expect(await saved).toBe(true);
    expect([store.draft.path, store.draft.status, store.dirty, store.endpointConflict]).toEqual(['/first', 500, true, null]);
    release = undefined;
    const again = store.saveEndpoint();
    await until(() => release !== undefined);
    release();
    expect(await again).toBe(true);
    expect([fake.world.defs[0].endpoints[0].status, store.dirty]).toEqual([500, false]);
  });
});

// Waits, a turn at a time, until `done` holds (a few hundred turns at most).
async function until(done) {
  for (let i = 0; i < 300 && !done(); i++) await later();
}
