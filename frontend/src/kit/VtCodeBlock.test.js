import { describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import { nextTick } from 'vue';
import VtCodeBlock from './VtCodeBlock.vue';
import { jsonTokensFrom, markTokens, plainFrom, tokenizeJson } from './codeTokens.js';

// Every piece cut in parts of `size`, the way the code block lays a long text out.
function inParts(cutter, source, size) {
  const out = [];
  let at = 0;
  do {
    const { tokens, end } = cutter(source, at, size);
    expect(end).toBeGreaterThanOrEqual(at);
    out.push(...tokens);
    if (end === at && at < source.length) throw new Error('no progress');
    at = end;
  } while (at < source.length);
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
  const json = '{"key" : "val", "n": -1.5e3, "t": true, "f":false, "z": null, "a": [1, {"b": "}"}]}  ';
  it.each([1, 2, 3, 5, 7, 1000])('JSON tokens cut every %i tokens join to one pass', (size) => {
    expect(inParts(jsonTokensFrom, json, size)).toEqual(tokenizeJson(json));
  });

  it.each([
    ['ascii', 'abcdefghij', 3, ['abc', 'def', 'ghi', 'j']],
    ['a surrogate pair at a border stays whole', 'ab😀cd', 3, ['ab', '😀c', 'd']],
    ['empty', '', 4, []],
  ])('plain text in parts: %s', (_, source, size, want) => {
    expect(inParts(plainFrom, source, size).map((t) => t.text)).toEqual(want);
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
  const source = `[${rows.join(',')}]`;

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
    const plain = 'строка\n'.repeat(20000);
    const block = mount(VtCodeBlock, { props: { source: '{"a":1}', language: 'json' } });
    await block.setProps({ source: plain, language: 'plain' });
    expect(block.find('pre').attributes('aria-busy')).toBe('true');
    await fullyLaidOut(block);
    expect(block.find('pre').element.textContent).toBe(plain);
    expect(block.findAll('.vt-code__key')).toHaveLength(0);
    block.unmount();
  });
});
