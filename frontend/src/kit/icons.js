// Outline drawings on a 24 by 24 grid; each " M" starts another path.
export const icons = {
  traffic: 'M4 7h13 M14 4l3 3-3 3 M20 17H7 M10 14l-3 3 3 3',
  send: 'M4 12l16-8-6 16-3-7-7-1z M11 13l9-9',
  mock: 'M12 3l8 4.5v9L12 21l-8-4.5v-9z M12 12l8-4.5 M12 12v9 M12 12L4 7.5',
  notes: 'M6 3h9l4 4v14H6z M15 3v4h4 M9 12h7 M9 16h5',
  settings:
    'M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z M19 12l2-1.5-2-3.5-2.4.7a7 7 0 0 0-1.6-1L14.5 4h-5L9 6.7a7 7 0 0 0-1.6 1L5 7 3 10.5 5 12l-2 1.5L5 17l2.4-.7a7 7 0 0 0 1.6 1l.5 2.7h5l.5-2.7a7 7 0 0 0 1.6-1L19 17l2-3.5z',
  help: 'M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.6v.6 M12 17h.01',
  workspace: 'M3 7h7l2 2h9v10H3z M3 7V5h6',
  plus: 'M12 5v14 M5 12h14',
  search: 'M11 18a7 7 0 1 0 0-14 7 7 0 0 0 0 14z M16 16l4 4',
  play: 'M7 5l12 7-12 7z',
  pause: 'M8 5v14 M16 5v14',
  stop: 'M6 6h12v12H6z',
  close: 'M6 6l12 12 M18 6L6 18',
  sidebar: 'M4 5h16v14H4z M9 5v14',
  chevronDown: 'M6 9l6 6 6-6',
  chevronRight: 'M9 6l6 6-6 6',
  chevronUp: 'M6 15l6-6 6 6',
  sun: 'M12 16a4 4 0 1 0 0-8 4 4 0 0 0 0 8z M12 2v2 M12 20v2 M4.9 4.9l1.4 1.4 M17.7 17.7l1.4 1.4 M2 12h2 M20 12h2 M4.9 19.1l1.4-1.4 M17.7 6.3l1.4-1.4',
  moon: 'M20 14.5A8 8 0 0 1 9.5 4a8 8 0 1 0 10.5 10.5z',
  display: 'M3 5h18v11H3z M8 20h8 M12 16v4',
  check: 'M5 12.5l4.5 4.5L19 7',
  maximize: 'M14 4h6v6 M10 20H4v-6 M20 4l-7 7 M4 20l7-7',
  minimize: 'M4 14h6v6 M20 10h-6V4 M10 14l-7 7 M14 10l7-7',
  drag: 'M9 6h.01 M15 6h.01 M9 12h.01 M15 12h.01 M9 18h.01 M15 18h.01',
  list: 'M9 6h11 M9 12h11 M9 18h11 M4 6h.01 M4 12h.01 M4 18h.01',
  tree: 'M5 4v14h5 M5 9h5 M13 6h6v6h-6z M13 15h6v6h-6z',
  lock: 'M6 11h12v9H6z M8.5 11V8a3.5 3.5 0 0 1 7 0v3',
  unlock: 'M6 11h12v9H6z M8.5 11V8a3.5 3.5 0 0 1 6.8-1.2',
  folder: 'M3 6h6l2 2h10v11H3z',
  folderPlus: 'M3 6h6l2 2h10v11H3z M12 11v5 M9.5 13.5h5',
  save: 'M5 4h11l3 3v13H5z M8 4v5h7V4 M8 20v-6h8v6',
  copy: 'M9 9h11v11H9z M5 15H4V4h11v1',
  trash: 'M4 7h16 M10 11v6 M14 11v6 M6 7l1 13h10l1-13 M9 7V4h6v3',
  edit: 'M4 20h4L19 9l-4-4L4 16z M13.5 6.5l4 4',
  history: 'M3 12a9 9 0 1 0 3-6.7L3 8 M3 3v5h5 M12 7v5l3 3',
  server: 'M4 4h16v7H4z M4 13h16v7H4z M8 7.5h.01 M8 16.5h.01',
  globe: 'M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z M3 12h18 M12 3c2.5 2.7 3.8 5.7 3.8 9s-1.3 6.3-3.8 9 M12 3C9.5 5.7 8.2 8.7 8.2 12s1.3 6.3 3.8 9',
  more: 'M5 12h.01 M12 12h.01 M19 12h.01',
  alert: 'M12 4L2.5 20h19z M12 10v4 M12 17h.01',
  filter: 'M4 5h16l-6 7.5V19l-4 1.5v-8z',
  info: 'M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z M12 11v5 M12 8h.01',
  gauge: 'M4 18a8 8 0 1 1 16 0 M12 18l4-6 M12 18h.01',
  refresh: 'M20 11a8 8 0 0 0-14.5-4.5L4 8 M4 4v4h4 M4 13a8 8 0 0 0 14.5 4.5L20 16 M20 20v-4h-4',
  download: 'M12 4v11 M7 10l5 5 5-5 M5 20h14',
  terminal: 'M4 5h16v14H4z M8 10l3 2-3 2 M13 15h3',
};

export const iconNames = Object.keys(icons);

// The outline paths of one icon.
export function iconPaths(name) {
  const d = icons[name];
  if (!d) return [];
  return d.split(/ (?=M)/);
}
