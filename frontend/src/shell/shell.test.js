import { describe, expect, it } from 'vitest';
import { licenseBlocks } from './licenseBlocks.js';
import { allowsContextMenu } from './contextMenu.js';
import { windowTitle } from './windowTitle.js';

describe('licence blocks', () => {
  it('reads titles, headings, lists and paragraphs, CRLF or not', () => {
    const text =
      '# Лицензионное соглашение  \r\nignored line\r\n\r\n\r\n' +
      '## 1. Термины\r\n\r\n' +
      '- первый пункт \n  - второй\n\n' +
      'Строка один\n   строка два  \n\n' +
      '- пункт\nне пункт\n\n   \n\n';
    expect(licenseBlocks(text)).toEqual([
      { kind: 'title', text: 'Лицензионное соглашение' },
      { kind: 'heading', text: '1. Термины' },
      { kind: 'list', items: ['первый пункт', 'второй'] },
      { kind: 'paragraph', text: 'Строка один строка два' },
      { kind: 'paragraph', text: '- пункт не пункт' },
    ]);
    expect(licenseBlocks('')).toEqual([]);
    expect(licenseBlocks(null)).toEqual([]);
  });
});

describe('context menu', () => {
  const el = (html) => {
    document.body.innerHTML = html;
    return document.body.firstElementChild;
  };
  it.each([
    ['<input type="text">', true],
    ['<input>', true],
    ['<input type="text" disabled>', false],
    ['<input type="checkbox">', false],
    ['<textarea></textarea>', true],
    ['<div contenteditable="true"><b>x</b></div>', true],
    ['<div contenteditable="false">x</div>', false],
    ['<button>x</button>', false],
  ])('%s', (html, want) => {
    const target = el(html);
    expect(allowsContextMenu(target.querySelector('b') ?? target, null)).toBe(want);
  });
  it('over selected text', () => {
    const target = el('<p>text</p>');
    expect(allowsContextMenu(target, { isCollapsed: false, toString: () => 'te' })).toBe(true);
    expect(allowsContextMenu(target, { isCollapsed: true, toString: () => '' })).toBe(false);
  });
});

it('window title', () => {
  expect(windowTitle(null)).toBe('Vantrell');
  expect(windowTitle('Demo')).toBe('Demo — Vantrell');
});
