// What the API client page derives from its records: the JSON body check and layout with
// variable placeholders, the curl paste test, the timing phases, labels and counts.
import { indentTokens } from '../../kit/codeTokens.js';
import { formatDuration } from '../../kit/format.js';
import { plural } from '../../kit/plural.js';
import { reasonPhrase } from '../../shared/http.js';

export const DEFAULT_TIMEOUT_MS = 30000;

// A saved request's body modes with their names, in the order the editors offer them.
export const BODY_MODES = Object.freeze([
  ['none', 'Нет'],
  ['json', 'JSON'],
  ['text', 'Текст'],
  ['xml', 'XML'],
  ['form', 'Форма'],
  ['multipart', 'Составная форма'],
]);
// Modes whose body is a text; the others are none or a list of fields.
export const isTextBody = (mode) => mode === 'json' || mode === 'text' || mode === 'xml';
// A new row of query parameters, headers or form fields.
export const newPair = () => ({ key: '', value: '', enabled: true, description: '' });
const PLACEHOLDER = /\{\{[^}]+\}\}/g;

// The body check: every {{…}} placeholder stands for a value. Answers the parser's message,
// or '' when the text is JSON (an empty body is not checked).
export function jsonProblem(text) {
  if (text.trim() === '') return '';
  try {
    JSON.parse(text.replace(PLACEHOLDER, '0'));
    return '';
  } catch (err) {
    const message = err instanceof Error ? err.message.trim() : '';
    return message || 'JSON записан с ошибкой';
  }
}

// Strings, placeholders (each one token), punctuation and bare words (numbers, true, false,
// null); white space between them is dropped.
const TOKEN = /("(?:[^"\\]|\\.)*")|(\{\{[^}]+\}\})|([{}[\],:])|([^\s{}[\],:"]+)/g;

// The body re-indented by two blanks from its tokens, so that no value, number or placeholder
// changes by a character; a text that fails the check comes back unchanged.
export function formatJsonBody(text) {
  if (text.trim() === '' || jsonProblem(text) !== '') return text;
  return indentTokens(text.match(TOKEN) ?? []);
}

// Pasted text that is a curl command rather than an address.
export const CURL_PASTE = /^\s*\$?\s*curl\s/;
export const isCurlPaste = (text) => typeof text === 'string' && CURL_PASTE.test(text);

const positive = (v) => (Number.isFinite(v) && v > 0 ? v : 0);

// The timing phases of an exchange: zero phases left out, each segment's width its share of
// the total, at least 2 %.
export function phases(detail) {
  const dns = positive(detail.dnsMs);
  const connect = positive(detail.connectMs);
  const tls = positive(detail.tlsMs);
  const ttfb = positive(detail.timeToFirstByteMs);
  const total = positive(detail.durationMs ?? detail.summary?.durationMs);
  // Without a first byte nothing was loaded: after a connection the rest of the time was
  // spent waiting for the answer, and before one no later phase was reached.
  const answered = ttfb > 0;
  const waited = answered ? ttfb : connect > 0 ? total : 0;
  const list = [
    ['dns', 'Поиск узла', dns],
    ['connect', 'Соединение', connect],
    ['tls', 'Рукопожатие', tls],
    ['wait', 'Ожидание ответа', positive(waited - dns - connect - tls)],
    ['download', 'Загрузка', answered ? positive(total - ttfb) : 0],
  ];
  return list
    .filter(([, , ms]) => ms > 0)
    .map(([id, name, ms]) => {
      const share = total > 0 ? (ms / total) * 100 : 0;
      const duration = formatDuration(ms);
      return { id, name, ms, duration, width: Math.max(2, share), title: `${name}: ${duration}` };
    });
}

// The response badge: "Сбой" for a failed exchange, else the code with its reason phrase.
export function responseBadge(summary) {
  if (summary.statusClass === 'failed' || summary.state === 'failed') return 'Сбой';
  const reason = summary.statusText || reasonPhrase(summary.statusCode);
  return reason ? `${summary.statusCode} ${reason}` : String(summary.statusCode);
}

export const historyStatus = (row) =>
  row.statusClass === 'failed' || row.state === 'failed'
    ? 'сбой'
    : row.statusCode === 0
      ? '—'
      : String(row.statusCode);

export const methodColor = (m) =>
  `var(--vt-method-${String(m || 'get').toLowerCase()}, var(--vt-text-secondary))`;

export const tabName = (definition) =>
  definition.name.trim() === '' ? 'Новый запрос' : definition.name;

export const enabledCount = (pairs) => pairs.filter((p) => p.enabled).length;

// A timeout field's value as stored: not a number, or 0, means the default.
export function timeoutValue(raw) {
  const n = Number(raw);
  return Number.isFinite(n) && n !== 0 && String(raw).trim() !== '' ? Math.round(n) : DEFAULT_TIMEOUT_MS;
}

// Requests and folders under a folder, the folder itself not counted.
export function subtreeCounts(node) {
  let requests = 0;
  let folders = 0;
  for (const c of node.children) {
    if (c.kind === 'folder') {
      folders++;
      const inner = subtreeCounts(c);
      requests += inner.requests;
      folders += inner.folders;
    } else requests++;
  }
  return { requests, folders };
}

export function folderDeleteText(node) {
  const { requests, folders } = subtreeCounts(node);
  let text = `Папка ${node.name} будет удалена со всем содержимым: ${requests} ${plural(requests, 'запрос', 'запроса', 'запросов')}`;
  if (folders > 0) {
    text += ` и ${folders} ${plural(folders, 'вложенная папка', 'вложенные папки', 'вложенных папок')}`;
  }
  return `${text}. Отменить удаление нельзя.`;
}

export function environmentDeleteText(environment) {
  const n = environment.variables.length;
  return `Окружение ${environment.name} будет удалено вместе с ${n} ${n === 1 ? 'переменной' : 'переменными'}. Запросы, которые используют эти переменные, перестанут их подставлять.`;
}

// The dialog's line after a kept draft came back without the secret values typed into it:
// browser storage never holds them.
export function lostSecretsText(keys) {
  const names = keys.map((k) => `«${k || 'без имени'}»`).join(', ');
  return keys.length === 1
    ? `Несохранённое значение секрета ${names} не восстановлено: значения секретов не хранятся в браузере. В поле — сохранённое значение, если оно было; введите новое заново.`
    : `Несохранённые значения секретов ${names} не восстановлены: значения секретов не хранятся в браузере. В полях — сохранённые значения, если они были; введите новые заново.`;
}

export const newEnvironment = (count) => ({
  id: '',
  name: `Окружение ${count + 1}`,
  variables: [{ key: 'baseUrl', value: 'https://', enabled: true, secret: false }],
});

// Folders of the tree in display order with their depth, for the save dialog.
export function folderChoices(nodes, depth = 0, out = []) {
  for (const n of nodes) {
    if (n.kind !== 'folder') continue;
    out.push({ path: n.path, name: n.name, depth });
    folderChoices(n.children, depth + 1, out);
  }
  return out;
}

// Tree rows in display order: folders that are expanded show their children.
export function visibleRows(nodes, expanded, depth = 0, out = []) {
  for (const n of nodes) {
    out.push({ node: n, depth });
    if (n.kind === 'folder' && expanded.has(n.id)) visibleRows(n.children, expanded, depth + 1, out);
  }
  return out;
}
