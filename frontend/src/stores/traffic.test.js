import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { createFakeTransport } from '../bridge/fake.js';
import { useTransport, events } from '../bridge/index.js';
import { useTrafficStore, LIVE_GAP_MS, MAX_ROWS, mergeMessages, prependRuns } from './traffic.js';
import { buildTree, visibleNodes } from './endpointTree.js';

const row = (sequence, over = {}) => ({
  id: `x${sequence}`,
  sequence,
  method: 'GET',
  host: 'api.example.test',
  path: `/items/${sequence}`,
  statusCode: 200,
  statusClass: 'success',
  ...over,
});
// Rows numbered from `top` downwards.
const rowsFrom = (top, n) => Array.from({ length: n }, (_, i) => row(top - i));

function backend(handlers = {}) {
  const fake = createFakeTransport({
    'TrafficService.List': () => ({ items: [], total: 0 }),
    'TrafficService.Endpoints': () => [],
    'TrafficService.Count': () => 0,
    ...handlers,
  });
  useTransport(fake);
  return fake;
}

beforeEach(() => setActivePinia(createPinia()));
// A test's store keeps its tree timer until it unsubscribes; an old timer must never call
// into the next test's fake back end.
const unsubscribe = [];
afterEach(() => unsubscribe.splice(0).forEach((off) => off()));
// Live rows and pruning schedule a tree load: every store is reset after its test, so that no
// timer of it fires into a later test.
function useStore() {
  const store = useTrafficStore();
  unsubscribe.push(() => store.reset());
  return store;
}

