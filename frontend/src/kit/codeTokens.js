// JSON tokens, text matches and the pretty form, for the code block.
const TOKEN =
  /("(?:[^"\\]|\\.)*")(\s*:)?|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)|\b(true|false)\b|\b(null)\b|([{}[\],:])/g;

// Splits a JSON text into {kind, text}: key, string, number, boolean, null, punctuation and
// plain (everything between). Nothing is dropped: the texts join back to the source.
export function tokenizeJson(source) {
  return jsonTokensFrom(source).tokens;
}

// The tokens of a JSON text from offset `from` on, at most `max` significant ones: the
// tokens and the offset where they end, from which a later call goes on. The pieces of
// consecutive calls join to exactly what one call over the whole text gives.
export function jsonTokensFrom(source, from = 0, max = Infinity) {
  const out = [];
  let last = from;
  const push = (kind, text) => {
    if (text) out.push({ kind, text });
  };
  const re = new RegExp(TOKEN.source, 'g');
  re.lastIndex = from;
  let n = 0;
  for (let m; n < max && (m = re.exec(source)); n++) {
    push('plain', source.slice(last, m.index));
    if (m[1] !== undefined) {
      if (m[2] !== undefined) {
        push('key', m[1]);
        const colon = m[2];
        push('plain', colon.slice(0, -1));
        push('punctuation', ':');
      } else push('string', m[1]);
    } else if (m[3] !== undefined) push('number', m[3]);
    else if (m[4] !== undefined) push('boolean', m[4]);
    else if (m[5] !== undefined) push('null', m[5]);
    else push('punctuation', m[6]);
    last = m.index + m[0].length;
  }
  if (n < max) {
    push('plain', source.slice(last));
    last = source.length;
  }
  return { tokens: out, end: last };
}

// The pieces of a text from offset `from` to the end of the first line that ends at least
// `min` characters further on (its newline included), or to the end of the text: as JSON
// tokens when `json`, else one plain piece. A line break inside a JSON token other than
// white space does not end a line. A line still going on `2 * min` characters further ends
// the part after its next comma (JSON) or there (plain text, never between the halves of a
// surrogate pair). The next call from `end` goes on exactly where one pass over the whole
// text would.
export function linesFrom(source, from, min, json) {
  const want = from + min;
  const long = from + 2 * min;
  if (!json) {
    const k = want < source.length ? source.indexOf('\n', want) : -1;
    let end = k < 0 ? source.length : k + 1;
    if (end > long) {
      end = long;
      const code = source.charCodeAt(end - 1);
      if (code >= 0xd800 && code <= 0xdbff) end++;
    }
    return { tokens: end > from ? [{ kind: 'plain', text: source.slice(from, end) }] : [], end };
  }
  const out = [];
  let at = from;
  while (at < source.length) {
    const { tokens, end } = jsonTokensFrom(source, at, 256);
    let pos = at;
    for (const t of tokens) {
      const next = pos + t.text.length;
      const k = t.kind === 'plain' && next > want ? t.text.indexOf('\n', Math.max(0, want - pos)) : -1;
      if (k >= 0) {
        out.push({ kind: 'plain', text: t.text.slice(0, k + 1) });
        return { tokens: out, end: pos + k + 1 };
      }
      out.push(t);
      pos = next;
      if (pos >= long && t.kind === 'punctuation' && t.text === ',') return { tokens: out, end: pos };
    }
    at = end;
  }
  return { tokens: out, end: source.length };
}

// The source indented by two blanks, rebuilt from its tokens so that every number, string
// and duplicate key stays exactly as written. JSON.parse only checks that it is JSON; a
// source that is not comes back unchanged.
export function prettyJson(source) {
  try {
    JSON.parse(source);
  } catch {
    return source;
  }
  return indentTokens(
    tokenizeJson(source)
      .filter((t) => t.kind !== 'plain')
      .map((t) => t.text),
  );
}

// Lays out the significant tokens of a JSON text (white space dropped) with two-blank
// indentation; every token other than punctuation is written as it is.
export function indentTokens(tokens) {
  let out = '';
  let depth = 0;
  const newline = () => '\n' + '  '.repeat(depth);
  for (let i = 0; i < tokens.length; i++) {
    const t = tokens[i];
    if (t === '{' || t === '[') {
      const next = tokens[i + 1];
      if (next === (t === '{' ? '}' : ']')) {
        out += t + next;
        i++;
        continue;
      }
      depth++;
      out += t + newline();
    } else if (t === '}' || t === ']') {
      depth--;
      out += newline() + t;
    } else if (t === ',') out += ',' + newline();
    else if (t === ':') out += ': ';
    else out += t;
  }
  return out;
}

export const MAX_MATCHES = 10000;

// Start offsets of `query` in `text`, never overlapping, at most MAX_MATCHES.
export function findMatches(text, query, caseSensitive = false) {
  if (!query) return [];
  const hay = caseSensitive ? text : text.toLowerCase();
  const needle = caseSensitive ? query : query.toLowerCase();
  const found = [];
  for (let at = hay.indexOf(needle); at >= 0 && found.length < MAX_MATCHES; ) {
    found.push(at);
    at = hay.indexOf(needle, at + needle.length);
  }
  return found;
}

// The first of the sorted match starts whose match ends after `offset`.
function firstMatchAfter(matches, length, offset) {
  let lo = 0;
  let hi = matches.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (matches[mid] + length <= offset) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The matches that fall into the text from `start` to `end`: the index of the first and the
// index after the last.
export function matchesWithin(matches, length, start, end) {
  const first = firstMatchAfter(matches, length, start);
  let stop = first;
  while (stop < matches.length && matches[stop] < end) stop++;
  return [first, stop];
}

// Tokens cut at match borders; a piece inside a match carries its match index. `offset` is
// where the first token stands in the whole text the matches were found in.
export function markTokens(tokens, matches, length, offset = 0) {
  if (matches.length === 0) return tokens.map((t) => ({ ...t, match: -1 }));
  const out = [];
  let pos = offset;
  let mi = firstMatchAfter(matches, length, offset);
  for (const t of tokens) {
    let start = pos;
    const end = pos + t.text.length;
    while (start < end) {
      while (mi < matches.length && matches[mi] + length <= start) mi++;
      const m = matches[mi];
      if (m === undefined || m >= end) {
        out.push({ kind: t.kind, text: t.text.slice(start - pos), match: -1 });
        start = end;
      } else if (m > start) {
        out.push({ kind: t.kind, text: t.text.slice(start - pos, m - pos), match: -1 });
        start = m;
      } else {
        const stop = Math.min(end, m + length);
        out.push({ kind: t.kind, text: t.text.slice(start - pos, stop - pos), match: mi });
        start = stop;
      }
    }
    pos = end;
  }
  return out;
}
