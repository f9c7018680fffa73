// The formatter add-on in the Workspace: the Format button (shown while the add-on is
// enabled) and the operation behind it and Ctrl+Shift+F.

import { AppState } from "../core/state.js";
import { byId } from "../core/helpers.js";
import { showToast } from "../core/toast.js";
import { subscribe } from "../core/store.js";
import { provide } from "../core/actions.js";
import { isAddOnEnabled } from "../core/preferences.js";
import { activeDocument, showsText } from "../core/tabs.js";
import { editorView } from "../editor/setup.js";
import { formatText } from "../rules/format-text.js";

/** Formats the shown text document as one undoable edit. */
function formatActiveDocument() {
  const doc = activeDocument();
  const view = editorView();
  if (!view || !showsText(doc)) return;
  if (view.state.readOnly) {
    showToast("The editor is read-only: the document was not formatted", "info");
    return;
  }
  const current = view.state.doc.toString();
  let formatted;
  try {
    formatted = formatText(current, doc.path, AppState.settings.tabSize, AppState.settings.insertSpaces);
  } catch (err) {
    showToast(`Format failed: ${err?.message ?? String(err)}`, "error");
    return;
  }
  if (formatted === current) {
    showToast("Already formatted", "info");
    return;
  }
  // An ordinary edit: the tab becomes dirty as for typing, and undo brings the text back.
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: formatted }, userEvent: "input.format" });
  showToast("Formatted document", "success");
}

/** The Format button of the editor toolbar. */
export function bindFormatterEvents() {
  byId("btn-format-code")?.addEventListener("click", () => {
    if (isAddOnEnabled("community-json-formatter")) formatActiveDocument();
  });
}

provide({ formatActiveDocument });
subscribe("settings", () => {
  byId("btn-format-code")?.classList.toggle("hidden", !isAddOnEnabled("community-json-formatter"));
});
