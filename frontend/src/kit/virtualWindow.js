// Which items a virtual list renders: from max(0, floor(s / r) - o), ceil(h / r) + 2o of them,
// limited by the list's end.
export function virtualWindow(scrollTop, viewport, rowHeight, overscan, total) {
  if (rowHeight <= 0 || total <= 0) return { first: 0, count: 0 };
  const first = Math.min(total, Math.max(0, Math.floor(scrollTop / rowHeight) - overscan));
  const count = Math.max(0, Math.min(total - first, Math.ceil(viewport / rowHeight) + 2 * overscan));
  return { first, count };
}

// True when less than 10 item heights of the list remain below the visible part.
export function nearEnd(scrollTop, viewport, rowHeight, total) {
  return total * rowHeight - (scrollTop + viewport) < 10 * rowHeight;
}
