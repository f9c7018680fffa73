// Closing the window never loses unsaved work without asking: while any document is
// dirty the shell hands the window's close request (the window manager's close, Alt+F4)
// to the page instead of closing, and the page's own close button asks the same way.

import { AppState } from "./state.js";
import { currentWindow } from "./bridge.js";
import { confirmDialog } from "./dialog.js";

/** The open documents with unsaved changes. */
export function dirtyDocuments() {
  return AppState.tabs.filter((tab) => tab.dirty);
}

/** The question asked before the window closes over unsaved changes. */
export function closeQuestion(dirty) {
  if (dirty.length === 1) return `Discard unsaved changes in ${dirty[0].name} and close Quenlow?`;
  const names = dirty.map((tab) => tab.name).join(", ");
  return `Discard unsaved changes in ${dirty.length} documents (${names}) and close Quenlow?`;
}

/**
 * Closes the window, after asking when a document has unsaved changes. Resolves
 * whether the window was told to close.
 */
export async function requestWindowClose() {
  const win = currentWindow();
  if (!win || typeof win.close !== "function") return false;
  const dirty = dirtyDocuments();
  if (dirty.length > 0 && !(await confirmDialog(closeQuestion(dirty), "Unsaved changes"))) return false;
  try {
    await win.close();
  } catch {
    return false;
  }
  return true;
}

let guarded = false;

/**
 * Tells the shell whether the window's close requests must come to the page: exactly
 * while some document is dirty. Called whenever a dirty mark may have changed.
 */
export function syncCloseGuard() {
  const want = AppState.tabs.some((tab) => tab.dirty);
  if (want === guarded) return;
  const win = currentWindow();
  if (typeof win?.setCloseGuard !== "function") return;
  guarded = want;
  Promise.resolve(win.setCloseGuard(want ? () => void requestWindowClose() : null)).catch(() => {
    guarded = !want;
  });
}
