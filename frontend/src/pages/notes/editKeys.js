// The editing keys of the note text field, as pure changes of {value, start, end}: each
// answers {from, to, insert, selStart, selEnd} (replace value[from, to) by insert, then
// select), or null when the key does nothing.

// The lines touched by the selection: from the start of the first to the end of the last
// (a selection ending right after a line feed leaves the next line out).
function touchedLines(value, start, end) {
  const from = value.lastIndexOf('\n', start - 1) + 1;
  let last = end > start && value[end - 1] === '\n' ? end - 1 : end;
  if (last < from) last = from;
  const nl = value.indexOf('\n', last);
  return { from, to: nl < 0 ? value.length : nl };
}

export function indent(value, start, end) {
  if (start === end) return { from: start, to: end, insert: '  ', selStart: start + 2, selEnd: start + 2 };
  const { from, to } = touchedLines(value, start, end);
  const lines = value.slice(from, to).split('\n');
  const insert = lines.map((l) => `  ${l}`).join('\n');
  return { from, to, insert, selStart: start + 2, selEnd: end + 2 * lines.length };
}

export function outdent(value, start, end) {
  const { from, to } = touchedLines(value, start, end);
  const lines = value.slice(from, to).split('\n');
  let removedBeforeStart = 0;
  let removed = 0;
  let at = from;
  const out = lines.map((l) => {
    const n = l.startsWith('  ') ? 2 : l.startsWith(' ') ? 1 : 0;
    if (at <= start) removedBeforeStart = removed + Math.min(n, start - at);
    removed += n;
    at += l.length + 1;
    return l.slice(n);
  });
  if (removed === 0) return null;
  const selStart = Math.max(from, start - removedBeforeStart);
  return { from, to, insert: out.join('\n'), selStart, selEnd: Math.max(selStart, end - removed) };
}

// "**" or "_" around the selection, or around a selected placeholder; marks already around
// (or at both ends of) the selection are taken away instead.
export function wrap(value, start, end, mark, placeholder) {
  const m = mark.length;
  const selected = value.slice(start, end);
  if (start >= m && value.slice(start - m, start) === mark && value.slice(end, end + m) === mark) {
    return { from: start - m, to: end + m, insert: selected, selStart: start - m, selEnd: end - m };
  }
  if (selected.length >= 2 * m && selected.startsWith(mark) && selected.endsWith(mark)) {
    const inner = selected.slice(m, selected.length - m);
    return { from: start, to: end, insert: inner, selStart: start, selEnd: start + inner.length };
  }
  const text = selected === '' ? placeholder : selected;
  return { from: start, to: end, insert: mark + text + mark, selStart: start + m, selEnd: start + m + text.length };
}

export function link(value, start, end) {
  const text = start === end ? 'текст ссылки' : value.slice(start, end);
  const at = start + text.length + 3;
  return { from: start, to: end, insert: `[${text}](https://)`, selStart: at, selEnd: at + 'https://'.length };
}

// The letter of a key press, by its place on the keyboard when known (so a Russian layout
// gives the same shortcuts), else by its value.
export const keyLetter = (e) =>
  typeof e.code === 'string' && e.code.startsWith('Key') ? e.code.slice(3).toLowerCase() : String(e.key ?? '').toLowerCase();

// The change of a key press in the field: a change, false when the key is taken but changes
// nothing, or null when the key is not the field's.
export function keyChange(e, value, start, end, mac = false) {
  const mod = mac ? e.metaKey : e.ctrlKey;
  if (e.key === 'Tab' && !e.ctrlKey && !e.metaKey && !e.altKey) {
    return e.shiftKey ? (outdent(value, start, end) ?? false) : indent(value, start, end);
  }
  if (!mod || e.altKey || e.shiftKey) return null;
  const k = keyLetter(e);
  if (k === 'b') return wrap(value, start, end, '**', 'жирный текст');
  if (k === 'i') return wrap(value, start, end, '_', 'курсив');
  if (k === 'k') return link(value, start, end);
  return null;
}

// Applies a change to a text field through the browser's editing commands, so that it can
// be undone; when that is refused the value is replaced. Answers the new value.
export function applyChange(field, change) {
  const want = field.value.slice(0, change.from) + change.insert + field.value.slice(change.to);
  field.focus();
  field.setSelectionRange(change.from, change.to);
  try {
    if (typeof document.execCommand === 'function') document.execCommand('insertText', false, change.insert);
  } catch {
    // replaced below
  }
  if (field.value !== want) field.value = want;
  field.setSelectionRange(change.selStart, change.selEnd);
  return field.value;
}
