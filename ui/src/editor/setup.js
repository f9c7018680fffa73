// The one code editor of the page (CodeMirror 6), created at start-up inside
// editor-host. Everything the settings or the active file decide lives in a
// compartment of its own, so the owner of that choice reconfigures only its slot:
// the settings fill ten of them, the open document the language slot.

import { Annotation, Compartment, EditorState } from "@codemirror/state";
import { EditorView, highlightActiveLine, highlightActiveLineGutter, keymap, lineNumbers } from "@codemirror/view";
import { bracketMatching, foldGutter, foldKeymap, indentUnit } from "@codemirror/language";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { searchKeymap } from "@codemirror/search";
import { closeBrackets, closeBracketsKeymap } from "@codemirror/autocomplete";

/** The reconfigurable slots of the editor. */
export const slots = Object.freeze({
  language: new Compartment(),
  tabSize: new Compartment(),
  indentUnit: new Compartment(),
  theme: new Compartment(),
  lineWrapping: new Compartment(),
  lineNumbers: new Compartment(),
  foldGutter: new Compartment(),
  activeLine: new Compartment(),
  closeBrackets: new Compartment(),
  readOnly: new Compartment(),
  addOns: new Compartment(),
});

/**
 * What the editor calls back into: saving and running from its own keys, and the
 * listener for document and selection changes (it also hears the page's own changes,
 * whose transactions carry `pageChange`). The documents view sets them.
 */
export const editorHooks = {
  save: () => {},
  run: () => {},
  onUpdate: (_update) => {},
};

/** Marks a transaction the page itself makes (not an edit of the user's), so that no tab counts it as one. */
export const pageChange = Annotation.define();

let view = null;

/** The editor view, or null before start-up. */
export function editorView() {
  return view;
}

/** The slots with their starting contents (before the settings are applied), by name. */
function initialSlotContents() {
  return {
    lineNumbers: lineNumbers(),
    foldGutter: foldGutter(),
    activeLine: [highlightActiveLine(), highlightActiveLineGutter()],
    lineWrapping: [],
    closeBrackets: closeBrackets(),
    readOnly: EditorState.readOnly.of(false),
    addOns: [],
    theme: [],
    tabSize: EditorState.tabSize.of(4),
    indentUnit: indentUnit.of("    "),
    language: [],
  };
}

// Where the slots sit among the fixed parts: these six come before the undo history
// and bracket matching, the other five after them.
const LEADING_SLOTS = ["lineNumbers", "foldGutter", "activeLine", "lineWrapping", "closeBrackets", "readOnly"];
const TRAILING_SLOTS = ["addOns", "theme", "tabSize", "indentUnit", "language"];

/**
 * The keys of a document: save and run (acting only while the editor has the focus),
 * then the component's standard maps; Mod-f opens its search and replace panel.
 */
function documentKeys() {
  return keymap.of([
    { key: "Mod-s", preventDefault: true, run: () => (editorHooks.save(), true) },
    { key: "Mod-Enter", preventDefault: true, run: () => (editorHooks.run(), true) },
    indentWithTab,
    ...closeBracketsKeymap,
    ...foldKeymap,
    ...defaultKeymap,
    ...historyKeymap,
    ...searchKeymap,
  ]);
}

const updateListener = EditorView.updateListener.of((update) => editorHooks.onUpdate(update));

/**
 * A fresh editor state for a document, with every slot. `slotContents` may give the
 * starting content of any slot by name (for example the language of the file).
 */
export function createEditorState(doc = "", slotContents = {}) {
  const contents = { ...initialSlotContents() };
  for (const [name, content] of Object.entries(slotContents)) {
    if (name in contents) contents[name] = content;
  }
  const slot = (name) => slots[name].of(contents[name]);
  return EditorState.create({
    doc,
    extensions: [
      ...LEADING_SLOTS.map(slot),
      history(),
      bracketMatching(),
      ...TRAILING_SLOTS.map(slot),
      documentKeys(),
      updateListener,
    ],
  });
}

/** Creates the page's editor in `host` with the text `doc`; `name` is the document's file name. */
export function createEditorView(host, doc = "", name = "untitled.txt") {
  if (!host) return null;
  view = new EditorView({ state: createEditorState(doc), parent: host });
  view.dom.dataset.documentName = name;
  return view;
}

/** Reconfigures the named slots at once: `{ tabSize: ..., theme: ... }`. */
export function reconfigureSlots(contents) {
  if (!view) return;
  const effects = [];
  for (const [name, content] of Object.entries(contents)) {
    if (slots[name]) effects.push(slots[name].reconfigure(content));
  }
  if (effects.length > 0) view.dispatch({ effects });
}
