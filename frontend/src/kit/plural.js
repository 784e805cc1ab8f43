// The Russian plural rule: 1 узел, 2 узла, 5 узлов (11-14 take the third form).
export function plural(n, one, few, many) {
  const abs = Math.abs(Math.trunc(n));
  const mod10 = abs % 10;
  const mod100 = abs % 100;
  if (mod10 === 1 && mod100 !== 11) return one;
  if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) return few;
  return many;
}

// Digits grouped by threes with a no-break space, as Russian writes them: 10 000.
export function groupDigits(n) {
  if (typeof n !== 'number' || !Number.isFinite(n)) return '—';
  const sign = n < 0 ? '-' : '';
  const [whole, frac] = Math.abs(n).toString().split('.');
  const grouped = whole.length > 4 ? whole.replace(/\B(?=(\d{3})+(?!\d))/g, '\u00a0') : whole;
  return sign + grouped + (frac ? '.' + frac : '');
}
