import { describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import { nextTick } from 'vue';
import VtCodeBlock from './VtCodeBlock.vue';
import { linesFrom, markTokens, prettyJson, tokenizeJson } from './codeTokens.js';

// The parts of a text at least `min` characters long each, the way the code block cuts it.
function parts(source, min, json) {
  const out = [];
  let at = 0;
  while (at < source.length) {
    const { tokens, end } = linesFrom(source, at, min, json);
    expect(end).toBeGreaterThan(at);
    out.push({ text: source.slice(at, end), tokens });
    at = end;
  }
  return out;
}

// Neighbouring plain pieces as one: cutting a part may split white space, nothing else.
function merged(tokens) {
  const out = [];
  for (const t of tokens) {
    const last = out.at(-1);
    if (last && last.kind === 'plain' && t.kind === 'plain') last.text += t.text;
    else out.push({ ...t });
  }
  return out;
}

const frames = async (n) => {
  for (let i = 0; i < n; i++) {
    await new Promise((ok) => requestAnimationFrame(ok));
    await nextTick();
  }
};

async function fullyLaidOut(block, limit = 200) {
  for (let i = 0; i < limit && block.find('pre').attributes('aria-busy') === 'true'; i++) {
    await frames(1);
  }
  expect(block.find('pre').attributes('aria-busy')).toBeUndefined();
}

describe('code block parts', () => {
  const rows = Array.from({ length: 40 }, (_, i) => `{"id":${i},"s":"a\\nb","t":true,"f":false,"z":null}`);
  const pretty = prettyJson(`[${rows.join(',')}]`);
  it.each([
    ['pretty JSON', 1, pretty],
    ['pretty JSON', 50, pretty],
    ['pretty JSON', 10000, pretty],
    ['one long line', 10, `[${rows.join(',')}]`],
    ['a line break inside a string', 3, '{"a":"x\ny",\n"b":1}\n'],
  ])('%s in parts of at least %i characters: whole lines, the tokens of one pass', (_, min, source) => {
    const cut = parts(source, min, true);
    expect(cut.map((p) => p.text).join('')).toBe(source);
    cut.slice(0, -1).forEach((p) => expect(p.text.endsWith('\n') || p.text.endsWith(',')).toBe(true));
    cut.forEach((p) => expect(p.tokens.map((t) => t.text).join('')).toBe(p.text));
    expect(merged(cut.flatMap((p) => p.tokens))).toEqual(merged(tokenizeJson(source)));
    if (!source.includes('\n')) {
      // a long line is cut after commas once it runs past twice the least length
      expect(cut.length).toBeGreaterThan(1);
      cut.slice(0, -1).forEach((p) => expect(p.text.length).toBeLessThan(2 * min + 40));
    }
  });

  it.each([
    ['lines', 'ab\ncd\nef\ngh', 3, ['ab\ncd\n', 'ef\ngh']],
    ['a long line', 'abcdefgh', 3, ['abcdef', 'gh']],
    ['a surrogate pair at the cut stays whole', 'abcde😀fgh', 3, ['abcde😀', 'fgh']],
    ['empty', '', 4, []],
  ])('plain text in parts: %s', (_, source, min, want) => {
    expect(parts(source, min, false).map((p) => p.text)).toEqual(want);
  });

  it('marks of parts taken one by one join to those of the whole text', () => {
    const tokens = tokenizeJson('{"ab":"xab","c":"ab"}');
    const matches = [2, 8, 17];
    const offset = tokens.slice(0, 4).reduce((n, t) => n + t.text.length, 0);
    expect([
      ...markTokens(tokens.slice(0, 4), matches, 2),
      ...markTokens(tokens.slice(4), matches, 2, offset),
    ]).toEqual(markTokens(tokens, matches, 2));
  });
});

describe('code block with a long text', () => {
  const rows = Array.from({ length: 400 }, (_, i) => `{"id":${i},"name":"запись ${i}","ok":true}`);
  const source = prettyJson(`[${rows.join(',')}]`);

  it('shows the beginning at once and the whole text, coloured as in one go, frames later', async () => {
    const block = mount(VtCodeBlock, { props: { source, language: 'json' } });
    const pre = block.find('pre');
    expect(pre.attributes('aria-busy')).toBe('true');
    expect(source.startsWith(pre.text())).toBe(true);
    expect(pre.text().length).toBeLessThan(source.length);
    await fullyLaidOut(block);
    expect(block.find('pre').element.textContent).toBe(source);
    expect(block.findAll('.vt-code__key')).toHaveLength(3 * rows.length);
    expect(block.findAll('.vt-code__boolean')).toHaveLength(rows.length);
    block.unmount();
  });

  it('an active match beyond what is laid out is laid out and marked at once', async () => {
    const block = mount(VtCodeBlock, {
      props: { source, language: 'json', query: 'запись 399', activeIndex: -1 },
    });
    expect(block.emitted('matches')[0]).toEqual([1]);
    await block.setProps({ activeIndex: 0 });
    await nextTick();
    expect(block.find('.vt-code__match--active').text()).toBe('запись 399');
    await fullyLaidOut(block);
    expect(block.findAll('.vt-code__match')).toHaveLength(1);
    block.unmount();
  });

  it('a new text starts over; plain text is laid out in parts too', async () => {
    const plain = 'строка\n'.repeat(6000);
    const block = mount(VtCodeBlock, { props: { source: '{"a":1}', language: 'json' } });
    await block.setProps({ source: plain, language: 'plain' });
    expect(block.find('pre').attributes('aria-busy')).toBe('true');
    await fullyLaidOut(block);
    expect(block.find('pre').element.textContent).toBe(plain);
    expect(block.findAll('.vt-code__key')).toHaveLength(0);
    block.unmount();
  });
});
