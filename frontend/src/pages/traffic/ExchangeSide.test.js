import { describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import ExchangeSide from './ExchangeSide.vue';
import { detailRecord } from '../../clients/traffic.js';

const withBody = (text, over = {}) =>
  detailRecord({
    summary: { id: 'x1', method: 'GET', path: '/', host: 'h.test', statusCode: 200 },
    responseHeaders: [{ name: 'Content-Type', value: 'application/json' }],
    responseBody: { kind: 'json', size: text.length, text, ...over },
  });

async function bodyTab(detail) {
  const side = mount(ExchangeSide, { props: { detail, side: 'response' } });
  await side.findAll('[role="tab"]').find((t) => t.text() === 'Body').trigger('click');
  return side;
}

describe('exchange side body', () => {
  it.each([
    ['numbers, escapes and repeated keys stay as they came', '{"id":12345678901234567890,"v":1.0,"s":"\\u00e9","k":1,"k":2}',
      '{\n  "id": 12345678901234567890,\n  "v": 1.0,\n  "s": "\\u00e9",\n  "k": 1,\n  "k": 2\n}'],
    ['a body that is not whole JSON is shown as it came', '[{"a":1},{"b"', '[{"a":1},{"b"'],
  ])('formatted JSON: %s', async (_, text, shown) => {
    const side = await bodyTab(withBody(text));
    expect(side.find('pre').element.textContent).toBe(shown);
    await side.find('input[type="checkbox"]').setValue(false);
    expect(side.find('pre').element.textContent).toBe(text);
    side.unmount();
  });

  it('offers find and copy on the body tab only when there is text', async () => {
    const side = await bodyTab(withBody('{"a":1}'));
    expect(side.find('[aria-label="Найти (⌘F)"]').exists()).toBe(true);
    const empty = await bodyTab(withBody('', { kind: 'empty' }));
    expect(empty.find('[aria-label="Найти (⌘F)"]').exists()).toBe(false);
    expect(empty.text()).toContain('Тело пустое');
    side.unmount();
    empty.unmount();
  });
});
