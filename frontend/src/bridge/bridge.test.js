import { describe, expect, it, vi } from 'vitest';
import { BridgeError, FALLBACK_MESSAGE, guard } from './error.js';
import { createChannel } from './transport.js';
import { createFakeTransport } from './fake.js';
import { useTransport, subscribe, api, events } from './index.js';
import { system } from '../clients/system.js';
import { trustMethod, hitOutcome, mockBodyMode, noteConflict, authIn } from '../clients/normalize.js';
import { workspace } from '../clients/workspace.js';

describe('BridgeError', () => {
  it.each([
    [new Error('порт занят'), 'порт занят'],
    [new Error(''), FALLBACK_MESSAGE],
    [new Error('   '), FALLBACK_MESSAGE],
    ['нет доступа', 'нет доступа'],
    ['  ', FALLBACK_MESSAGE],
    [null, FALLBACK_MESSAGE],
    [undefined, FALLBACK_MESSAGE],
    [{ message: 'not an error object' }, FALLBACK_MESSAGE],
  ])('message of %j', (cause, want) => {
    const err = new BridgeError('Чтение настроек', cause);
    expect(err.name).toBe('BridgeError');
    expect(err.operation).toBe('Чтение настроек');
    expect(err.message).toBe(want);
    expect(err.cause).toBe(cause);
  });

  it('guard labels a rejection and normalises an answer', async () => {
    await expect(guard('Метка', () => Promise.reject(new Error('')))).rejects.toMatchObject({
      name: 'BridgeError',
      operation: 'Метка',
      message: FALLBACK_MESSAGE,
    });
    await expect(guard('Метка', async () => [1], (v) => v.length)).resolves.toBe(1);
  });
});

describe('the channel over one post function', () => {
  function channel() {
    const sent = [];
    const ch = createChannel((text) => sent.push(JSON.parse(text)));
    return { ch, sent };
  }

  it('matches replies to calls and gives error texts as they came', async () => {
    const { ch, sent } = channel();
    const a = ch.transport.call(1, ['x']);
    const b = ch.transport.call(2, []);
    expect(sent.map((m) => [m.t, m.m, m.a])).toEqual([
      ['call', 1, ['x']],
      ['call', 2, []],
    ]);
    ch.receive(JSON.stringify({ t: 'reply', c: sent[1].c, ok: false, error: '' }));
    ch.receive(JSON.stringify({ t: 'reply', c: sent[0].c, ok: true, result: { v: 1 } }));
    await expect(a.promise).resolves.toEqual({ v: 1 });
    await expect(b.promise).rejects.toThrow(/^$/);
  });

  it('a cancelled call rejects at once and its late reply is dropped', async () => {
    const { ch, sent } = channel();
    const call = ch.transport.call(7, []);
    call.cancel();
    expect(sent[1]).toEqual({ t: 'cancel', c: sent[0].c });
    await expect(call.promise).rejects.toThrow(/cancel/);
    ch.receive(JSON.stringify({ t: 'reply', c: sent[0].c, ok: true, result: 1 }));
    call.cancel(); // a second cancel sends nothing
    expect(sent).toHaveLength(2);
  });

  it('WebKit-style replies come back from post itself', async () => {
    const ch = createChannel((text) => {
      const m = JSON.parse(text);
      return Promise.resolve(JSON.stringify({ t: 'reply', c: m.c, ok: true, result: m.text }));
    });
    await expect(ch.transport.setWindowTitle('Demo — Vantrell')).resolves.toBe('Demo — Vantrell');
    await expect(ch.transport.copyText('abc')).resolves.toBe('abc');
  });

  it('title and clipboard are messages of their own', () => {
    const { ch, sent } = channel();
    ch.transport.setWindowTitle('T');
    ch.transport.copyText('C');
    expect(sent.map((m) => [m.t, m.text])).toEqual([
      ['title', 'T'],
      ['clipboard', 'C'],
    ]);
  });
});

