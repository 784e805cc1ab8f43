import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import { defineComponent, h, nextTick, ref } from 'vue';
import VtDialog from './VtDialog.vue';
import VtConfirmDialog from './VtConfirmDialog.vue';
import VtUnsavedDialog from './VtUnsavedDialog.vue';
import VtCodeBlock from './VtCodeBlock.vue';
import VtFindBar from './VtFindBar.vue';
import VtKeyValueEditor from './VtKeyValueEditor.vue';
import VtVirtualList from './VtVirtualList.vue';
import VtIcon from './VtIcon.vue';
import VtQrCode from './VtQrCode.vue';
import VtTreeAction from './VtTreeAction.vue';
import VtTreeField from './VtTreeField.vue';
import { useTreeEditing } from './useTreeEditing.js';
import { iconNames } from './icons.js';
import { prettyJson, tokenizeJson, findMatches, markTokens } from './codeTokens.js';
import { virtualWindow, nearEnd } from './virtualWindow.js';
import { findStatus } from './findStatus.js';
import { useSplitPanel } from './useSplitPanel.js';
import { useCopy, copyLabel } from './useCopy.js';
import { createFakeTransport } from '../bridge/fake.js';
import { useTransport } from '../bridge/index.js';

afterEach(() => {
  document.body.innerHTML = '';
});

const escape = () =>
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));

describe('dialogs', () => {
  it('Escape closes only the dialog opened last', async () => {
    const first = mount(VtDialog, { props: { title: 'Первый' }, attachTo: document.body });
    const second = mount(VtDialog, { props: { title: 'Второй' }, attachTo: document.body });
    escape();
    expect(second.emitted('close')).toHaveLength(1);
    expect(first.emitted('close')).toBeUndefined();
    second.unmount();
    escape();
    expect(first.emitted('close')).toHaveLength(1);
    first.unmount();
  });

  it('a press on the overlay closes, a press inside does not', async () => {
    const d = mount(VtDialog, { props: { title: 'Д' }, attachTo: document.body });
    document.querySelector('.vt-dialog__body').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(d.emitted('close')).toBeUndefined();
    document.querySelector('.vt-dialog-overlay').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(d.emitted('close')).toHaveLength(1);
    d.unmount();
  });

  describe('confirmation', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it('the confirm button waits 500 ms; Escape counts as cancel; focus starts on Отмена', async () => {
      const c = mount(VtConfirmDialog, { props: { title: 'Удалить?' }, attachTo: document.body });
      await nextTick();
      await nextTick();
      const [cancel, confirm] = document.querySelectorAll('.vt-dialog__foot button');
      expect(document.activeElement).toBe(cancel);
      expect(confirm.disabled).toBe(true);
      confirm.click();
      expect(c.emitted('confirm')).toBeUndefined();
      await vi.advanceTimersByTimeAsync(499);
      expect(confirm.disabled).toBe(true);
      await vi.advanceTimersByTimeAsync(1);
      expect(confirm.disabled).toBe(false);
      confirm.click();
      expect(c.emitted('confirm')).toHaveLength(1);
      escape();
      expect(c.emitted('cancel')).toHaveLength(1);
      c.unmount();
    });
  });

  it('the unsaved question: each button gives its own answer, Escape cancels', async () => {
    for (const [button, answer] of [
      ['Отмена', 'cancel'],
      ['Не сохранять', 'discard'],
      ['Сохранить', 'save'],
      [null, 'cancel'],
    ]) {
      const w = mount(VtUnsavedDialog, { slots: { default: 'В ручке есть изменения' }, attachTo: document.body });
      if (button === null) escape();
      else [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === button).click();
      expect(Object.keys(w.emitted()).filter((e) => ['cancel', 'discard', 'save'].includes(e))).toEqual([answer]);
      expect(document.body.textContent).toContain('В ручке есть изменения');
      w.unmount();
    }
  });
});

