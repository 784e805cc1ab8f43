import { describe, expect, it } from 'vitest';
import { nextTick, ref } from 'vue';
import { environmentRecord } from '../clients/client.js';
import { fileVersion } from './fileVersion.js';
import {
  dropEnvironmentDraft,
  keepEnvironmentDraft,
  keptEnvironment,
  readEnvironmentDraft,
  restoredEnvironment,
} from './environmentDraft.js';

// A storage of its own per test, as the page's localStorage behaves.
function memory() {
  const m = new Map();
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => m.set(k, String(v)),
    removeItem: (k) => m.delete(k),
    keys: () => [...m.keys()],
    text: () => [...m.values()].join('\n'),
  };
}

const v = (key, value, secret = false) => ({ key, value, enabled: true, secret });
// The environment as the list reads it: secret values filled in from the machine-local file.
const stand = () =>
  environmentRecord({
    id: 'env-1',
    name: 'Стенд',
    variables: [v('host', 'http://saved'), v('token', 'S3CRET-saved', true), v('user', 'LOGIN-alice')],
  });

// The dialog's part that keeps its draft: the draft and the loaded text, as EnvironmentEditor holds them.
function dialog(storage, env = stand(), { holding = () => false } = {}) {
  const ws = ref('w1');
  const loaded = ref(JSON.stringify(env));
  const draft = ref(JSON.parse(loaded.value));
  const stop = keepEnvironmentDraft({
    workspaceId: () => ws.value,
    dirty: () => draft.value !== null && JSON.stringify(draft.value) !== loaded.value,
    draft: () => draft.value,
    loaded: () => JSON.parse(loaded.value),
    holding,
    storage,
  });
  return { ws, loaded, draft, stop };
}

describe('the environments dialog draft', () => {
  it('is kept while the dialog is dirty and dropped once it is clean (saved, reverted)', async () => {
    const storage = memory();
    const d = dialog(storage);
    d.draft.value.name = 'Стенд с правкой';
    await nextTick();
    expect(readEnvironmentDraft('w1', storage).draft.name).toBe('Стенд с правкой');
    expect(readEnvironmentDraft('w1', storage).id).toBe('env-1');
    // saved: the loaded text is the draft's now
    d.loaded.value = JSON.stringify(d.draft.value);
    await nextTick();
    expect(readEnvironmentDraft('w1', storage)).toBeNull();
    expect(storage.keys()).toEqual([]);
  });

  it('never holds a secret value: saved, typed, or of a variable just marked or unmarked secret', async () => {
    const storage = memory();
    const d = dialog(storage);
    const rows = d.draft.value.variables;
    rows[1].value = 'S3CRET-typed';
    rows[2].secret = true; // a plain value made secret
    rows.push(v('fresh', 'S3CRET-new', true));
    await nextTick();
    let text = storage.text();
    expect(text).not.toContain('S3CRET');
    expect(text).not.toContain('LOGIN-alice');
    expect(text).toContain('http://saved');
    // the saved secret unmarked (it would go into the file once saved): still not kept in clear
    rows[1].value = 'S3CRET-saved';
    rows[1].secret = false;
    await nextTick();
    text = storage.text();
    expect(text).not.toContain('S3CRET');
    expect(readEnvironmentDraft('w1', storage)).not.toBeNull();
  });

  it('comes back with its name, variables and flags, saved secrets from the list and typed ones named as lost', async () => {
    const storage = memory();
    const d = dialog(storage);
    d.draft.value.name = 'Стенд после сбоя';
    const rows = d.draft.value.variables;
    rows[0].value = 'http://draft';
    rows[1].value = 'S3CRET-typed';
    rows[2].secret = true;
    rows[2].key = 'login'; // renamed and made secret: its value still comes from the file
    rows.push(v('fresh', 'S3CRET-new', true));
    rows.push(v('plain', 'typed in clear'));
    await nextTick();
    const back = restoredEnvironment(readEnvironmentDraft('w1', storage), stand());
    expect(back.base).toEqual(stand());
    expect(back.draft).toEqual({
      id: 'env-1',
      name: 'Стенд после сбоя',
      variables: [
        v('host', 'http://draft'),
        // the typed value is lost; the saved one stays, so a save keeps the secret
        v('token', 'S3CRET-saved', true),
        v('login', 'LOGIN-alice', true),
        v('fresh', '', true),
        v('plain', 'typed in clear'),
      ],
    });
    expect(back.lost).toEqual(['token', 'fresh']);
    // in the dialog's own form, the draft and the loaded text compare as before the reload
    expect(JSON.stringify(back.base)).toBe(JSON.stringify(stand()));
  });

  it('stays while one read back is not in the dialog yet, and goes with the workspace left', async () => {
    const storage = memory();
    const first = dialog(storage);
    first.draft.value.name = 'до перезагрузки';
    await nextTick();
    first.stop();
    let held = true;
    const second = dialog(storage, stand(), { holding: () => held });
    // the list read again, the dialog still clean on it
    second.loaded.value = JSON.stringify({ ...stand(), name: 'Из списка' });
    second.draft.value = JSON.parse(second.loaded.value);
    await nextTick();
    expect(readEnvironmentDraft('w1', storage).draft.name).toBe('до перезагрузки');
    held = false;
    second.draft.value.name = 'y';
    await nextTick();
    second.ws.value = 'w2';
    await nextTick();
    expect(readEnvironmentDraft('w1', storage)).toBeNull();
    expect(readEnvironmentDraft('w2', storage).draft.name).toBe('y');
    dropEnvironmentDraft('w2', storage);
    expect(storage.keys()).toEqual([]);
  });

  it('over a file changed meanwhile is announced by the file-version check; a gone environment brings nothing back', async () => {
    const storage = memory();
    const d = dialog(storage);
    d.draft.value.variables[0].value = 'http://draft';
    await nextTick();
    const kept = readEnvironmentDraft('w1', storage);

    const unchanged = restoredEnvironment(kept, stand());
    const same = fileVersion();
    same.loaded(unchanged.base);
    expect(same.check(stand())).toBe(true);

    // a checkout changed the file: the draft comes back with the conflict to choose on
    const onDisk = { ...stand(), name: 'Стенд из ветки' };
    const changed = restoredEnvironment(kept, onDisk);
    expect(changed.draft.variables[0].value).toBe('http://draft');
    const version = fileVersion();
    version.loaded(changed.base);
    expect(version.check(onDisk)).toBe(false);
    expect(version.conflict.value).toBe('changed');
    // taking the file's version: the dialog loads it and is clean, so the draft goes
    expect(version.takeFile()).toEqual(onDisk);

    expect(restoredEnvironment(kept, null)).toBeNull();
    expect(restoredEnvironment(kept, { ...stand(), id: 'other' })).toBeNull();
  });

  it('reads unreadable records as none', () => {
    const storage = memory();
    storage.setItem('vantrell.draft.environments.w3', '{"draft":1}');
    expect(readEnvironmentDraft('w3', storage)).toBeNull();
    expect(restoredEnvironment({ id: 'env-1', base: {}, draft: {} }, stand())).toBeNull();
    expect(restoredEnvironment({ id: 'env-1', base: { id: 'env-1', variables: [] } }, stand())).toBeNull();
    const record = keptEnvironment(stand(), stand());
    expect(restoredEnvironment(record, stand()).draft).toEqual(stand());
  });
});
