// Keyboard focus helpers shared by the dialogs and menus.

const TABBABLE = [
  'a[href]',
  'button:not(:disabled)',
  'input:not(:disabled):not([type="hidden"])',
  'select:not(:disabled)',
  'textarea:not(:disabled)',
  '[tabindex]',
  '[contenteditable="true"]',
].join(',');

// The elements inside `root` that Tab reaches, in document order: shown, enabled and not
// taken out of the order by a negative tabindex.
export function focusables(root) {
  if (!root) return [];
  return [...root.querySelectorAll(TABBABLE)].filter((el) => {
    if (el.tabIndex < 0) return false;
    if (el.closest('[inert], [hidden]')) return false;
    const r = el.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) return false;
    return getComputedStyle(el).visibility !== 'hidden';
  });
}

// Answers the element to give the focus back to later: `el` itself, or, for an item of a
// menu (gone once the menu closes), the button that opened the menu.
export function openerOf(el) {
  if (!el || el === document.body) return () => null;
  const menu = el.closest?.('[role="menu"]');
  if (!menu) return () => el;
  const anchor = menu.parentElement;
  const button = anchor ? [...anchor.querySelectorAll('button')].find((b) => !menu.contains(b)) : null;
  return () => button ?? null;
}