describe('code block and find bar', () => {
  it('caps matches at 10000 and the bar shows the grouped count with "+"', () => {
    expect(findMatches('ab '.repeat(12000), 'AB')).toHaveLength(10000);
    expect(findStatus('ab', 10000, 0)).toBe('1 из 10\u00a0000+');
    expect(findStatus('ab', 9999, 4)).toBe('5 из 9999');
    expect(findStatus('', 3, 0)).toBe('');
  });

  it('the block reports its matches and marks the active one', async () => {
    const block = mount(VtCodeBlock, {
      props: { source: '{"a":"Ab","b":"ab"}', language: 'json', query: 'ab', activeIndex: 1 },
    });
    expect(block.emitted('matches')[0]).toEqual([2]);
    expect(block.find('.vt-code__match--active').text()).toBe('ab');
    expect(block.findAll('.vt-code__key')).toHaveLength(2);
    await block.setProps({ caseSensitive: true });
    expect(block.emitted('matches').at(-1)).toEqual([1]);
    const bar = mount(VtFindBar, { props: { query: 'ab', count: 10000, activeIndex: 0 } });
    expect(bar.find('.vt-find__status').text()).toBe('1 из 10\u00a0000+');
  });

  it('find bar keys: Enter, Shift+Enter, Escape stops there', async () => {
    const bar = mount(VtFindBar, { props: { query: 'x', count: 0 }, attachTo: document.body });
    expect(bar.find('.vt-find__status').text()).toBe('Нет совпадений');
    const input = bar.find('input');
    await input.trigger('keydown', { key: 'Enter' });
    await input.trigger('keydown', { key: 'Enter', shiftKey: true });
    const outer = vi.fn();
    document.addEventListener('keydown', outer);
    await input.trigger('keydown', { key: 'Escape' });
    document.removeEventListener('keydown', outer);
    expect(Object.keys(bar.emitted())).toEqual(expect.arrayContaining(['next', 'previous', 'close']));
    expect(outer).not.toHaveBeenCalled();
    bar.unmount();
  });

  it.each([
    ['{"id":12345678901234567890,"v":1.0,"e":1E+3,"k":1,"k":2}',
      '{\n  "id": 12345678901234567890,\n  "v": 1.0,\n  "e": 1E+3,\n  "k": 1,\n  "k": 2\n}'],
    ['[ ]', '[]'],
    ['{"a":{},"b":[1,[2]],"c":"x,y:{z}"}',
      '{\n  "a": {},\n  "b": [\n    1,\n    [\n      2\n    ]\n  ],\n  "c": "x,y:{z}"\n}'],
    ['{"a":1,}', '{"a":1,}'],
    ['not json', 'not json'],
  ])('pretty form of %s keeps every token as written', (source, want) => {
    expect(prettyJson(source)).toBe(want);
  });

  it('tokens join back to the source and split at match borders', () => {
    const src = '{"key" : "val", "n": -1.5e3, "t": true, "z": null}';
    const tokens = tokenizeJson(src);
    expect(tokens.map((t) => t.text).join('')).toBe(src);
    expect(tokens.filter((t) => t.kind === 'key').map((t) => t.text)).toEqual(['"key"', '"n"', '"t"', '"z"']);
    expect(tokens.find((t) => t.kind === 'number').text).toBe('-1.5e3');
    const matches = findMatches(src, 'y" : "v');
    expect(matches).toEqual([4]);
    const marked = markTokens(tokens, matches, 'y" : "v'.length).filter((p) => p.match === 0);
    expect(marked.map((p) => [p.kind, p.text])).toEqual([
      ['key', 'y"'],
      ['plain', ' '],
      ['punctuation', ':'],
      ['plain', ' '],
      ['string', '"v'],
    ]);
    expect(findMatches('aaaa', 'aa')).toEqual([0, 2]);
  });
});

describe('key-value editor', () => {
  it('typing into the ghost line appends one enabled row and keeps the given list', async () => {
    const rows = Object.freeze([Object.freeze({ key: 'A', value: '1', enabled: false })]);
    const Host = defineComponent({
      setup() {
        const list = ref(rows);
        return () =>
          h(VtKeyValueEditor, {
            rows: list.value,
            'onUpdate:rows': (v) => (list.value = v),
            create: () => ({ key: '', value: '', enabled: false, extra: 7 }),
          });
      },
    });
    const w = mount(Host, { attachTo: document.body });
    const ghost = w.findAll('.vt-kve__ghost input');
    ghost[1].element.value = 'v';
    await ghost[1].trigger('input');
    await nextTick();
    const editor = w.findComponent(VtKeyValueEditor);
    expect(editor.props('rows')).toEqual([
      { key: 'A', value: '1', enabled: false },
      { key: '', value: 'v', enabled: true, extra: 7 },
    ]);
    const newField = w.find('[data-row="1"][data-field="value"]').element;
    expect(document.activeElement).toBe(newField);
    expect(newField.selectionStart).toBe(1);
    expect(ghost[1].element.value).toBe('');
    const all = w.find('[aria-label="Включить все"]').element;
    expect(all.indeterminate).toBe(true);
    w.unmount();
  });
});

