// The environments dialog's unsaved draft, kept in browser storage as it changes (keptDraft.js)
// so that a page loaded again reopens the dialog on the environment being edited.
//
// Secret values never go into browser storage: they live only in the machine-local secrets
// file (mode 0600), never in the workspace nor in the page's storage. Every value that is
// secret in the environment as loaded or in the draft is left out of the kept record, in the
// loaded copy and in the draft alike. A left-out value of the draft that the loaded
// environment holds (unchanged, or its variable renamed or unmarked) is kept as a reference to
// that variable and comes back from the environment as the list reads it again; a secret
// value typed and not saved yet has nothing to come back from, so it is lost: its variable
// returns with the saved value of the same key (empty for a new variable) and its key is
// named among those to type again.
import { environmentRecord } from '../clients/client.js';
import { dropKeptDraft, keepDraft, readKeptDraft } from './keptDraft.js';

export const ENVIRONMENT_DRAFT = 'environments';

const trimmed = (key) => (typeof key === 'string' ? key.trim() : '');

// The values that must stay out of browser storage: those of the variables marked secret in
// either record.
function withheldValues(...records) {
  const out = new Set();
  for (const r of records) for (const v of r.variables) if (v.secret && v.value !== '') out.add(v.value);
  return out;
}

// The record kept for the dialog: the environment being edited, its draft and the version
// loaded (what the draft's changes and the file's version are measured against), with no
// secret value in it.
export function keptEnvironment(draft, loaded) {
  const withheld = withheldValues(draft, loaded);
  const base = {
    ...loaded,
    variables: loaded.variables.map((v) => (withheld.has(v.value) ? { ...v, value: '', withheld: true } : { ...v })),
  };
  const variables = draft.variables.map((v) => {
    if (!withheld.has(v.value)) return { ...v };
    // the loaded variable holding the same value, one of the same key first
    const same = (u) => u.value === v.value;
    let from = loaded.variables.findIndex((u) => same(u) && trimmed(u.key) === trimmed(v.key));
    if (from < 0) from = loaded.variables.findIndex(same);
    return from >= 0 ? { ...v, value: '', from } : { ...v, value: '', lost: true };
  });
  return { id: draft.id, base, draft: { ...draft, variables } };
}

// The value of a variable left out of the kept loaded copy, from the environment as it reads
// now: the variable at the same place when it has the same key and kind, else the last one of
// that key and kind.
function valueNow(v, index, current) {
  const like = (u) => trimmed(u.key) === trimmed(v.key) && u.secret === (v.secret === true);
  const at = current.variables[index];
  if (at && like(at)) return at.value;
  const found = current.variables.filter(like).at(-1);
  return found ? found.value : '';
}

// The kept draft back for the dialog, given the environment of its identifier as the list
// reads it now: {draft, base, lost}: the draft and the loaded version it was measured against,
// with the values left out filled in again, and the keys of the secret values typed that
// could not come back. Null when nothing can come back (no such environment any more, or the
// record cannot be read); whether the file changed meanwhile is for the file-version check
// (fileVersion.js) to find from `base`.
export function restoredEnvironment(kept, current) {
  if (!kept || typeof kept !== 'object' || !current || kept.id !== current.id) return null;
  const { base: keptBase, draft: keptDraft } = kept;
  if (!keptBase || !keptDraft || !Array.isArray(keptBase.variables) || !Array.isArray(keptDraft.variables)) return null;
  if (keptBase.id !== current.id || keptDraft.id !== current.id) return null;
  const baseVariables = keptBase.variables.map((v, i) => {
    const { withheld, ...rest } = v ?? {};
    return withheld === true ? { ...rest, value: valueNow(rest, i, current) } : rest;
  });
  const base = environmentRecord({ ...keptBase, variables: baseVariables });
  const lost = [];
  const draftVariables = keptDraft.variables.map((v) => {
    const { from, lost: gone, ...rest } = v ?? {};
    if (Number.isInteger(from) && base.variables[from]) return { ...rest, value: base.variables[from].value };
    if (gone !== true) return rest;
    lost.push(trimmed(rest.key));
    // the saved value of the same key stays: a save then never wipes the secret out
    const saved = base.variables.filter((u) => u.secret && trimmed(u.key) === trimmed(rest.key)).at(-1);
    return { ...rest, value: saved ? saved.value : '' };
  });
  return { draft: environmentRecord({ ...keptDraft, variables: draftVariables }), base, lost };
}

// Keeps the dialog's draft while `dirty()` holds, dropped once it is clean; `draft()` and
// `loaded()` give the records (the loaded one as an object).
export function keepEnvironmentDraft({ workspaceId, dirty, draft, loaded, holding, storage = globalThis.localStorage }) {
  return keepDraft(ENVIRONMENT_DRAFT, {
    workspaceId,
    dirty,
    record: () => keptEnvironment(draft(), loaded()),
    holding,
    storage,
  });
}

// The kept record of a workspace, or null.
export function readEnvironmentDraft(workspaceId, storage = globalThis.localStorage) {
  const kept = readKeptDraft(ENVIRONMENT_DRAFT, workspaceId, storage);
  return kept && typeof kept.id === 'string' && kept.id !== '' ? kept : null;
}

export const dropEnvironmentDraft = (workspaceId, storage = globalThis.localStorage) =>
  dropKeptDraft(ENVIRONMENT_DRAFT, workspaceId, storage);
