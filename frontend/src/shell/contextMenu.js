// The browser's own context menu only where it helps: enabled text fields, editable content
// and over selected text.
const TEXT_INPUTS = new Set(['text', 'search', 'url', 'email', 'password', 'number', 'tel', '']);

export function allowsContextMenu(target, selection) {
  const el = target instanceof Element ? target : target?.parentElement;
  if (el) {
    const field = el.closest('input, textarea');
    if (field && !field.disabled) {
      if (field.tagName === 'TEXTAREA') return true;
      if (TEXT_INPUTS.has((field.getAttribute('type') ?? '').toLowerCase())) return true;
    }
    if (el.closest('[contenteditable]:not([contenteditable="false"])')) return true;
  }
  return Boolean(selection && !selection.isCollapsed && String(selection).trim() !== '');
}

export function suppressContextMenu(doc) {
  doc.addEventListener('contextmenu', (e) => {
    if (!allowsContextMenu(e.target, doc.getSelection?.())) e.preventDefault();
  });
}
