import { describe, expect, it } from 'vitest';
import { bodyView, formRows, queryRows, rawRequest, rawResponse } from './sideViews.js';

const body = (over) => ({ kind: '', mediaType: '', size: 0, text: '', base64: '', truncated: false, preview: false, ...over });
const detail = {
  summary: { method: 'POST', path: '/a?x=1&y=%D1%8F', host: 'h.test', statusCode: 201, statusText: 'Created' },
  requestProto: '',
  requestHeaders: [{ name: 'content-type', value: 'application/x-www-form-urlencoded' }],
  requestBody: body({ size: 7, text: 'a=1&b=2' }),
  responseProto: 'HTTP/1.1',
  responseHeaders: [{ name: 'X', value: 'y' }],
  responseBody: body({ size: 2, text: 'ok' }),
};

describe('inspector side views', () => {
  it('parses the query, the urlencoded form and builds raw texts', () => {
    expect(queryRows(detail.summary.path)).toEqual([
      { name: 'x', value: '1' },
      { name: 'y', value: 'я' },
    ]);
    expect(queryRows('/plain')).toEqual([]);
    expect(formRows(detail.requestHeaders, 'a=1&b=2').map((r) => r.name)).toEqual(['a', 'b']);
    expect(formRows([], 'a=1')).toEqual([]);
    expect(rawRequest(detail)).toBe(
      'POST /a?x=1&y=%D1%8F HTTP/1.1\nHost: h.test\ncontent-type: application/x-www-form-urlencoded\n\na=1&b=2',
    );
    expect(rawResponse(detail)).toBe('HTTP/1.1 201 Created\nX: y\n\nok');
  });

  it('shows multipart file parts as the file name and length', () => {
    const text = [
      '--XB',
      'Content-Disposition: form-data; name="title"',
      '',
      'привет',
      '--XB',
      'Content-Disposition: form-data; name="file"; filename="a.txt"',
      'Content-Type: text/plain',
      '',
      'hello',
      '--XB--',
      '',
    ].join('\r\n');
    const rows = formRows([{ name: 'Content-Type', value: 'multipart/form-data; boundary=XB' }], text);
    expect(rows).toEqual([
      { name: 'title', value: 'привет' },
      { name: 'file', value: 'a.txt (5 Б)' },
    ]);
  });

  it.each([
    [body({}), 'empty', 'Тело пустое'],
    [body({ size: 3, kind: 'image', mediaType: 'image/gif', base64: 'R0lG' }), 'image', undefined],
    [body({ size: 9 * 1024 * 1024, kind: 'image', mediaType: 'image/png' }), 'note',
      'Изображение image/png слишком большое для просмотра (9 МБ). Сохраните его в файл кнопкой «Скачать».'],
    [body({ size: 10, kind: 'binary' }), 'note', 'Двоичные данные, 10 Б · без типа'],
    // A body whose file was deleted is said to be missing, whatever its kind, never empty.
    [body({ size: 300000, kind: 'text', text: '', problem: 'файл тела не найден' }), 'note',
      'Тело (293 КБ) не прочитано: файл тела не найден'],
    [body({ size: 5, kind: 'image', problem: 'файл тела не найден' }), 'note',
      'Тело (5 Б) не прочитано: файл тела не найден'],
  ])('body view %#', (b, mode, text) => {
    const v = bodyView(b);
    expect(v.mode).toBe(mode);
    if (text) expect(v.text).toBe(text);
  });

  it('marks previews and truncated bodies and keeps images as data URLs', () => {
    expect(bodyView(body({ size: 2048, text: 'x', preview: true })).note).toBe(
      'Показано начало тела: всего 2 КБ. Целиком — кнопкой «Скачать».',
    );
    expect(bodyView(body({ size: 5, kind: 'image', base64: 'AAAA' })).src).toBe('data:image/png;base64,AAAA');
    // compressed bytes that did not decode are named so, never shown as text
    expect(
      bodyView(body({ size: 2048, kind: 'binary', base64: 'AAAA', undecoded: 'повреждённые сжатые данные' })),
    ).toEqual({
      mode: 'note',
      text: 'Сжатое тело не удалось распаковать: повреждённые сжатые данные. 2 КБ данных как есть — кнопка «Скачать» сохранит их без изменений.',
    });
  });
});

describe('device setup address', () => {
  it('keeps the chosen address while listed, else takes the first', async () => {
    const { chooseAddress } = await import('./deviceAddress.js');
    const list = [{ ip: '192.168.1.5' }, { ip: '10.0.0.7' }];
    expect(chooseAddress(list, '10.0.0.7')).toBe('10.0.0.7');
    expect(chooseAddress(list, '172.16.0.1')).toBe('192.168.1.5');
    expect(chooseAddress([], '10.0.0.7')).toBe('');
  });
});
