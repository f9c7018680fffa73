// The editor's slots that follow the settings: what each of the ten holds for a settings
// record, and the scroller's line height, code font and ligatures.

import { EditorState } from "@codemirror/state";
import { EditorView, highlightActiveLine, highlightActiveLineGutter, lineNumbers } from "@codemirror/view";
import { foldGutter, indentUnit } from "@codemirror/language";
import { closeBrackets } from "@codemirror/autocomplete";
import { AppState } from "../core/state.js";
import { DEFAULT_SETTINGS } from "../core/settings-store.js";
import { resolveTheme } from "../core/theme-table.js";
import { editorView } from "./setup.js";
import { editorThemeFor } from "./themes.js";
import { addOnExtensions } from "./add-ons.js";

// Extensions whose identity must stay the same between reconfigurations.
const EDITOR_TOGGLES = Object.freeze({
  lineWrapping: EditorView.lineWrapping,
  lineNumbers: lineNumbers(),
  foldGutter: foldGutter(),
  activeLine: [highlightActiveLine(), highlightActiveLineGutter()],
  closeBrackets: closeBrackets(),
});

export const DEFAULT_FONT_FAMILY = DEFAULT_SETTINGS.fontFamily;

/**
 * The contents of the ten editor slots that follow the settings, for `createEditorState`
 * or `reconfigureSlots`. `getPath` gives the path of the document the add-ons work on.
 */
export function editorSlotContents(settings = AppState.settings, getPath = () => AppState.activeTabPath) {
  const tabSize = Number(settings.tabSize) || DEFAULT_SETTINGS.tabSize;
  return {
    tabSize: EditorState.tabSize.of(tabSize),
    indentUnit: indentUnit.of(settings.insertSpaces ? " ".repeat(tabSize) : "\t"),
    theme: editorThemeFor(resolveTheme(settings.theme)),
    lineWrapping: settings.wordWrap ? EDITOR_TOGGLES.lineWrapping : [],
    lineNumbers: settings.lineNumbers ? EDITOR_TOGGLES.lineNumbers : [],
    foldGutter: settings.codeFolding ? EDITOR_TOGGLES.foldGutter : [],
    activeLine: settings.activeLine ? EDITOR_TOGGLES.activeLine : [],
    closeBrackets: settings.closeBrackets ? EDITOR_TOGGLES.closeBrackets : [],
    readOnly: EditorState.readOnly.of(Boolean(settings.readOnly)),
    addOns: addOnExtensions(new Set(settings.enabledExtensions ?? []), getPath),
  };
}

/** The editor's scroller: line height, code font and ligatures from the settings. */
export function styleEditorScroller(settings = AppState.settings) {
  const scroller = editorView()?.scrollDOM;
  if (!scroller) return;
  scroller.style.lineHeight = String(settings.lineHeight || DEFAULT_SETTINGS.lineHeight);
  scroller.style.fontFamily = settings.fontFamily || DEFAULT_FONT_FAMILY;
  scroller.style.fontVariantLigatures = settings.fontLigatures === false ? "none" : "normal";
}
