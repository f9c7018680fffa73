// The page's one code editor, loaded after the first paint. The editor component is
// most of the page's script, and nothing on the first screen needs it: until a document
// opens, the placeholder covers the editor's place. Loaded, the editor is created in
// editor-host (empty, as "untitled.txt") and whoever waits for it hears of it; a
// document opened before then waits for the load, so nothing the user does is lost.

import { notify } from "../core/store.js";
import { editorHooks } from "./hooks.js";

let loaded = null;
let loading = null;
const listeners = [];

/**
 * Loads the editor component (once) and creates the editor; resolves with the component
 * (editor/component.js). A load that fails is tried again by the next call.
 */
export function loadEditor() {
  loading ??= import("./component.js").then(
    (editor) => {
      editor.createEditorView(document.getElementById("editor-host"), "", "untitled.txt", editorHooks);
      loaded = editor;
      for (const listener of listeners) listener(editor);
      notify("cursor");
      return editor;
    },
    (err) => {
      loading = null;
      throw err;
    },
  );
  return loading;
}

/** The editor component once it has loaded and the editor is up, or null. */
export function loadedEditor() {
  return loaded;
}

/** The editor view, or null before the editor has loaded. */
export function editorView() {
  return loaded?.editorView() ?? null;
}

/** Calls `listener(editor)` when the editor has loaded, before anything waiting for it goes on. */
export function whenEditorLoaded(listener) {
  listeners.push(listener);
}
