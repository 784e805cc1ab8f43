// Editing in place shared by the side trees: one rename field, one new-folder field, a delete
// button armed by its first click, and drop targets for one drag type. Fields are found in
// `root` by the attributes data-rename and data-new-folder.
import { nextTick, ref } from 'vue';

export function useTreeEditing(root, dragType) {
  const renaming = ref(''); // key of the row being renamed
  const naming = ref(null); // where a new folder goes, as the caller describes it
  const armed = ref(''); // key whose delete button was clicked once
  const dropTarget = ref(null); // folder path under the drag, '' for the root

  async function focusField(selector) {
    await nextTick();
    const el = root.value?.querySelector(selector);
    el?.focus();
    el?.select?.();
  }

  function startRename(key) {
    renaming.value = key;
    focusField('[data-rename]');
  }

  // The trimmed new name when `key` is still being renamed and the name changed, else ''.
  function takeRename(key, event, oldName) {
    if (renaming.value !== key) return '';
    renaming.value = '';
    const name = event.target.value.trim();
    return name === oldName ? '' : name;
  }

  function startNaming(target) {
    naming.value = target;
    focusField('[data-new-folder]');
  }

  // {target, name} of the new-folder field, once; null when there is nothing to create.
  function takeNaming(event) {
    const target = naming.value;
    if (!target) return null;
    naming.value = null;
    const name = event.target.value.trim();
    return name === '' ? null : { target, name };
  }

  // True on the second click on the same key; the first one arms it.
  function confirmDelete(key) {
    if (armed.value !== key) {
      armed.value = key;
      return false;
    }
    armed.value = '';
    return true;
  }

  function dragStart(e, value) {
    e.dataTransfer.setData(dragType, value);
    e.dataTransfer.effectAllowed = 'move';
  }
  const carries = (e) => Array.from(e.dataTransfer?.types ?? []).includes(dragType);
  function dragOver(path, e) {
    if (!carries(e)) return;
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = 'move';
    dropTarget.value = path;
  }
  // The dragged value of a drop, or null when the drag carries something else.
  function dropped(e) {
    if (!carries(e)) return null;
    e.preventDefault();
    e.stopPropagation();
    dropTarget.value = null;
    return e.dataTransfer.getData(dragType);
  }

  return {
    renaming, naming, armed, dropTarget, startRename, takeRename, startNaming, takeNaming,
    confirmDelete, dragStart, dragOver, dropped,
  };
}
