import { describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import { requestLink, resolveLink, unopenableText } from './noteLinks.js';
import { filterRequests, folderCounts, highlight, saveStateLabel, visibleRows } from './notesTree.js';
import { indent, keyChange, link, outdent, wrap } from './editKeys.js';
import { renderMarkdown } from '../../kit/markdown.js';
import VtMarkdown from '../../kit/VtMarkdown.vue';

describe('note links', () => {
  it.each([
    ['../other.md', 'a/b/c.md', { kind: 'note', path: 'a/other.md' }],
    ['other.md', 'a/b/c.md', { kind: 'note', path: 'a/b/other.md' }],
    ['./x/./y.MD#part', 'a/c.md', { kind: 'note', path: 'a/x/y.MD' }],
    ['/top.md?v=1', 'a/b/c.md', { kind: 'note', path: 'top.md' }],
    ['Plan%20A.md', 'c.md', { kind: 'note', path: 'Plan A.md' }],
    ['../../../x.md', 'a/b/c.md', { kind: 'none' }],
    ['plan.txt', 'c.md', { kind: 'none' }],
    ['/', 'c.md', { kind: 'none' }],
    ['%E0.md', 'c.md', { kind: 'none' }],
    ['', 'c.md', { kind: 'none' }],
    ['#heading', 'c.md', { kind: 'none' }],
    ['javascript:alert(1)', 'c.md', { kind: 'none' }],
    ['file:///etc/passwd.md', 'c.md', { kind: 'none' }],
    ['//evil.test/x.md', 'c.md', { kind: 'none' }],
    [' HTTPS://example.test/a ', 'c.md', { kind: 'url', url: 'HTTPS://example.test/a' }],
    ['mailto:team@example.test', 'c.md', { kind: 'url', url: 'mailto:team@example.test' }],
    ['Request:a%2Fb', 'c.md', { kind: 'request', id: 'a/b' }],
    ['request:%20', 'c.md', { kind: 'none' }],
    ['request:%E0', 'c.md', { kind: 'none' }],
  ])('%s from %s', (target, from, want) => {
    expect(resolveLink(target, from)).toEqual(want);
  });

  it('writes a request link with the brackets of the name dropped and the id encoded', () => {
    const text = requestLink('GET', 'List [all] users', 'a/b c');
    expect(text).toBe('[GET List all users](request:a%2Fb%20c)');
    expect(resolveLink(text.slice(text.indexOf('(') + 1, -1), 'x.md')).toEqual({ kind: 'request', id: 'a/b c' });
    expect(unopenableText('plan.txt')).toBe(
      'Ссылку «plan.txt» открыть нельзя: поддерживаются адреса http, https, mailto, ссылки на другие заметки .md и на запросы коллекций',
    );
  });
});

describe('notes tree and search helpers', () => {
  const tree = [
    { kind: 'folder', name: 'a', path: 'a', children: [
      { kind: 'folder', name: 'b', path: 'a/b', children: [{ kind: 'note', name: 'x', path: 'a/b/x.md', children: [] }] },
      { kind: 'folder', name: 'e', path: 'a/e', children: [] },
      { kind: 'note', name: 'y', path: 'a/y.md', children: [] },
    ] },
    { kind: 'note', name: 'z', path: 'z.md', children: [] },
  ];

  it('shows the children of open folders only, 14 px per level plus 8', () => {
    const rows = visibleRows(tree, new Set(['a']));
    expect(rows.map((r) => [r.node.path, r.indent])).toEqual([['a', 8], ['a/b', 22], ['a/e', 22], ['a/y.md', 22], ['z.md', 8]]);
    expect(folderCounts(tree[0])).toEqual({ notes: 2, folders: 2 });
  });

  it.each([
    ['Budget budget', 'bud', [['Bud', true], ['get ', false], ['bud', true], ['get', false]]],
    ['aaaa', 'aa', [['aa', true], ['aa', true]]],
    ['plan', '  PL ', [['pl', true], ['an', false]]],
    ['plan', 'zz', [['plan', false]]],
    ['plan', '', [['plan', false]]],
    ['İstanbul', 'stan', [['İstanbul', false]]],
  ])('highlights %s for %j', (text, query, want) => {
    expect(highlight(text, query).map((p) => [p.text, p.hit])).toEqual(want);
  });

  it('filters requests by method, name and folder; names the save states', () => {
    const reqs = [
      { id: '1', method: 'GET', name: 'Users', folder: 'Admin / People' },
      { id: '2', method: 'POST', name: 'Orders', folder: '' },
    ];
    expect(filterRequests(reqs, ' post ').map((r) => r.id)).toEqual(['2']);
    expect(filterRequests(reqs, 'people').map((r) => r.id)).toEqual(['1']);
    expect(filterRequests(reqs, '').length).toBe(2);
    expect(['pending', 'saving', 'failed', 'saved'].map(saveStateLabel)).toEqual(['Изменено', 'Сохранение…', 'Не сохранено', 'Сохранено']);
  });
});

describe('editing keys', () => {
  // Applies a change to text with the selection written as [ and ].
  const run = (fn, marked, ...rest) => {
    const start = marked.indexOf('[');
    const end = marked.indexOf(']') - 1;
    const value = marked.replace('[', '').replace(']', '');
    const c = fn(value, start, end, ...rest);
    if (c === null) return null;
    const out = value.slice(0, c.from) + c.insert + value.slice(c.to);
    return out.slice(0, c.selStart) + '[' + out.slice(c.selStart, c.selEnd) + ']' + out.slice(c.selEnd);
  };

  const bold = (v, s, e) => wrap(v, s, e, '**', 'жирный текст');
  const italic = (v, s, e) => wrap(v, s, e, '_', 'курсив');
  it.each([
    [indent, 'ab[]c', 'ab  []c'],
    [indent, 'x\n[one\ntw]o\nz', 'x\n  [one\n  tw]o\nz'],
    [indent, '[one\n]two', '  [one\n]two'],
    [outdent, '  a[]b', 'a[]b'],
    [outdent, ' [a\n  b\nc]', '[a\nb\nc]'],
    [outdent, 'a[]b', null],
    [bold, 'a [b] c', 'a **[b]** c'],
    [bold, 'a **[b]** c', 'a [b] c'],
    [bold, 'a [**b**] c', 'a [b] c'],
    [italic, 'a []', 'a _[курсив]_'],
    [link, 'see [docs]', 'see [docs]([https://])'.replace('[docs]([', '[docs]([')],
    [link, '[]', '[текст ссылки]([https://])'],
  ])('case %#: %2$j', (fn, before, after) => {
    expect(run(fn, before)).toBe(after);
  });

  it('takes the keys of the field, by place on the keyboard, and no others', () => {
    const key = (over) => ({ key: '', code: '', ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...over });
    expect(keyChange(key({ key: 'и', code: 'KeyB', ctrlKey: true }), 'x', 0, 1).insert).toBe('**x**');
    expect(keyChange(key({ key: 'b', code: 'KeyB', ctrlKey: true, altKey: true }), 'x', 0, 1)).toBe(null);
    expect(keyChange(key({ key: 'b', code: 'KeyB', metaKey: true }), 'x', 0, 1, true).insert).toBe('**x**');
    expect(keyChange(key({ key: 'Tab', shiftKey: true }), 'x', 0, 0)).toBe(false);
    expect(keyChange(key({ key: 'e', code: 'KeyE', ctrlKey: true }), 'x', 0, 0)).toBe(null);
  });
});

describe('VtMarkdown', () => {
  it.each([
    ['raw HTML is text', '<script>alert(1)</script> <b>x</b>', ['&lt;script&gt;', '&lt;b&gt;'], ['<script', '<b>']],
    ['a remote image is a link', '![logo](https://example.test/a.png)', ['<a href="https://example.test/a.png">logo</a>'], ['<img']],
    ['an image without text names its source', '![](pic.png)', ['<a href="pic.png">pic.png</a>'], ['<img']],
    ['an svg data image is a link', '![x](data:image/svg+xml;base64,AAAA)', [], ['<img']],
    ['a png data image is shown', '![dot](data:image/png;base64,iVBORw0KGgo=)', ['<img src="data:image/png;base64,iVBORw0KGgo=" alt="dot">'], []],
    ['bare addresses become links, quotes stay straight', 'see https://example.test/x "q" -- (c)', ['<a href="https://example.test/x">', '&quot;q&quot; -- (c)'], ['«', '©']],
    ['tables and strikethrough', '| a |\n|---|\n| b |\n\n~~gone~~', ['<table>', '<s>gone</s>'], []],
    ['a javascript link is no link', '[x](javascript:alert(1))', [], ['href="javascript']],
  ])('%s', (_, source, has, hasNot) => {
    const html = renderMarkdown(source);
    for (const h of has) expect(html).toContain(h);
    for (const h of hasNot) expect(html).not.toContain(h);
  });

  it('reports a click on a link instead of navigating', async () => {
    const w = mount(VtMarkdown, { props: { source: 'go to [**the plan**](plan.md)' } });
    const event = new MouseEvent('click', { bubbles: true, cancelable: true });
    w.find('strong').element.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(w.emitted('link')).toEqual([['plan.md']]);
  });
});
