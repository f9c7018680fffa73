// Editor tabs and documents: opening, editing, saving and the viewers land here.

import { editorHooks } from "../editor/setup.js";
import { runCurrentTarget } from "./console.js";

/** Opens a new untitled document. */
export function newUntitledDocument() {}

/** Saves the active document. */
export function saveActiveDocument() {}

/** Draws the tab bar. */
export function renderTabs() {}

/** Editor toolbar, tabs and viewers; the editor's own Save and Run keys. */
export function bindDocumentEvents() {
  editorHooks.save = () => saveActiveDocument();
  editorHooks.run = () => runCurrentTarget();
}