describe('wrappers, events and clients', () => {
  it('a wrapper calls the method id and offers cancel', async () => {
    const fake = createFakeTransport({ 'SystemService.Info': () => new Promise(() => {}) });
    useTransport(fake);
    const p = api().SystemService.Info();
    expect(typeof p.cancel).toBe('function');
    p.cancel();
    await expect(p).rejects.toThrow(/cancel/);
    expect(fake.cancelled).toEqual(['SystemService.Info']);
  });

  it('a throwing handler does not stop the others', () => {
    const fake = createFakeTransport();
    useTransport(fake);
    const seen = [];
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const off1 = subscribe(events.settingsChanged, () => {
      throw new Error('boom');
    });
    const off2 = subscribe(events.settingsChanged, (d) => seen.push(d));
    fake.emit('settings:changed', { a: 1 });
    off1();
    off2();
    fake.emit('settings:changed', { a: 2 });
    expect(seen).toEqual([{ a: 1 }]);
    expect(spy).toHaveBeenCalledTimes(1);
    spy.mockRestore();
    expect(() => subscribe('no:such-event', () => {})).toThrow();
  });

  it('clients copy answers, fill missing lists and keep null dialog answers', async () => {
    const answer = [{ name: 'zlib', version: '1.3', license: 'Zlib', usage: 'Ядро', texts: null }];
    useTransport(
      createFakeTransport({
        'SystemService.ThirdPartyNotices': () => answer,
        'SystemService.ChooseBodyFile': () => null,
        'WorkspaceService.ChooseDirectory': () => '',
        'SystemService.Info': () => {
          throw new Error('');
        },
      }),
    );
    const list = await system.thirdPartyNotices();
    expect(list).toEqual([{ ...answer[0], texts: [] }]);
    expect(list[0]).not.toBe(answer[0]);
    await expect(system.chooseBodyFile()).resolves.toBeNull();
    await expect(workspace.chooseDirectory('open', '')).resolves.toBeNull();
    await expect(system.info()).rejects.toMatchObject({
      operation: 'Сведения о приложении',
      message: FALLBACK_MESSAGE,
    });
  });

  it.each([
    [trustMethod, 'systemStore', 'systemStore'],
    [trustMethod, 'gnome-keyring', 'unsupported'],
    [hitOutcome, 'mock', 'mock'],
    [hitOutcome, 'later', 'aborted'],
    [mockBodyMode, 'file', 'file'],
    [mockBodyMode, undefined, 'text'],
    [noteConflict, 'deleted', 'deleted'],
    [noteConflict, 'x', 'changed'],
    [authIn, 'query', 'query'],
    [authIn, 'cookie', 'header'],
  ])('clamp %#', (clamp, value, want) => expect(clamp(value)).toBe(want));
});

describe('the WebKit adapter', () => {
  it('posts to the handler "vantrell", takes its reply and receives events', async () => {
    const { available, createWebKitTransport } = await import('./webkit.js');
    const posted = [];
    const win = {
      webkit: {
        messageHandlers: {
          vantrell: {
            postMessage(text) {
              const m = JSON.parse(text);
              posted.push(m);
              return Promise.resolve(JSON.stringify({ t: 'reply', c: m.c, ok: true, result: 42 }));
            },
          },
        },
      },
    };
    expect(available({})).toBe(false);
    expect(available(win)).toBe(true);
    const t = createWebKitTransport(win);
    await expect(t.call(5, [1]).promise).resolves.toBe(42);
    expect(posted[0]).toMatchObject({ t: 'call', m: 5, a: [1] });
    const seen = [];
    t.onEvent((name, data) => seen.push([name, data]));
    win.__vantrell.receive(JSON.stringify({ t: 'event', name: 'update:state', data: { s: 1 } }));
    win.__vantrell.receive('not json');
    expect(seen).toEqual([['update:state', { s: 1 }]]);
  });
});
