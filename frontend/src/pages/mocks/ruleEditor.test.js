import { afterEach, describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import { mockRecord } from '../../clients/mocks.js';
import { contentDisposition, isDownload, withDownload } from '../../shared/mockBody.js';
import { delayFrom, headersOf, saveTooltip, statusFrom } from './ruleEditor.js';
import { mockNotice } from './mockNotice.js';
import MockRuleEditor from './MockRuleEditor.vue';

const MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 (KHTML, like Gecko)';
const LINUX = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0';
const ownAgent = navigator.userAgent;
const setAgent = (value) => Object.defineProperty(window.navigator, 'userAgent', { value, configurable: true });

const rule = (over = {}) =>
  mockRecord({
    id: 'r1',
    name: 'Пользователи',
    enabled: true,
    path: '/api/users/*',
    status: 200,
    headers: [{ name: 'Content-Type', value: 'application/json' }],
    body: { mode: 'text', text: '{}' },
    ...over,
  });

function editor(props = {}) {
  return mount(MockRuleEditor, { props: { rule: rule(), ...props }, attachTo: document.body });
}
const lastChange = (w) => w.emitted('change').at(-1)[0];
const button = (w, text) => w.findAll('button').find((b) => b.text() === text);

afterEach(() => {
  setAgent(ownAgent);
  document.body.innerHTML = '';
});

describe('download header', () => {
  it.each([
    ['report.body.pdf', 'attachment; filename="report.pdf"'],
    ['archive.tar.body.gz', 'attachment; filename="archive.tar.gz"'],
    ['data.body', 'attachment; filename="data.body"'],
    ['a"b\\c\rd\ne.body.txt', 'attachment; filename="a_b_c_d_e.txt"'],
    ['', 'attachment'],
  ])('%j', (name, value) => {
    expect(contentDisposition(name)).toBe(value);
  });

  it('switching replaces every Content-Disposition and reads "attachment" in any case', () => {
    const headers = [
      { name: 'content-disposition', value: 'inline' },
      { name: 'X-A', value: '1' },
      { name: 'Content-Disposition', value: 'inline; filename="x"' },
    ];
    expect(isDownload(headers)).toBe(false);
    const on = withDownload(headers, true, 'report.body.pdf');
    expect(on).toEqual([
      { name: 'X-A', value: '1' },
      { name: 'Content-Disposition', value: 'attachment; filename="report.pdf"' },
    ]);
    expect(isDownload([{ name: 'Content-Disposition', value: ' ATTACHMENT' }])).toBe(true);
    expect(withDownload(on, false, 'report.body.pdf')).toEqual([{ name: 'X-A', value: '1' }]);
  });
});

describe('editor fields', () => {
  it.each([
    ['404', 404, 404],
    ['', 0, 0],
    ['abc', 0, 0],
    ['-5', -5, 0],
  ])('status and delay from %j', (text, status, delay) => {
    expect([statusFrom(text), delayFrom(text)]).toEqual([status, delay]);
  });

  it('only rows switched on with a name become headers, in order', () => {
    const rows = [
      { key: 'B', value: '2', enabled: true },
      { key: ' ', value: 'x', enabled: true },
      { key: 'C', value: '3', enabled: false },
      { key: 'A', value: '1', enabled: true },
    ];
    expect(headersOf(rows)).toEqual([
      { name: 'B', value: '2' },
      { name: 'A', value: '1' },
    ]);
  });

  it.each([
    ['the stopped proxy wins', false, { mode: 'include', hosts: ['127.0.0.1'] }, 'localhost', 'info', /^Прокси остановлен/],
    ['a host the filter passes by', true, { mode: 'include', hosts: ['127.0.0.1'] }, 'localhost', 'warning', /^Узел localhost не перехватывается/],
    ['an intercepted host', true, { mode: 'exclude', hosts: ['*.cdn.test'] }, 'api.test', null, null],
    ['no host under a filter', true, { mode: 'exclude', hosts: ['x.test'] }, '', 'info', /^Мок без узла/],
    ['no host, every host captured', true, { mode: 'all', hosts: [] }, '', null, null],
  ])('notice: %s', (_, running, rules, host, tone, text) => {
    const n = mockNotice(running, rules, host);
    expect(n?.tone ?? null).toBe(tone);
    if (text) expect(n.text).toMatch(text);
  });
});

describe('MockRuleEditor', () => {
  it.each([
    [MAC, 'Сохранить · ⌘S'],
    [LINUX, 'Сохранить · Ctrl+S'],
  ])('the save tooltip for %s', (agent, title) => {
    setAgent(agent);
    expect(saveTooltip()).toBe(title);
    const w = editor();
    expect(button(w, 'Сохранить').attributes('title')).toBe(title);
    w.unmount();
  });

  it('Ctrl+S and ⌘+S save from anywhere, also with nothing changed', async () => {
    const w = editor();
    expect(button(w, 'Сохранить').attributes('disabled')).toBeDefined();
    w.find('input[aria-label="Имя"]').element.dispatchEvent(
      new KeyboardEvent('keydown', { key: 's', code: 'KeyS', ctrlKey: true, bubbles: true }),
    );
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ы', code: 'KeyS', metaKey: true }));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', code: 'KeyS' }));
    const saves = w.emitted('save');
    expect(saves).toHaveLength(2);
    w.unmount();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', code: 'KeyS', ctrlKey: true }));
    expect(saves).toHaveLength(2);
  });

  it('"Форматировать" re-indents JSON keeping numbers as written; broken JSON disables it', async () => {
    const text = '{"id":12345678901234567890,"price":1.0,"big":1E+400,"list":[1,{}]}';
    const w = editor({ rule: rule({ body: { mode: 'text', text } }) });
    await button(w, 'Форматировать').trigger('click');
    expect(lastChange(w).body.text).toBe(
      '{\n  "id": 12345678901234567890,\n  "price": 1.0,\n  "big": 1E+400,\n  "list": [\n    1,\n    {}\n  ]\n}',
    );
    await w.setProps({ rule: rule({ body: { mode: 'text', text: '{"a":' } }) });
    expect(w.text()).toContain('JSON с ошибкой: ');
    expect(button(w, 'Форматировать').attributes('disabled')).toBeDefined();
    // no check for a body that is not JSON
    await w.setProps({ rule: rule({ headers: [{ name: 'Content-Type', value: 'text/plain' }], body: { mode: 'text', text: '{"a":' } }) });
    expect(w.text()).not.toContain('JSON с ошибкой');
  });

  it('going to "Текст" empties the text and drops a newly chosen file; going to "Файл" keeps all', async () => {
    const chosen = { mode: 'file', source: 'grant-1', fileName: 'a.pdf', size: 3, contentType: 'application/pdf' };
    const w = editor({ rule: rule({ body: chosen }) });
    expect(w.text()).toContain('Файл скопируется в рабочее пространство при сохранении.');
    expect(button(w, 'Показать на диске')).toBeUndefined();
    await w.findAll('[role="tab"]')[0].trigger('click');
    expect(lastChange(w).body).toMatchObject({ mode: 'text', text: '', source: '', fileName: '' });
    await w.setProps({ rule: rule({ body: { mode: 'text', text: 'hi', fileName: 'r1.body.txt', size: 2 } }) });
    await w.findAll('[role="tab"]')[1].trigger('click');
    expect(lastChange(w).body).toMatchObject({ mode: 'file', text: 'hi', fileName: 'r1.body.txt' });
  });

  it('the delete button asks first; another rule starts over', async () => {
    const w = editor();
    await button(w, 'Удалить').trigger('click');
    expect(w.emitted('remove')).toBeUndefined();
    await w.setProps({ rule: rule({ id: 'r2' }) });
    expect(button(w, 'Удалить мок?')).toBeUndefined();
    await button(w, 'Удалить').trigger('click');
    await button(w, 'Удалить мок?').trigger('click');
    expect(w.emitted('remove')).toHaveLength(1);
  });

  it('header rows keep a switched-off row until the headers change from outside', async () => {
    const w = editor();
    await w.find('input[type="checkbox"][aria-label="Выключить"]').setValue(false);
    expect(lastChange(w).headers).toEqual([]);
    await w.setProps({ rule: rule({ headers: [] }) });
    expect(w.findAll('[data-field="key"]')).toHaveLength(1);
    await w.setProps({ rule: rule({ headers: [{ name: 'X-New', value: '1' }] }) });
    const keys = w.findAll('[data-field="key"]').map((i) => i.element.value);
    expect(keys).toEqual(['X-New']);
  });

  it('endpoint mode hides the host and offers the folders', () => {
    const w = editor({ hostEditable: false, folders: ['v1', 'v1/admin'], namePlaceholder: 'Имя ручки' });
    expect(w.find('input[aria-label="Узел"]').exists()).toBe(false);
    expect(w.text()).not.toContain('Узел указывается точно');
    const options = w.findAll('select[aria-label="Папка"] option').map((o) => o.text());
    expect(options).toEqual(['Без папки', 'v1', 'v1/admin']);
  });
});
