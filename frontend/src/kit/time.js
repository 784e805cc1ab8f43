// RFC 3339 times read by our own parser (never Date.parse), so every web engine agrees:
// "YYYY-MM-DDTHH:MM:SS", up to nine fraction digits, then "Z" or "+HH:MM"/"-HH:MM".
const RFC3339 =
  /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

const leap = (y) => (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
const DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
const monthDays = (y, m) => (m === 2 && leap(y) ? 29 : DAYS[m - 1]);

// Milliseconds since the epoch, or null for a text that is not an RFC 3339 time.
export function parseRfc3339(textValue) {
  if (typeof textValue !== 'string') return null;
  const m = RFC3339.exec(textValue);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1, 7).map(Number);
  if (mo < 1 || mo > 12 || d < 1 || d > monthDays(y, mo)) return null;
  if (h > 23 || mi > 59 || s > 60) return null;
  const ms = m[7] ? Math.floor(Number(m[7].padEnd(9, '0')) / 1e6) : 0;
  let offset = 0;
  if (!m[8]) {
    const oh = Number(m[10]);
    const om = Number(m[11]);
    if (oh > 23 || om > 59) return null;
    offset = (m[9] === '-' ? -1 : 1) * (oh * 60 + om);
  }
  const date = new Date(0);
  date.setUTCFullYear(y, mo - 1, d); // years below 100 stay as written
  date.setUTCHours(h, mi, Math.min(s, 59), ms);
  return date.getTime() - offset * 60000;
}

// A time given as an RFC 3339 text, a Date or a number of milliseconds; null when unreadable.
export function toMillis(value) {
  if (value instanceof Date) return Number.isFinite(value.getTime()) ? value.getTime() : null;
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  return parseRfc3339(value);
}
