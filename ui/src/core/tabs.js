// The tab records, the questions about the open documents that any part of the page
// may ask, and the save announcement. The list of tabs and the active tab's path are
// shared state: they change through the store (a change of a tab in place is told as
// a change of "tabs"), and the tab bar follows them.

import { AppState } from "./state.js";
import { setState } from "./store.js";

/**
 * A tab record: `fields` over those of a saved document that shows nothing yet. Every
 * tab has all of these; a preview tab also has its `url`.
 */
export function makeTab(fields) {
  return {
    path: "",
    name: "",
    kind: "text",
    mime: null,
    sizeBytes: 0,
    base64Data: null,
    content: null,
    savedContent: null,
    dirty: false,
    untitled: false,
    lineEnding: null,
    encoding: null,
    languageId: null,
    svgShowCode: false,
    editorState: null,
    ...fields,
  };
}

/** Adds `tab` after the others and makes it the active one. */
export function addTab(tab) {
  setState({ tabs: [...AppState.tabs, tab], activeTabPath: tab.path });
}

/** The active tab, or null. */
export function activeDocument() {
  return AppState.tabs.find((tab) => tab.path === AppState.activeTabPath) ?? null;
}

/** Whether the tab shows its text in the editor. */
export function showsText(tab) {
  return Boolean(tab) && (tab.kind === "text" || (tab.kind === "svg" && tab.svgShowCode));
}

/** The open text tab of `path` that has unsaved changes, or null. */
export function dirtyTabOf(path) {
  return AppState.tabs.find((tab) => tab.path === path && tab.dirty) ?? null;
}

const savedListeners = new Set();

/**
 * Calls `listener({ path, name, content, languageId, saveAs })` after every successful
 * write of a document (Save, auto-save and runs: `saveAs` false; Save As: true).
 * Returns a function that removes it.
 */
export function onDocumentSaved(listener) {
  savedListeners.add(listener);
  return () => savedListeners.delete(listener);
}

/** Tells the save listeners that `tab` was written with `content`. */
export function announceSaved(tab, content, saveAs) {
  for (const listener of [...savedListeners]) {
    try {
      listener({ path: tab.path, name: tab.name, content, languageId: tab.languageId, saveAs });
    } catch (err) {
      console.error(err);
    }
  }
}
