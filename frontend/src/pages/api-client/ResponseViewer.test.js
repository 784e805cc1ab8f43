import { describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import ResponseViewer from './ResponseViewer.vue';

const body = (text) => ({ size: text.length, text, mediaKind: text ? 'text' : 'empty', mediaType: 'text/plain', storage: text ? 'inline' : 'empty' });

function exchange(over) {
  return {
    summary: { id: 'x', state: 'failed', statusClass: 'failed', statusCode: 200, statusText: 'OK', path: '/x', responseSize: 0, durationMs: 3, failureMessage: 'тело ответа: данные gzip повреждены, распаковать тело не удалось' },
    requestHeaders: [],
    responseHeaders: [{ name: 'Content-Encoding', value: 'gzip' }, { name: 'X-A', value: '1' }],
    requestBody: body(''),
    responseBody: body(''),
    timing: {},
    ...over,
  };
}

describe('response viewer', () => {
  it('a send that failed after the head shows the failure and the headers the server sent', () => {
    const w = mount(ResponseViewer, { props: { tab: { response: { exchange: exchange({}) }, sending: false, error: '' } } });
    expect(w.find('[role="alert"]').text()).toBe('тело ответа: данные gzip повреждены, распаковать тело не удалось');
    expect(w.text()).toContain('Content-Encoding');
    expect(w.text()).toContain('X-A');
  });

  it('a send that got no answer shows the failure alone', () => {
    const failed = exchange({ responseHeaders: [] });
    failed.summary.statusCode = 0;
    failed.summary.failureMessage = 'узел h.test не найден';
    const w = mount(ResponseViewer, { props: { tab: { response: { exchange: failed }, sending: false, error: '' } } });
    expect(w.find('[role="alert"]').text()).toBe('узел h.test не найден');
    expect(w.text()).not.toContain('Headers');
  });
});
