// Copying answers into the page's own records: nothing a store keeps is shared with a
// bridge answer, missing lists become empty, missing texts empty, enums are clamped.
export const text = (v) => (typeof v === 'string' ? v : v == null ? '' : String(v));
export const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
export const bool = (v) => v === true;
export const list = (v, item) => (Array.isArray(v) ? v.map(item) : []);
export const record = (v, copy) => (v && typeof v === 'object' ? copy(v) : null);
export const oneOf = (v, known, fallback) => (known.includes(v) ? v : fallback);
export const texts = (v) => list(v, text);

// Enum clamps the pages of several areas share.
export const trustMethod = (v) =>
  oneOf(v, ['keychain', 'userStore', 'systemStore', 'unsupported'], 'unsupported');
export const mockBodyMode = (v) => oneOf(v, ['file'], 'text');
export const hitOutcome = (v) =>
  oneOf(v, ['mock', 'missing', 'preflight', 'unavailable', 'aborted'], 'aborted');
export const collectionNodeKind = (v) => oneOf(v, ['folder', 'unreadable'], 'request');
export const notesNodeKind = (v) => oneOf(v, ['folder'], 'note');
export const noteConflict = (v) => oneOf(v, ['deleted'], 'changed');
export const authIn = (v) => oneOf(v, ['query'], 'header');
// The files a store could not take, each with its reason.
export const unreadableFiles = (v) => list(v, (f) => ({ file: text(f?.file), problem: text(f?.problem) }));
