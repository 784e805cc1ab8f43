// Open dialogs in the order they opened: Escape closes only the topmost one.
const stack = [];
let listening = false;

function onKey(e) {
  if (e.key !== 'Escape' || stack.length === 0) return;
  e.preventDefault();
  e.stopPropagation();
  stack[stack.length - 1]();
}

// Registers a dialog's close function; answers its removal.
export function pushDialog(close) {
  stack.push(close);
  if (!listening) {
    document.addEventListener('keydown', onKey);
    listening = true;
  }
  return () => {
    const i = stack.lastIndexOf(close);
    if (i >= 0) stack.splice(i, 1);
  };
}

export const openDialogCount = () => stack.length;
// Whether the dialog of this close function is the one on top.
export const isTopDialog = (close) => stack.length > 0 && stack[stack.length - 1] === close;