describe('traffic store: paging and live rows', () => {
  it('pages with the last number and stops at the row cap', async () => {
    const fake = backend({
      'TrafficService.List': (q) => {
        const top = q.beforeSequence ? q.beforeSequence - 1 : 30000;
        return { items: rowsFrom(top, q.limit), total: 30000 };
      },
    });
    const store = useStore();
    unsubscribe.push(store.subscribeEvents());
    await store.load();
    expect(store.rows).toHaveLength(300);
    await store.loadMore();
    expect(fake.callsOf('TrafficService.List')[1].args[0].beforeSequence).toBe(29701);
    expect(store.rows[300].sequence).toBe(29700);
    for (let i = 0; i < 70; i++) await store.loadMore();
    expect(store.rows).toHaveLength(MAX_ROWS);
    const calls = fake.callsOf('TrafficService.List').length;
    await store.loadMore();
    expect(fake.callsOf('TrafficService.List')).toHaveLength(calls);
    // Live rows still arrive on top and the oldest fall off.
    fake.emit(events.proxyExchanges, [row(30001)]);
    store.flushLive();
    expect(store.rows).toHaveLength(MAX_ROWS);
    expect(store.rows[0].sequence).toBe(30001);
    expect(store.total).toBe(30001);
  });

  it('keeps the live rows the filter matches and counts them all', async () => {
    backend();
    const store = useStore();
    unsubscribe.push(store.subscribeEvents());
    await store.applyFilter({ search: ' ITEMS/2 ', statusClasses: ['success'] });
    const batch = [
      row(1, { path: '/items/2' }),
      row(2, { path: '/items/20' }),
      row(3, { path: '/other' }),
      row(4, { path: '/items/2', statusClass: 'client-error' }),
      row(5, { host: 'x.test', path: '/nothing' }),
    ];
    store.onExchanges(batch);
    store.flushLive();
    expect(store.rows.map((r) => r.sequence)).toEqual([2, 1]);
    expect(store.total).toBe(5);
  });

  it('buffers while paused and puts the buffer on top when resumed', async () => {
    backend();
    const store = useStore();
    store.onExchanges([row(1)]);
    store.pause();
    store.onExchanges([row(2), row(4)]);
    store.onExchanges([row(3)]);
    store.flushLive();
    expect(store.rows.map((r) => r.sequence)).toEqual([1]);
    expect(store.buffer).toHaveLength(3);
    store.resume();
    expect(store.rows.map((r) => r.sequence)).toEqual([3, 4, 2, 1]);
    expect(store.buffer).toHaveLength(0);
  });

  it('takes the batches of one frame together, as if each had been applied on arrival', async () => {
    backend();
    const batches = [
      [row(1), row(3), row(2)],
      [row(4, { path: '/other' })],
      [],
      rowsFrom(MAX_ROWS + 10, MAX_ROWS - 2).reverse(),
      [row(MAX_ROWS + 12), row(MAX_ROWS + 11)],
    ];
    // applied one by one, as the list did before it waited for the frame
    const expected = batches.reduce(
      (have, b) => [...[...b].sort((x, y) => y.sequence - x.sequence), ...have].slice(0, MAX_ROWS),
      [],
    );
    const store = useStore();
    unsubscribe.push(store.subscribeEvents());
    for (const b of batches) store.onExchanges(b);
    expect(store.rows).toHaveLength(0);
    expect(store.total).toBe(0);
    // no frame is needed: a hidden window still gets its rows
    await vi.waitFor(() => expect(store.rows).toHaveLength(MAX_ROWS));
    expect(store.rows.map((r) => r.sequence)).toEqual(expected.map((r) => r.sequence));
    expect(store.total).toBe(batches.flat().length);
    expect(prependRuns([[row(2)], [row(5), row(4)]], [row(1)]).map((r) => r.sequence)).toEqual([
      5, 4, 2, 1,
    ]);
  });

  it('redraws a stream at most once a gap, and a batch after a quiet spell at the next frame', async () => {
    vi.useFakeTimers({
      toFake: ['setTimeout', 'clearTimeout', 'Date', 'requestAnimationFrame', 'cancelAnimationFrame'],
    });
    try {
      backend();
      const store = useStore();
      const shown = () => store.rows.map((r) => r.sequence);
      store.onExchanges([row(1)]);
      await vi.advanceTimersByTimeAsync(17);
      expect(shown()).toEqual([1]);
      // batches every few milliseconds: in the list together, a gap after the last redraw
      for (let k = 2; k <= 6; k++) {
        store.onExchanges([row(k)]);
        await vi.advanceTimersByTimeAsync(10);
      }
      expect(shown()).toEqual([1]);
      expect(store.total).toBe(1);
      await vi.advanceTimersByTimeAsync(LIVE_GAP_MS);
      expect(shown()).toEqual([6, 5, 4, 3, 2, 1]);
      expect(store.total).toBe(6);
      await vi.advanceTimersByTimeAsync(LIVE_GAP_MS * 5);
      store.onExchanges([row(7)]);
      await vi.advanceTimersByTimeAsync(17);
      expect(shown()[0]).toBe(7);
      // flushing by hand (a pause, a page) still takes what waits at once
      store.onExchanges([row(8)]);
      store.flushLive();
      expect(shown()[0]).toBe(8);
    } finally {
      vi.useRealTimers();
    }
  });

  it('puts rows that arrived before a pause, a prune or a page in place first', async () => {
    const fake = backend({
      'TrafficService.List': (q) => ({ items: rowsFrom(q.beforeSequence ? q.beforeSequence - 1 : 10, 3), total: 10 }),
      'TrafficService.Count': () => 12,
    });
    const store = useStore();
    await store.load();
    store.onExchanges([row(11)]);
    store.pause();
    store.onExchanges([row(12)]);
    expect(store.rows.map((r) => r.sequence)).toEqual([11, 10, 9, 8]);
    store.resume();
    expect(store.rows.map((r) => r.sequence)).toEqual([12, 11, 10, 9, 8]);
    // a page asked for after a live row continues below the list's true end
    store.onExchanges([row(13)]);
    await store.loadMore();
    expect(fake.callsOf('TrafficService.List').at(-1).args[0].beforeSequence).toBe(8);
    expect(store.rows.map((r) => r.sequence)).toEqual([13, 12, 11, 10, 9, 8, 7, 6, 5]);
    store.onExchanges([row(14)]);
    await store.onPruned({ through: 9 });
    expect(store.rows.map((r) => r.sequence)).toEqual([14, 13, 12, 11, 10]);
    expect(store.total).toBe(12);
    // rows that arrived before the list was read again are in its answer
    store.onExchanges([row(15)]);
    await store.load();
    store.flushLive();
    expect(store.rows.map((r) => r.sequence)).toEqual([10, 9, 8]);
    expect(store.total).toBe(10);
  });

  it('pruning removes old rows, closes the open one and reads the total again', async () => {
    backend({ 'TrafficService.Count': () => 7, 'TrafficService.Get': () => ({ summary: row(120) }) });
    const store = useStore();
    store.onExchanges(rowsFrom(125, 10));
    await store.select('x120');
    await store.onPruned({ through: 120 });
    expect(store.rows.map((r) => r.sequence)).toEqual([125, 124, 123, 122, 121]);
    expect(store.selectedId).toBe('');
    expect(store.detail).toBeNull();
    expect(store.total).toBe(7);
  });

  it('pruning falls back to counting the removed rows when count fails', async () => {
    backend({
      'TrafficService.Count': () => {
        throw new Error('нет');
      },
    });
    const store = useStore();
    store.onExchanges(rowsFrom(3, 3));
    await store.onPruned({ through: 2 });
    expect(store.total).toBe(1);
  });
});