describe('virtual list', () => {
  it('the window of 1000 rows of 28 px in 280 px', () => {
    expect(virtualWindow(0, 280, 28, 8, 1000)).toEqual({ first: 0, count: 26 });
    expect(virtualWindow(2800, 280, 28, 8, 1000)).toEqual({ first: 92, count: 26 });
    expect(virtualWindow(27720, 280, 28, 8, 1000)).toEqual({ first: 982, count: 18 });
    expect(virtualWindow(0, 280, 28, 8, 3)).toEqual({ first: 0, count: 3 });
    expect(nearEnd(0, 280, 28, 1000)).toBe(false);
    expect(nearEnd(28000 - 280 - 281, 280, 28, 1000)).toBe(false);
    expect(nearEnd(28000 - 280 - 279, 280, 28, 1000)).toBe(true);
  });

  it('renders only the window', () => {
    const items = Array.from({ length: 1000 }, (_, i) => i);
    const w = mount(VtVirtualList, {
      props: { items, itemHeight: 28 },
      slots: { default: ({ item }) => h('span', String(item)) },
    });
    const shown = w.findAll('.vt-vlist__item').map((x) => Number(x.text()));
    // happy-dom reports no height: the viewport renders the overscan only
    expect(shown[0]).toBe(0);
    expect(shown.length).toBeLessThanOrEqual(26);
    expect(w.find('.vt-vlist__canvas').attributes('style')).toContain('height: 28000px');
  });
});

describe('split panel and copy', () => {
  beforeEach(() => window.localStorage.clear());

  it.each([
    ['0.95', 0.9],
    ['0.1', 0.2],
    ['0.5', 0.5],
    ['abc', 0.45],
    ['', 0.45],
    [null, 0.6],
  ])('stored %s starts at %s', (stored, want) => {
    if (stored !== null) window.localStorage.setItem('vantrell.test.split', stored);
    const { fraction } = useSplitPanel('vantrell.test.split', null, 0.6);
    expect(fraction.value).toBe(want);
  });

  it('reset stores the default with three decimals; a drag follows the pointer', () => {
    const container = { getBoundingClientRect: () => ({ top: 100, height: 400 }) };
    const panel = useSplitPanel('vantrell.test.split', container);
    panel.start({ preventDefault() {} });
    window.dispatchEvent(new MouseEvent('pointermove', { clientY: 300 }));
    expect(panel.fraction.value).toBe(0.5);
    expect(panel.dragging.value).toBe(true);
    window.dispatchEvent(new MouseEvent('pointerup'));
    expect(window.localStorage.getItem('vantrell.test.split')).toBe('0.500');
    panel.reset();
    expect(window.localStorage.getItem('vantrell.test.split')).toBe('0.450');
    expect(panel.percent.value).toBe('45%');
  });

  it('copy reports, then returns to idle after 1600 ms', async () => {
    vi.useFakeTimers();
    const fake = createFakeTransport();
    useTransport(fake);
    const { state, copy } = useCopy();
    await expect(copy('')).resolves.toBe(false);
    expect(fake.clipboard).toEqual([]);
    await expect(copy('curl x')).resolves.toBe(true);
    expect(fake.clipboard).toEqual(['curl x']);
    expect(copyLabel(state.value)).toBe('Скопировано');
    await vi.advanceTimersByTimeAsync(1599);
    expect(state.value).toBe('copied');
    await vi.advanceTimersByTimeAsync(1);
    expect(state.value).toBe('idle');
    fake.copyText = () => Promise.reject(new Error('нет'));
    await expect(copy('x')).resolves.toBe(false);
    expect(copyLabel(state.value)).toBe('Не удалось скопировать');
    vi.useRealTimers();
  });
});

