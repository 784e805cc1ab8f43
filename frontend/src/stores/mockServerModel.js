// The rules of the mock-servers store that need no store: the hit window, names of new
// endpoints, ordering and the folder paths of a server.
export const HIT_LIMIT = 500;

const ru = (a, b) => a.localeCompare(b, 'ru', { sensitivity: 'base' });
export const byName = (a, b) => ru(a.name, b.name);
export const sortedServers = (list) => [...list].sort(byName);

const lastSequence = (hits) => (hits.length ? hits[hits.length - 1].sequence : 0);
const newest = (hits) => (hits.length > HIT_LIMIT ? hits.slice(hits.length - HIT_LIMIT) : hits);

// A live batch joins the kept hits: only hits newer than the last kept one count.
export function acceptHits(kept, batch) {
  let last = lastSequence(kept);
  const fresh = [];
  for (const h of batch) {
    if (h.sequence > last) {
      fresh.push(h);
      last = h.sequence;
    }
  }
  return fresh.length ? newest([...kept, ...fresh]) : kept;
}

// The journal's answer replaces the kept hits; batches taken while it was on its way and
// newer than its last hit are added back.
export function mergeLoadedHits(loaded, kept) {
  const base = newest(loaded);
  const last = lastSequence(base);
  return newest([...base, ...kept.filter((h) => h.sequence > last)]);
}

const KEEPS_PARENT = [/^v\d+$/i, /^\d+$/, /^[0-9a-f-]{16,}$/i];

// The name of an endpoint made for a path: its last segment, with the parent when the last
// one is a version, a number or an identifier.
export function endpointName(path) {
  const segments = path.split('?')[0].split('/').filter((s) => s !== '');
  if (segments.length === 0) return '/';
  const last = segments[segments.length - 1];
  if (segments.length > 1 && KEEPS_PARENT.some((re) => re.test(last))) {
    return `${segments[segments.length - 2]}/${last}`;
  }
  return last;
}

// Whether `folder` is `root` or lies below it.
export const inFolder = (folder, root) => folder === root || folder.startsWith(`${root}/`);

export const parentOf = (folder) => {
  const i = folder.lastIndexOf('/');
  return i < 0 ? '' : folder.slice(0, i);
};

export const lastSegment = (folder) => folder.slice(folder.lastIndexOf('/') + 1);

// Every folder of a server: its own list, the folders its endpoints lie in, and all parents.
export function folderSet(server) {
  const all = new Set();
  const add = (f) => {
    for (let p = f; p !== '' && !all.has(p); p = parentOf(p)) all.add(p);
  };
  for (const f of server.folders) add(f);
  for (const e of server.endpoints) add(e.folder);
  return [...all];
}
