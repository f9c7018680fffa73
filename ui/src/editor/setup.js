// The one code editor of the page (CodeMirror 6), created at start-up inside
// editor-host. Everything the settings or the active file decide lives in a
// compartment of its own, so the owner of that choice reconfigures only its slot:
// the settings fill ten of them, the open document the language slot.

import { Compartment, EditorState, Prec } from "@codemirror/state";
import {
  EditorView,
  crosshairCursor,
  drawSelection,
  dropCursor,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  keymap,
  lineNumbers,
  rectangularSelection,
} from "@codemirror/view";
import {
  bracketMatching,
  defaultHighlightStyle,
  foldGutter,
  foldKeymap,
  indentOnInput,
  indentUnit,
  syntaxHighlighting,
} from "@codemirror/language";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { highlightSelectionMatches, searchKeymap } from "@codemirror/search";
import { autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap } from "@codemirror/autocomplete";
import { lintKeymap } from "@codemirror/lint";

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
 * listener for document and selection changes. The documents view sets them.
 */
export const editorHooks = {
  save: () => {},
  run: () => {},
  onUpdate: (_update) => {},
};

/** Set while the page itself replaces the editor's content, so that no tab is marked edited. */
export const editorFlags = { applyingProgrammaticChange: false };

let view = null;

/** The editor view, or null before start-up. */
export function editorView() {
  return view;
}

/** Keys the editor adds to the standard ones; they act only while it has the focus. */
function pageKeys() {
  return Prec.highest(
    keymap.of([
      { key: "Mod-s", preventDefault: true, run: () => (editorHooks.save(), true) },
      { key: "Mod-Enter", preventDefault: true, run: () => (editorHooks.run(), true) },
    ]),
  );
}

/** The slots with their starting contents (before the settings are applied), by name. */
function initialSlotContents() {
  return {
    language: [],
    tabSize: EditorState.tabSize.of(4),
    indentUnit: indentUnit.of("    "),
    theme: [],
    lineWrapping: [],
    lineNumbers: lineNumbers(),
    foldGutter: foldGutter(),
    activeLine: [highlightActiveLine(), highlightActiveLineGutter()],
    closeBrackets: closeBrackets(),
    readOnly: EditorState.readOnly.of(false),
    addOns: [],
  };
}

/** Everything of the editor that no setting changes. */
export function baseExtensions() {
  return [
    pageKeys(),
    highlightSpecialChars(),
    history(),
    drawSelection(),
    dropCursor(),
    EditorState.allowMultipleSelections.of(true),
    indentOnInput(),
    syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
    bracketMatching(),
    autocompletion(),
    rectangularSelection(),
    crosshairCursor(),
    highlightSelectionMatches(),
    keymap.of([
      ...closeBracketsKeymap,
      ...defaultKeymap,
      ...searchKeymap,
      ...historyKeymap,
      ...foldKeymap,
      ...completionKeymap,
      ...lintKeymap,
      indentWithTab,
    ]),
    EditorView.updateListener.of((update) => {
      if (!editorFlags.applyingProgrammaticChange) editorHooks.onUpdate(update);
    }),
  ];
}

/**
 * A fresh editor state for a document, with every slot. `slotContents` may give the
 * starting content of any slot by name (for example the language of the file).
 */
export function createEditorState(doc = "", slotContents = {}) {
  const contents = { ...initialSlotContents() };
  for (const [name, content] of Object.entries(slotContents)) {
    if (name in contents) contents[name] = content;
  }
  const slotExtensions = Object.entries(contents).map(([name, content]) => slots[name].of(content));
  return EditorState.create({ doc, extensions: [...baseExtensions(), ...slotExtensions] });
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
