// The open-source components dialog: filtering and grouping by usage.
export function filterComponents(components, query) {
  const q = String(query ?? '').trim().toLowerCase();
  return components.filter((c) => `${c.name} ${c.license}`.toLowerCase().includes(q));
}

// Groups in the order in which each usage first appears.
export function groupByUsage(components) {
  const groups = new Map();
  for (const c of components) {
    if (!groups.has(c.usage)) groups.set(c.usage, []);
    groups.get(c.usage).push(c);
  }
  return [...groups].map(([usage, items]) => ({ usage, items }));
}