describe('traffic store: stale answers', () => {
  it('drops an older list answer and cancels its call', async () => {
    const pending = [];
    const fake = backend({
      'TrafficService.List': (q) =>
        new Promise((resolve) => pending.push(() => resolve({ items: [row(q.search.length)], total: 1 }))),
    });
    const store = useStore();
    const slow = store.applyFilter({ search: 'a' });
    const fast = store.applyFilter({ search: 'abc' });
    await vi.waitFor(() => expect(pending).toHaveLength(2));
    pending[1]();
    pending[0]();
    await Promise.all([slow, fast]);
    expect(store.rows.map((r) => r.sequence)).toEqual([3]);
    expect(fake.cancelled).toContain('TrafficService.List');
  });

  it('runs one tree load at a time and one more after a trigger meanwhile', async () => {
    const pending = [];
    const fake = backend({
      'TrafficService.Endpoints': (q) =>
        new Promise((resolve) =>
          pending.push(() => resolve([{ host: q.search || 'first', path: '/', method: 'GET', count: 1 }])),
        ),
    });
    const store = useStore();
    const first = store.loadTree();
    store.search = 'second';
    const second = store.loadTree();
    store.loadTree();
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    pending[0]();
    await vi.waitFor(() => expect(pending).toHaveLength(2));
    pending[1]();
    await Promise.all([first, second]);
    expect(fake.callsOf('TrafficService.Endpoints')).toHaveLength(2);
    expect(store.tree.map((n) => n.label)).toEqual(['second']);
  });
});

describe('traffic store: inspector', () => {
  it('opens a WebSocket exchange with its first message page and merges live ones', async () => {
    const page = Array.from({ length: 500 }, (_, i) => ({ sequence: i + 1, direction: 'out', kind: 'text' }));
    const fake = backend({
      'TrafficService.Get': () => ({ summary: row(9, { statusCode: 101, stream: {} }) }),
      'TrafficService.Messages': () => page,
    });
    const store = useStore();
    unsubscribe.push(store.subscribeEvents());
    await store.select('x9');
    expect(fake.callsOf('TrafficService.Messages')[0].args).toEqual(['x9', 0, 500]);
    expect(store.messages).toHaveLength(500);
    expect(store.messagesExhausted).toBe(false);
    expect(store.messageCursor).toBe(500);
    fake.emit(events.proxyMessages, {
      exchangeId: 'x9',
      messages: [{ sequence: 500 }, { sequence: 502 }, { sequence: 501 }],
    });
    expect(store.messages.slice(-3).map((m) => m.sequence)).toEqual([500, 501, 502]);
    expect(store.messageCursor).toBe(500);
    fake.emit(events.proxyMessages, { exchangeId: 'other', messages: [{ sequence: 900 }] });
    expect(store.messages).toHaveLength(502);
  });

  it('merges message pages by number', () => {
    const m = (n) => ({ sequence: n });
    expect(mergeMessages([m(1), m(3)], [m(3), m(2), m(2)]).map((x) => x.sequence)).toEqual([1, 2, 3]);
  });
});

