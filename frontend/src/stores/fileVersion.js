// The version of a workspace file that an editor loaded, for editors whose file another
// program may change under unsaved edits (a checkout, a pull, an editor): before a save, and
// whenever the list is read again, the record on disk is compared with the one loaded. When
// they differ the editor says so and waits for the user's choice: keep their version (it is
// then written over the file) or take the file's (their edits are dropped). A save never
// writes over a file changed since it was read without that choice.
import { ref } from 'vue';

export function fileVersion() {
  const conflict = ref(null); // null, 'changed' or 'deleted'
  let base = null; // the loaded record as JSON text
  let theirs = null; // the record on disk when the conflict was found
  let goneAccepted = false;

  return {
    conflict,
    // The editor read `record` (or wrote it: the file holds it now).
    loaded(record) {
      base = record === null ? null : JSON.stringify(record);
      theirs = null;
      goneAccepted = false;
      conflict.value = null;
    },
    // The record the disk holds now (null when its file is gone), for an editor with unsaved
    // edits: whether a save may go ahead; otherwise the conflict is set.
    check(current) {
      if (base === null) return true;
      const text = current == null ? null : JSON.stringify(current);
      if (text === base || (text === null && goneAccepted)) return conflict.value === null;
      theirs = current ?? null;
      conflict.value = text === null ? 'deleted' : 'changed';
      return false;
    },
    // The user keeps their version: the file's present state becomes the base it replaces.
    keepMine() {
      if (conflict.value === null) return;
      if (theirs === null) goneAccepted = true;
      else base = JSON.stringify(theirs);
      theirs = null;
      conflict.value = null;
    },
    // The user takes the file's version: the record to load instead (null when it is gone).
    takeFile() {
      const record = theirs;
      theirs = null;
      conflict.value = null;
      return record;
    },
    clear() {
      base = null;
      theirs = null;
      goneAccepted = false;
      conflict.value = null;
    },
  };
}
