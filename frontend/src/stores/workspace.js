import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { workspace as client } from '../clients/workspace.js';
import { subscribe, events, removeAll } from '../bridge/index.js';
import { errorText } from '../bridge/error.js';

// The open workspace, the recent list and switching between workspaces.
export const useWorkspaceStore = defineStore('workspace', () => {
  const current = ref(null);
  const recent = ref([]);
  const ready = ref(false);
  const busy = ref(false);
  const error = ref(null);
  // A before-switch hook that reported unsaved work: {name, answer(continue)}; the shell
  // asks the user while it is set.
  const question = ref(null);
  const hooks = new Set();

  const otherRecent = computed(() =>
    recent.value.filter((r) => !current.value || r.directory !== current.value.directory),
  );

  async function load() {
    error.value = null;
    try {
      const [cur, list] = await Promise.all([client.current(), client.recent()]);
      current.value = cur;
      recent.value = list;
    } catch (err) {
      error.value = errorText(err);
    } finally {
      ready.value = true;
    }
  }

  async function refreshRecent() {
    try {
      recent.value = await client.recent();
    } catch (err) {
      error.value = errorText(err);
    }
  }

  function onBeforeSwitch(hook) {
    hooks.add(hook);
    return () => hooks.delete(hook);
  }

  function ask(name) {
    return new Promise((resolve) => {
      question.value = {
        name,
        answer(goOn) {
          question.value = null;
          resolve(goOn === true);
        },
      };
    });
  }

  // Runs every hook (they flush unsaved edits); answers their answers.
  const runHooks = () => Promise.all([...hooks].map((h) => Promise.resolve().then(h)));
  // The names of the work still unsaved: those of hooks answering {unsaved: NAME}.
  const unsavedNames = (answers) =>
    answers
      .filter((a) => a && typeof a === 'object' && typeof a.unsaved === 'string')
      .map((a) => a.unsaved);

  async function flushPending() {
    return unsavedNames(await runHooks());
  }

  // Unsaved work would be lost: the user is asked, and false means the switch does not happen.
  async function beforeSwitch() {
    for (const name of unsavedNames(await runHooks())) {
      if (!(await ask(name))) return false;
    }
    return true;
  }

  async function switchTo(call) {
    if (busy.value) return false;
    busy.value = true;
    error.value = null;
    try {
      if (!(await beforeSwitch())) return false;
      current.value = await call();
      await refreshRecent();
      return true;
    } catch (err) {
      error.value = errorText(err);
      await refreshRecent();
      return false;
    } finally {
      busy.value = false;
    }
  }

  const open = (directory) => switchTo(() => client.open(directory));
  const create = (parent, name) => switchTo(() => client.create(parent, name));

  async function openFromDisk() {
    let dir;
    try {
      dir = await client.chooseDirectory('open', '');
    } catch (err) {
      error.value = errorText(err);
      return false;
    }
    if (!dir) return false;
    return open(dir);
  }

  // Runs `step` and answers whether it worked; a failure goes to `error`.
  async function attempt(step) {
    try {
      await step();
      return true;
    } catch (err) {
      error.value = errorText(err);
      return false;
    }
  }

  const rename = (name) =>
    attempt(async () => {
      current.value = await client.rename(name);
      await refreshRecent();
    });

  const trust = () =>
    attempt(async () => {
      current.value = await client.trust();
    });

  async function close() {
    let cancelled = false;
    const ok = await attempt(async () => {
      if (!(await beforeSwitch())) {
        cancelled = true;
        return;
      }
      await client.close();
      current.value = null;
      await refreshRecent();
    });
    return ok && !cancelled;
  }

  const forget = (directory) =>
    attempt(async () => {
      recent.value = await client.forget(directory);
    });

  const reveal = (directory) => attempt(() => client.reveal(directory));

  function dismissError() {
    error.value = null;
  }

  function subscribeEvents() {
    return removeAll([
      subscribe(events.workspaceOpened, (w) => w && (current.value = { ...w })),
      subscribe(events.workspaceChanged, (w) => w && (current.value = { ...w })),
      subscribe(events.workspaceClosed, (why) => {
        current.value = null;
        // A close nobody asked for (the folder was moved or deleted) says why.
        if (why && why.reason) error.value = why.reason;
        refreshRecent();
      }),
    ]);
  }

  return {
    current,
    recent,
    otherRecent,
    ready,
    busy,
    error,
    question,
    load,
    refreshRecent,
    open,
    create,
    openFromDisk,
    rename,
    trust,
    close,
    forget,
    reveal,
    dismissError,
    onBeforeSwitch,
    flushPending,
    subscribe: subscribeEvents,
  };
});
