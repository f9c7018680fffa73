// Questions about the open documents that any part of the page may ask, and the save
// announcement. The tab records themselves are made and changed by the documents view.

import { AppState } from "./state.js";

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
