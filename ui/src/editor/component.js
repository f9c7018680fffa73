// The code editor as the page uses it, as one module: the view and its states, the
// settings' slots, the language modes and the history commands. It is loaded through
// editor/host.js, never imported by the modules of the first screen.

export { createEditorState, createEditorView, editorView, pageChange, reconfigureSlots, slots } from "./setup.js";
export { editorSlotContents, styleEditorScroller } from "./slots.js";
export { languageModeFor, languageModeReady, loadLanguageMode } from "./modes.js";
export { isolateHistory, redo, redoDepth, undo, undoDepth } from "@codemirror/commands";
