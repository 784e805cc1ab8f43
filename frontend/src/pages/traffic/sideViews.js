// What the inspector's request and response sides show, built from an exchange detail.
import { formatBytes } from '../../kit/format.js';

const headerValue = (headers, name) =>
  headers.find((h) => h.name.toLowerCase() === name.toLowerCase())?.value ?? '';

const pairs = (params) => [...params].map(([name, value]) => ({ name, value }));

export function queryRows(path) {
  const i = path.indexOf('?');
  if (i < 0) return [];
  return pairs(new URLSearchParams(path.slice(i + 1)));
}

function dispositionParam(line, name) {
  const m = new RegExp(`(?:^|;)\\s*${name}="([^"]*)"`, 'i').exec(line);
  if (m) return m[1];
  const bare = new RegExp(`(?:^|;)\\s*${name}=([^;\\s]*)`, 'i').exec(line);
  return bare ? bare[1] : '';
}

function multipartRows(body, contentType) {
  const m = /boundary=(?:"([^"]+)"|([^;\s]+))/i.exec(contentType);
  const boundary = m ? m[1] || m[2] : '';
  if (!boundary) return [];
  const out = [];
  for (const raw of body.split(`--${boundary}`)) {
    const part = raw.replace(/^\r?\n/, '');
    if (part.trim() === '' || part.startsWith('--')) continue;
    const sep = /\r?\n\r?\n/.exec(part);
    const head = sep ? part.slice(0, sep.index) : part;
    let content = sep ? part.slice(sep.index + sep[0].length) : '';
    content = content.replace(/\r?\n$/, '');
    const disposition = head.split(/\r?\n/).find((l) => /^content-disposition:/i.test(l)) ?? '';
    const name = dispositionParam(disposition, 'name');
    const filename = dispositionParam(disposition, 'filename');
    const isFile = /(?:^|;)\s*filename=/i.test(disposition);
    out.push({
      name,
      value: isFile ? `${filename} (${new TextEncoder().encode(content).length} Б)` : content,
    });
  }
  return out;
}

// Form fields of a request body: urlencoded or multipart, otherwise none.
export function formRows(headers, bodyText) {
  const type = headerValue(headers, 'Content-Type');
  const base = type.split(';')[0].trim().toLowerCase();
  if (base === 'application/x-www-form-urlencoded') return pairs(new URLSearchParams(bodyText));
  if (base === 'multipart/form-data') return multipartRows(bodyText, type);
  return [];
}

const headerLines = (headers) => headers.map((h) => `${h.name}: ${h.value}`);

export function rawRequest(detail) {
  const s = detail.summary;
  const lines = [`${s.method} ${s.path} ${detail.requestProto || 'HTTP/1.1'}`];
  if (!detail.requestHeaders.some((h) => h.name.toLowerCase() === 'host')) lines.push(`Host: ${s.host}`);
  lines.push(...headerLines(detail.requestHeaders));
  return `${lines.join('\n')}\n\n${detail.requestBody.text}`;
}

export function rawResponse(detail) {
  const s = detail.summary;
  const status = [detail.responseProto || 'HTTP/1.1', String(s.statusCode), s.statusText]
    .filter((p) => p !== '')
    .join(' ');
  return `${[status, ...headerLines(detail.responseHeaders)].join('\n')}\n\n${detail.responseBody.text}`;
}

// How a body is shown: empty, picture, text (json or plain), a picture too large, binary.
export function bodyView(body) {
  if (body.size === 0) return { mode: 'empty', text: 'Тело пустое' };
  const size = formatBytes(body.size);
  // The stored body did not read (its file was deleted): said, never shown as empty.
  if (body.problem) return { mode: 'note', text: `Тело (${size}) не прочитано: ${body.problem}` };
  if (body.undecoded) {
    return {
      mode: 'note',
      text: `Сжатое тело не удалось распаковать: ${body.undecoded}. ${size} данных как есть — кнопка «Скачать» сохранит их без изменений.`,
    };
  }
  if (body.kind === 'image' && body.base64 !== '') {
    const type = body.mediaType || 'image/png';
    return { mode: 'image', src: `data:${type};base64,${body.base64}`, type, size };
  }
  if (body.text !== '') {
    let note = '';
    if (body.truncated) {
      note = `Тело сохранено не полностью: всего ${size}, а Vantrell хранит до 50 МБ на одно тело. Показано и сохраняется только начало.`;
    } else if (body.preview) {
      note = `Показано начало тела: всего ${size}. Целиком — кнопкой «Скачать».`;
    }
    return { mode: 'text', json: body.kind === 'json', note, text: body.text };
  }
  if (body.kind === 'image') {
    const why = body.truncated
      ? `сохранено не полностью (${size}), поэтому показать его нельзя.`
      : `слишком большое для просмотра (${size}). Сохраните его в файл кнопкой «Скачать».`;
    return { mode: 'note', text: `Изображение ${body.mediaType} ${why}` };
  }
  return { mode: 'note', text: `Двоичные данные, ${size} · ${body.mediaType || 'без типа'}` };
}

// Badge tone of a status class.
export function statusTone(cls) {
  return (
    { success: 'success', redirect: 'info', 'client-error': 'warning', 'server-error': 'danger', failed: 'danger' }[
      cls
    ] ?? 'neutral'
  );
}

export function statusLabel(s) {
  if (s.statusClass === 'failed') return 'сбой';
  return s.statusCode === 0 ? '—' : String(s.statusCode);
}
