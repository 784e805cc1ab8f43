// Keeps only the newest answer of one kind of request. Each run takes the next number and
// cancels the call still running before it; an answer that is no longer the newest is
// reported as STALE instead of its value, and a stale failure is swallowed.
export const STALE = Symbol('stale');

export function latestOnly() {
  let number = 0;
  let running = null;
  return {
    async run(start) {
      const mine = ++number;
      running?.cancel?.();
      const call = start();
      running = call;
      try {
        const value = await call;
        return mine === number ? value : STALE;
      } catch (err) {
        if (mine !== number) return STALE;
        throw err;
      } finally {
        if (running === call) running = null;
      }
    },
    // Makes every running answer stale, as when the workspace changes.
    drop() {
      number++;
      running?.cancel?.();
      running = null;
    },
  };
}

// Runs one task at a time: a trigger while one runs asks for exactly one more run after it,
// and the answer of the run that was overtaken that way is dropped.
export function oneAtATime(task, apply) {
  let running = null;
  let again = false;
  let generation = 0;
  async function loop() {
    do {
      again = false;
      const mine = generation;
      let value;
      try {
        value = await task();
      } catch (err) {
        value = { error: err };
      }
      if (!again && mine === generation) apply(value);
    } while (again);
  }
  return {
    trigger() {
      if (running) {
        again = true;
        return running;
      }
      running = loop().finally(() => (running = null));
      return running;
    },
    drop() {
      generation++;
    },
    get running() {
      return running !== null;
    },
  };
}

// The store's own writes, numbered, so that a listing asked before one of them and answered
// after it does not undo it: the record the write answered is newer than the listing's.
// `mark()` is taken when the listing is asked; `keep(list, mine, mark, idOf)` answers the
// listing with each record written since then replaced by the store's own (`mine`).
export function ownWrites() {
  let count = 0;
  const at = new Map(); // id -> number of the last write of it
  const newer = (id, mark) => (at.get(id) ?? 0) > mark;
  return {
    mark: () => count,
    wrote(ids) {
      count++;
      for (const id of ids) at.set(id, count);
    },
    keep(list, mine, mark, idOf = (r) => r.id) {
      if (count === mark) return list;
      const listed = list.filter((r) => !newer(idOf(r), mark));
      return [...listed, ...mine.filter((r) => newer(idOf(r), mark))];
    },
    clear: () => at.clear(),
  };
}
