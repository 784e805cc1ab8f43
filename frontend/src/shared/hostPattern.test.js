import { describe, expect, it } from 'vitest';
import { captureLabel, intercepts, matchPattern, normalizeHostPattern } from './hostPattern.js';

describe('host patterns', () => {
  it.each([
    ['  Example.COM ', 'example.com'],
    ['https://API.example.com:8443/path?q#x', 'api.example.com'],
    ['example.com:8080', 'example.com'],
    ['example.com/a/b', 'example.com'],
    ['*.Example.com.', '*.example.com'],
    ['[::1]:8080', '::1'],
    ['[2001:db8::1]', '2001:db8::1'],
    ['10.0.0.1', '10.0.0.1'],
    ['пример.рф', 'пример.рф'],
    ['*.10.0.0.1', null],
    ['*.[::1]', null],
    ['-bad.com', null],
    ['bad-.com', null],
    ['a..b', null],
    ['under_score.com', null],
    ['', null],
    ['http://', null],
    ['a'.repeat(254), null],
  ])('%s → %s', (text, want) => {
    expect(normalizeHostPattern(text)).toBe(want);
  });

  it('a wildcard matches the name and its subdomains, not a longer name', () => {
    expect(matchPattern('*.example.com', 'example.com')).toBe(true);
    expect(matchPattern('*.example.com', 'a.b.example.com')).toBe(true);
    expect(matchPattern('*.example.com', 'badexample.com')).toBe(false);
    expect(matchPattern('example.com', 'a.example.com')).toBe(false);
  });

  it('intercepts by mode; a host that does not normalise never matches', () => {
    const include = { mode: 'include', hosts: ['*.example.com'] };
    expect(intercepts(include, 'API.example.com:443')).toBe(true);
    expect(intercepts(include, 'other.test')).toBe(false);
    expect(intercepts(include, '')).toBe(false);
    expect(intercepts({ mode: 'exclude', hosts: ['a.test'] }, '')).toBe(true);
    expect(intercepts({ mode: 'exclude', hosts: ['a.test'] }, 'a.test')).toBe(false);
    expect(intercepts({ mode: 'all', hosts: ['a.test'] }, 'x')).toBe(true);
  });

  it.each([
    [{ mode: 'all', hosts: [] }, 3, 'Все узлы'],
    [{ mode: 'include', hosts: ['a'] }, 0, 'Только 1 узел'],
    [{ mode: 'include', hosts: ['a', 'b'] }, 1, 'Только 2 узла · мимо 1'],
    [{ mode: 'include', hosts: Array(5).fill('a') }, 0, 'Только 5 узлов'],
    [{ mode: 'exclude', hosts: ['a'] }, 0, 'Кроме 1 узла'],
    [{ mode: 'exclude', hosts: ['a', 'b', 'c'] }, 2, 'Кроме 3 узлов · мимо 2'],
  ])('capture label %#', (rules, skipped, want) => {
    expect(captureLabel(rules, skipped)).toBe(want);
  });
});
