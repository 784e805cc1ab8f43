import { describe, expect, it } from 'vitest';
import {
  environmentDeleteText,
  folderDeleteText,
  formatJsonBody,
  isCurlPaste,
  jsonProblem,
  lostSecretsText,
  phases,
  responseBadge,
  timeoutValue,
} from './clientViews.js';

describe('JSON body check and layout', () => {
  it.each([
    ['{"id": {{id}}, "name": "{{name}}"}', true],
    ['[{{a}}, {{b}}]', true],
    ['{"a": 1,}', false],
    ['{"a": {{}}}', false],
    ['', true],
  ])('%s passes: %s', (text, ok) => {
    expect(jsonProblem(text) === '').toBe(ok);
  });

  it('re-indents without changing a value, number or placeholder', () => {
    const source = '{"big":12345678901234567890,"f":1.0,"e":1e3,"id":{{ user id }},"s":"a {{x}} , b","d":1,"d":2,"l":[],"o":{}}';
    expect(formatJsonBody(source)).toBe(
      [
        '{',
        '  "big": 12345678901234567890,',
        '  "f": 1.0,',
        '  "e": 1e3,',
        '  "id": {{ user id }},',
        '  "s": "a {{x}} , b",',
        '  "d": 1,',
        '  "d": 2,',
        '  "l": [],',
        '  "o": {}',
        '}',
      ].join('\n'),
    );
    expect(formatJsonBody('{"a": 1,}')).toBe('{"a": 1,}');
  });
});

describe('curl paste', () => {
  it.each([
    ["curl -H 'A: b' http://127.0.0.1/x", true],
    ['  $ curl http://x', true],
    ['$curl\thttp://x', true],
    ['curl', false],
    ['curly http://x', false],
    ['http://x/curl ', false],
  ])('%j is a command: %s', (text, yes) => {
    expect(isCurlPaste(text)).toBe(yes);
  });
});

describe('timing phases', () => {
  it.each([
    [
      { dnsMs: 0, connectMs: 5, tlsMs: 0, timeToFirstByteMs: 20, durationMs: 30 },
      [
        ['Соединение', '5 мс'],
        ['Ожидание ответа', '15 мс'],
        ['Загрузка', '10 мс'],
      ],
    ],
    [
      { dnsMs: -3, connectMs: 1, tlsMs: 2, timeToFirstByteMs: 2, durationMs: 1000 },
      [
        ['Соединение', '1 мс'],
        ['Рукопожатие', '2 мс'],
        ['Загрузка', '998 мс'],
      ],
    ],
    // a failed exchange: a head time-out waited after connecting, nothing was loaded
    [
      { dnsMs: 0, connectMs: 2, tlsMs: 0, timeToFirstByteMs: 0, durationMs: 200 },
      [
        ['Соединение', '2 мс'],
        ['Ожидание ответа', '198 мс'],
      ],
    ],
    // a refused certificate: connected, the handshake ran, no answer and no load
    [
      { dnsMs: 0, connectMs: 1, tlsMs: 30, timeToFirstByteMs: 0, durationMs: 31 },
      [
        ['Соединение', '1 мс'],
        ['Рукопожатие', '30 мс'],
      ],
    ],
    // refused before a connection stood: no phase was reached
    [{ dnsMs: 0, connectMs: 0, tlsMs: 0, timeToFirstByteMs: 0, durationMs: 3 }, []],
  ])('%j', (detail, want) => {
    const got = phases(detail);
    expect(got.map((p) => [p.name, p.duration])).toEqual(want);
    for (const p of got) expect(p.title).toBe(`${p.name}: ${p.duration}`);
  });

  it('a segment is at least 2 % wide', () => {
    const got = phases({ dnsMs: 1, connectMs: 0, tlsMs: 0, timeToFirstByteMs: 1, durationMs: 1000 });
    expect(got.map((p) => p.width)).toEqual([2, 99.9]);
  });
});

describe('labels', () => {
  it.each([
    [{ statusClass: 'failed', statusCode: 0 }, 'Сбой'],
    [{ statusClass: 'success', statusCode: 200, statusText: 'OK' }, '200 OK'],
    [{ statusClass: 'client-error', statusCode: 404, statusText: '' }, '404 Not Found'],
    [{ statusClass: 'success', statusCode: 299, statusText: '' }, '299'],
  ])('badge %j', (summary, want) => {
    expect(responseBadge(summary)).toBe(want);
  });

  it.each([
    ['', 30000],
    ['abc', 30000],
    ['0', 30000],
    ['1500', 1500],
  ])('timeout %j → %d', (raw, want) => {
    expect(timeoutValue(raw)).toBe(want);
  });

  it('folder and environment deletion texts count the whole subtree with plurals', () => {
    const req = { kind: 'request', children: [] };
    const folder = (name, children) => ({ kind: 'folder', name, children });
    expect(folderDeleteText(folder('api', [req, folder('v1', [req, req, folder('x', [])])]))).toBe(
      'Папка api будет удалена со всем содержимым: 3 запроса и 2 вложенные папки. Отменить удаление нельзя.',
    );
    expect(folderDeleteText(folder('b', [req]))).toBe(
      'Папка b будет удалена со всем содержимым: 1 запрос. Отменить удаление нельзя.',
    );
    expect(environmentDeleteText({ name: 'Dev', variables: [{}] })).toContain('вместе с 1 переменной.');
    expect(environmentDeleteText({ name: 'Dev', variables: [{}, {}] })).toContain('вместе с 2 переменными.');
  });

  it('the line on secret values a kept draft could not bring back names them', () => {
    expect(lostSecretsText(['token'])).toMatch(/^Несохранённое значение секрета «token» не восстановлено: значения секретов не хранятся в браузере\./);
    expect(lostSecretsText(['a', ''])).toMatch(/^Несохранённые значения секретов «a», «без имени» не восстановлены/);
  });
});
