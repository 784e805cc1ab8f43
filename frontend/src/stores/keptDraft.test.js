import { describe, expect, it } from 'vitest';
import { nextTick, ref } from 'vue';
import { dropKeptDraft, keepDraft, readKeptDraft } from './keptDraft.js';

// A storage of its own per test, as the page's localStorage behaves.
function memory() {
  const m = new Map();
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => m.set(k, String(v)),
    removeItem: (k) => m.delete(k),
    keys: () => [...m.keys()],
  };
}

function editor(storage, { holding = () => false } = {}) {
  const ws = ref('w1');
  const text = ref('');
  const saved = ref('');
  const stop = keepDraft('area', {
    workspaceId: () => ws.value,
    dirty: () => text.value !== saved.value,
    record: () => ({ text: text.value }),
    holding,
    storage,
  });
  return { ws, text, saved, stop };
}

describe('kept drafts', () => {
  it('are kept while the editor is dirty, follow each change, and go once it is clean', async () => {
    const storage = memory();
    const e = editor(storage);
    e.text.value = 'а';
    await nextTick();
    expect(readKeptDraft('area', 'w1', storage)).toEqual({ text: 'а' });
    e.text.value = 'аб';
    await nextTick();
    expect(readKeptDraft('area', 'w1', storage)).toEqual({ text: 'аб' });
    e.saved.value = 'аб';
    await nextTick();
    expect(readKeptDraft('area', 'w1', storage)).toBeNull();
  });

  it('belong to their workspace: leaving it drops its draft, another keeps its own', async () => {
    const storage = memory();
    const e = editor(storage);
    e.text.value = 'x';
    await nextTick();
    e.ws.value = 'w2';
    await nextTick();
    expect(readKeptDraft('area', 'w1', storage)).toBeNull();
    expect(readKeptDraft('area', 'w2', storage)).toEqual({ text: 'x' });
  });

  it('stay while one read back is not in its editor yet, however clean the editor', async () => {
    const storage = memory();
    storage.setItem('vantrell.draft.area.w1', JSON.stringify({ text: 'from before' }));
    let held = true;
    const e = editor(storage, { holding: () => held });
    e.text.value = 'y';
    e.saved.value = 'y';
    await nextTick();
    e.text.value = 'z';
    e.saved.value = 'z';
    await nextTick();
    expect(readKeptDraft('area', 'w1', storage)).toEqual({ text: 'from before' });
    held = false;
    e.text.value = 'q';
    await nextTick();
    e.saved.value = 'q';
    await nextTick();
    expect(readKeptDraft('area', 'w1', storage)).toBeNull();
  });

  it('are not kept past the size limit, and unreadable ones read as none', async () => {
    const storage = memory();
    const e = editor(storage);
    e.text.value = 'x'.repeat(4 * 1024 * 1024 + 1);
    await nextTick();
    expect(readKeptDraft('area', 'w1', storage)).toBeNull();
    storage.setItem('vantrell.draft.area.w3', '{not json');
    expect(readKeptDraft('area', 'w3', storage)).toBeNull();
    storage.setItem('vantrell.draft.area.w3', '"text"');
    expect(readKeptDraft('area', 'w3', storage)).toBeNull();
    dropKeptDraft('area', 'w3', storage);
    expect(storage.keys()).toEqual([]);
  });
});
