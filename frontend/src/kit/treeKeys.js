// The keys of a side tree, on its container: Up and Down (Home, End) move the focus between
// its rows, Enter and Space open or toggle the focused row (its click), Right opens a closed
// folder and Left closes an open one. Each row is in the Tab order (tabindex 0), as the
// controls inside it are.
export function onTreeKey(e) {
  const row = e.target;
  if (!row?.matches?.('[role="treeitem"]')) return;
  const tree = e.currentTarget;
  const rows = [...tree.querySelectorAll('[role="treeitem"]')];
  const at = rows.indexOf(row);
  let to = -1;
  if (e.key === 'ArrowDown') to = Math.min(rows.length - 1, at + 1);
  else if (e.key === 'ArrowUp') to = Math.max(0, at - 1);
  else if (e.key === 'Home') to = 0;
  else if (e.key === 'End') to = rows.length - 1;
  else if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    row.click();
    return;
  } else if (e.key === 'ArrowRight' && row.getAttribute('aria-expanded') === 'false') {
    e.preventDefault();
    row.click();
    return;
  } else if (e.key === 'ArrowLeft' && row.getAttribute('aria-expanded') === 'true') {
    e.preventDefault();
    row.click();
    return;
  }
  if (to < 0) return;
  e.preventDefault();
  rows[to].focus();
}