describe('endpoint tree', () => {
  const rows = [
    { host: 'б.test', path: '/api/v1?x=1', method: 'GET', count: 2, failures: 1 },
    { host: 'б.test', path: '/api/v1', method: 'POST', count: 1, failures: 0 },
    { host: 'б.test', path: '/api', method: 'GET', count: 3, failures: 0 },
    { host: 'а.test', path: '/', method: 'GET', count: 1, failures: 0 },
    { host: '', path: '/x', method: 'PUT', count: 1, failures: 0 },
  ];
  it('builds hosts, segments and methods with counts and Russian order', () => {
    const tree = buildTree(rows);
    expect(tree.map((n) => n.label)).toEqual(['а.test', 'б.test', 'без узла']);
    const b = tree[1];
    expect([b.count, b.failures]).toEqual([6, 1]);
    const api = b.children[0];
    expect(api.id).toBe('б.test/api');
    expect(api.children.map((n) => n.id)).toEqual(['б.test/api/v1', 'б.test/api#GET']);
    const v1 = api.children[0];
    expect(v1.children.map((n) => [n.label, n.count, n.failures])).toEqual([
      ['GET', 2, 1],
      ['POST', 1, 0],
    ]);
    expect(tree[0].children[0].id).toBe('а.test#GET');
    const shown = visibleNodes(tree, new Set(['б.test']));
    expect(shown.map((v) => [v.node.id, v.indent])).toEqual([
      ['а.test', 8],
      ['б.test', 8],
      ['б.test/api', 20],
      ['', 8],
    ]);
  });

  it('empty segments and the query make no nodes; one segment under two parents is two nodes', () => {
    const tree = buildTree([
      { host: 'h', path: '//a//b?x=/c', method: 'GET', count: 2, failures: 1 },
      { host: 'h', path: '/a/b', method: 'POST', count: 1, failures: 0 },
      { host: 'h', path: '', method: 'GET', count: 1, failures: 0 },
      { host: 'h', path: '/?q=1', method: 'GET', count: 3, failures: 0 },
      { host: 'h', path: '/b/a', method: 'GET', count: 1, failures: 0 },
    ]);
    const flat = [];
    const walk = (nodes) =>
      nodes.forEach((n) => {
        flat.push([n.id, n.kind, n.path, n.count, n.failures]);
        walk(n.children);
      });
    walk(tree);
    expect(flat).toEqual([
      ['h', 'host', '', 8, 1],
      ['h/a', 'segment', '/a', 3, 1],
      ['h/a/b', 'segment', '/a/b', 3, 1],
      ['h/a/b#GET', 'method', '/a/b', 2, 1],
      ['h/a/b#POST', 'method', '/a/b', 1, 0],
      ['h/b', 'segment', '/b', 1, 0],
      ['h/b/a', 'segment', '/b/a', 1, 0],
      ['h/b/a#GET', 'method', '/b/a', 1, 0],
      ['h#GET', 'method', '', 4, 0],
    ]);
  });

  it('a segment node filters by host and path prefix; selecting it again clears', async () => {
    const fake = backend();
    const store = useStore();
    const seg = buildTree(rows)[1].children[0];
    await store.selectNode(seg);
    const q = fake.callsOf('TrafficService.List').at(-1).args[0];
    expect([q.host, q.pathPrefix, q.methods]).toEqual(['б.test', '/api', []]);
    await store.selectNode(seg);
    const q2 = fake.callsOf('TrafficService.List').at(-1).args[0];
    expect([q2.host, q2.pathPrefix]).toEqual(['', '']);
  });
});