describe('icons and QR', () => {
  it('there are 45 icons, each drawn with at least one path', () => {
    expect(iconNames).toHaveLength(45);
    for (const name of iconNames) {
      const w = mount(VtIcon, { props: { name } });
      expect(w.findAll('path').length).toBeGreaterThan(0);
    }
    const labelled = mount(VtIcon, { props: { name: 'alert', label: 'Ошибка' } });
    expect(labelled.attributes('role')).toBe('img');
    expect(mount(VtIcon, { props: { name: 'alert' } }).attributes('aria-hidden')).toBe('true');
  });

  it('the QR code draws modules in the coordinate space of the module count', () => {
    const w = mount(VtQrCode, { props: { value: 'http://192.168.1.5:9090/' } });
    const box = w.attributes('viewBox').split(' ').map(Number);
    expect(box[2]).toBe(25 + 4); // version 2 at level M, border of 2 on each side
    expect(w.find('path').attributes('d')).toMatch(/^M\d+ \d+h1v1h-1z/);
  });
});

describe('side tree editing', () => {
  // A row that can be renamed and deleted, as the side trees build it; `tick` re-renders the row
  // the way live updates of a tree do.
  const Row = defineComponent({
    props: { tick: { type: Number, default: 0 } },
    emits: ['rename', 'remove'],
    setup(props, { emit }) {
      const root = ref(null);
      const edits = useTreeEditing(root, 'application/x-test');
      function commit(event) {
        const name = edits.takeRename('a', event, 'Старое');
        if (name !== '') emit('rename', name);
      }
      return () =>
        h('div', { ref: root, 'data-tick': props.tick }, [
          edits.renaming.value === 'a'
            ? h(VtTreeField, {
                value: 'Старое',
                onCommit: commit,
                onCancel: () => (edits.renaming.value = ''),
              })
            : h('button', { class: 'rename', onClick: () => edits.startRename('a') }, 'Старое'),
          h(VtTreeAction, {
            icon: 'trash',
            label: 'Удалить',
            armed: edits.armed.value === 'a',
            onClick: () => edits.confirmDelete('a') && emit('remove'),
          }),
        ]);
    },
  });

  it('rename: focused with the name selected, Enter commits once, Escape and an unchanged name do not', async () => {
    const w = mount(Row, { attachTo: document.body });
    for (const [typed, key, emitted] of [
      ['  Новое ', 'Enter', ['Новое']],
      ['Другое', 'Escape', undefined],
      ['Старое', 'Enter', undefined],
    ]) {
      await w.find('.rename').trigger('click');
      await nextTick();
      const input = w.find('input[data-rename]');
      expect(document.activeElement).toBe(input.element);
      expect(input.element.selectionEnd - input.element.selectionStart).toBe('Старое'.length);
      input.element.value = typed;
      await input.trigger('keydown', { key });
      await input.trigger('blur');
      expect(w.find('input').exists()).toBe(false);
      expect(w.emitted('rename')?.slice(-1)?.[0]).toEqual(emitted);
      w.emitted().rename?.splice(0);
    }
    w.unmount();
  });

  it('the typed name survives a re-render of the tree', async () => {
    const w = mount(Row, { attachTo: document.body });
    await w.find('.rename').trigger('click');
    w.find('input').element.value = 'Набранное';
    await w.setProps({ tick: 1 });
    expect(w.find('input').element.value).toBe('Набранное');
    w.unmount();
  });

  it('delete asks on the first click and deletes on the second', async () => {
    const w = mount(Row);
    const button = () => w.find('.vt-tree-action');
    expect([button().attributes('title'), button().attributes('aria-label')]).toEqual(['Удалить', 'Удалить']);
    await button().trigger('click');
    expect([button().text(), button().attributes('title'), button().classes('is-armed')]).toEqual([
      'Удалить?',
      'Нажмите ещё раз, чтобы удалить',
      true,
    ]);
    expect(w.emitted('remove')).toBeUndefined();
    await button().trigger('click');
    expect(w.emitted('remove')).toHaveLength(1);
    expect(button().text()).toBe('');
  });
});
