// The editor's colours for each theme: a base theme (flagged dark or light) and a
// syntax highlighting style, built once per theme id from its palette record.

import { EditorView } from "@codemirror/view";
import { HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { tags } from "@lezer/highlight";
import { THEME_IDS, themeRecord } from "../core/theme-table.js";

function baseTheme(p) {
  return EditorView.theme(
    {
      "&": { backgroundColor: p.bg, color: p.fg },
      ".cm-content": { caretColor: p.accent, padding: "10px 0" },
      ".cm-cursor, .cm-dropCursor": { borderLeft: `2px solid ${p.accent}` },
      ".cm-gutters": {
        backgroundColor: p.gutter,
        color: p.gutterFg,
        borderRight: `1px solid ${p.border}`,
        paddingRight: "6px",
      },
      ".cm-activeLineGutter": { backgroundColor: p.line, color: p.accent, fontWeight: "600" },
      ".cm-activeLine": { backgroundColor: p.line },
      "&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection":
        { backgroundColor: p.sel },
      ".cm-matchingBracket, &.cm-focused .cm-matchingBracket": {
        backgroundColor: p.sel,
        outline: `1px solid ${p.accent}`,
        borderRadius: "2px",
      },
    },
    { dark: p.dark },
  );
}

function highlightStyle(p) {
  return HighlightStyle.define([
    { tag: [tags.keyword, tags.controlKeyword, tags.operatorKeyword], color: p.kw, fontWeight: "600" },
    { tag: [tags.string, tags.special(tags.string)], color: p.str },
    { tag: [tags.number, tags.bool, tags.null], color: p.num },
    { tag: tags.comment, color: p.cmt, fontStyle: "italic" },
    { tag: [tags.function(tags.variableName), tags.function(tags.propertyName)], color: p.fn, fontWeight: "500" },
    { tag: [tags.propertyName, tags.attributeName], color: p.fg },
    { tag: tags.tagName, color: p.tag },
    { tag: [tags.typeName, tags.className], color: p.type },
    { tag: [tags.operator, tags.punctuation], color: p.op },
  ]);
}

const built = new Map();

/** The editor extensions of theme `id` (an unknown id counts as "light"), built once per id. */
export function editorThemeFor(id) {
  const key = THEME_IDS.includes(id) ? id : "light";
  let theme = built.get(key);
  if (!theme) {
    const palette = themeRecord(key);
    theme = [baseTheme(palette), syntaxHighlighting(highlightStyle(palette))];
    built.set(key, theme);
  }
  return theme;
}
