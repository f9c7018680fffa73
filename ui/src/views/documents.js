// Editor tabs and documents: opening, editing, saving and the viewers land here.

import { AppState } from "../core/state.js";
import { editorHooks } from "../editor/setup.js";
import { runCurrentTarget } from "./console.js";

/** The tab shown, or null. */
export function activeDocument() {
  return AppState.tabs.find((tab) => tab.path === AppState.activeTabPath) ?? null;
}

/** Opens the file at `path` in a tab of its own (or shows its open tab). */
export async function openDocument(_path) {}

/** Shows the active tab's document. */
export function showActiveDocument() {}

/** Closes the tab of `path`. */
export async function closeTab(_path) {}

/** Opens a new untitled document. */
export function newUntitledDocument() {}

/** Saves the active document (`silent`: no toast, no dialog); resolves whether it was written. */
export async function saveActiveDocument(_silent = false) {
  return false;
}

/** Draws the tab bar. */
export function renderTabs() {}

/** Editor toolbar, tabs and viewers; the editor's own Save and Run keys. */
export function bindDocumentEvents() {
  editorHooks.save = () => saveActiveDocument();
  editorHooks.run = () => runCurrentTarget();
}
