// JSON tokens, text matches and the pretty form, for the code block.
const TOKEN =
  /("(?:[^"\\]|\\.)*")(\s*:)?|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)|\b(true|false)\b|\b(null)\b|([{}[\],:])/g;

// Splits a JSON text into {kind, text}: key, string, number, boolean, null, punctuation and
// plain (everything between). Nothing is dropped: the texts join back to the source.
export function tokenizeJson(source) {
  const out = [];
  let last = 0;
  const push = (kind, text) => {
    if (text) out.push({ kind, text });
  };
  TOKEN.lastIndex = 0;
  for (let m; (m = TOKEN.exec(source)); ) {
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
  push('plain', source.slice(last));
  return out;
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

// Tokens cut at match borders; a piece inside a match carries its match index.
export function markTokens(tokens, matches, length) {
  if (matches.length === 0) return tokens.map((t) => ({ ...t, match: -1 }));
  const out = [];
  let pos = 0;
  let mi = 0;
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
