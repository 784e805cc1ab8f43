// Links in notes: the text of a link to a saved request, and where a clicked link leads.
export const UNOPENABLE =
  'открыть нельзя: поддерживаются адреса http, https, mailto, ссылки на другие заметки .md и на запросы коллекций';

export const unopenableText = (target) => `Ссылку «${target}» ${UNOPENABLE}`;

// "[GET Name](request:ID)": brackets leave the name, the identifier is URI-encoded.
export function requestLink(method, name, id) {
  return `[${method} ${name.replace(/[[\]]/g, '')}](request:${encodeURIComponent(id)})`;
}

function decode(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

// Where a link target leads from the note at `notePath`:
//   {kind: 'request', id} | {kind: 'url', url} | {kind: 'note', path} | {kind: 'none'}
export function resolveLink(target, notePath) {
  const t = String(target ?? '').trim();
  const none = { kind: 'none' };
  if (t === '' || t.startsWith('#')) return none;
  if (/^request:/i.test(t)) {
    const id = decode(t.slice('request:'.length));
    return id === null || id.trim() === '' ? none : { kind: 'request', id };
  }
  if (/^(https?|mailto):/i.test(t)) return { kind: 'url', url: t };
  if (/^[a-z][a-z0-9+.-]*:/i.test(t) || t.startsWith('//')) return none;
  const raw = decode(t.split(/[?#]/, 1)[0]);
  if (raw === null || !/\.md$/i.test(raw)) return none;
  const stack = raw.startsWith('/') ? [] : String(notePath ?? '').split('/').slice(0, -1);
  for (const segment of raw.split('/')) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') {
      if (stack.length === 0) return none;
      stack.pop();
    } else {
      stack.push(segment);
    }
  }
  return stack.length === 0 ? none : { kind: 'note', path: stack.join('/') };
}
