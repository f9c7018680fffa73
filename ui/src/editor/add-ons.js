// The editor add-ons that draw or insert: the TODO highlighter, bracket colours, indent
// guides, the snippet completions and the HTML tag closer. The scanners are plain
// functions of text (tested directly); the plugins only turn their finds into marks,
// for the visible ranges, rebuilt when the text or the viewport changes. Last, the
// editor extensions of the add-ons a settings record enables.

import { EditorState, Facet, RangeSetBuilder } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin } from "@codemirror/view";
import { autocompletion, snippetCompletion } from "@codemirror/autocomplete";
import { highlightSelectionMatches } from "@codemirror/search";

// ---- the document's path, as the add-ons that depend on it read it -------------

/** The getter of the shown document's path; the last one given wins. */
export const documentPathGetter = Facet.define({
  combine: (values) => (values.length > 0 ? values[values.length - 1] : () => null),
});

function documentPath(state) {
  try {
    return String(state.facet(documentPathGetter)() ?? "");
  } catch {
    return "";
  }
}

// ---- scanners (pure) -------------------------------------------------------------

const MARKER_CLASSES = Object.freeze({
  TODO: "cm-todo-tag",
  FIXME: "cm-fixme-tag",
  BUG: "cm-fixme-tag",
  HACK: "cm-hack-tag",
  NOTE: "cm-note-tag",
});

/** The markers in `text`: `[{ from, to, cls }]`, offsets into `text`, each word with its colon. */
export function findTodoMarkers(text) {
  const found = [];
  for (const match of text.matchAll(/\b(TODO|FIXME|BUG|HACK|NOTE):/g)) {
    found.push({ from: match.index, to: match.index + match[0].length, cls: MARKER_CLASSES[match[1]] });
  }
  return found;
}

/** The brackets of `text` with their depth class, the count starting at 0: `[{ at, cls }]`. */
export function findBrackets(text) {
  const found = [];
  let depth = 0;
  for (let i = 0; i < text.length; i += 1) {
    const ch = text[i];
    if (ch === "(" || ch === "[" || ch === "{") {
      found.push({ at: i, cls: `cm-bracket-d${depth % 4}` });
      depth += 1;
    } else if (ch === ")" || ch === "]" || ch === "}") {
      depth = Math.max(0, depth - 1);
      found.push({ at: i, cls: `cm-bracket-d${depth % 4}` });
    }
  }
  return found;
}

/** The indent-guide positions in the leading blanks of `line` for the tab size `step`. */
export function indentGuidePositions(line, step) {
  const width = Number(step) >= 2 ? Number(step) : 2;
  const found = [];
  for (let i = 0; i < line.length; i += 1) {
    const ch = line[i];
    if (ch === "\t") found.push(i);
    else if (ch === " ") {
      if (i % width === 0) found.push(i);
    } else break;
  }
  return found;
}

const SNIPPET_TABLE = Object.freeze({
  lua: [
    ["fori", "Lua for loop", "keyword", "for ${i} = 1, ${n} do\n  ${}\nend"],
    ["lfn", "Local function", "function", "local function ${name}(${args})\n  ${}\nend"],
    ["pr", "print(...)", "function", 'print("${message}")'],
  ],
  js: [
    ["fn", "JS function", "function", "function ${name}(${params}) {\n  ${}\n}"],
    ["clg", "console.log()", "function", "console.log(${value});"],
    ["forof", "for...of loop", "keyword", "for (const ${item} of ${list}) {\n  ${}\n}"],
  ],
  py: [
    ["def", "Python function", "function", "def ${name}(${args}):\n    ${pass}"],
    ["main", "Main entry guard", "keyword", 'if __name__ == "__main__":\n    ${main()}'],
    ["forr", "for range loop", "keyword", "for ${i} in range(${n}):\n    ${}"],
  ],
  html: [
    [
      "html5",
      "HTML5 boilerplate",
      "keyword",
      '<!DOCTYPE html>\n<html lang="en">\n<head>\n  <meta charset="UTF-8" />\n  <title>${Document}</title>\n</head>\n<body>\n  ${}\n</body>\n</html>',
    ],
    ["div", "div element", "keyword", '<div class="${cls}">\n  ${}\n</div>'],
  ],
});

/** The snippets' table rows: `{ key: [{ label, detail, type, template }] }`. */
export const SNIPPETS = Object.freeze(
  Object.fromEntries(
    Object.entries(SNIPPET_TABLE).map(([key, rows]) => [
      key,
      rows.map(([label, detail, type, template]) => Object.freeze({ label, detail, type, template })),
    ]),
  ),
);

const KEY_ALIASES = Object.freeze({ ts: "js", mjs: "js", cjs: "js", htm: "html" });

/** The snippet list a path gets: the text after the path's last dot ("lua" without one). */
export function snippetKeyFor(path) {
  const text = String(path ?? "").toLowerCase();
  const dot = text.lastIndexOf(".");
  let key = dot < 0 ? "lua" : text.slice(dot + 1);
  key = KEY_ALIASES[key] ?? key;
  return SNIPPETS[key] ? key : "js";
}

const VOID_ELEMENTS = new Set([
  "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr",
]);

/** Whether the tag closer works in the document at `path`. */
export function closesTagsIn(path) {
  return /\.(html|htm|xml|svg)$/.test(String(path ?? "").toLowerCase());
}

/** The tag to close when ">" is typed after `before` (at most its last 64 characters), or null. */
export function tagToClose(before) {
  const text = String(before ?? "").slice(-64);
  if (text.endsWith("/")) return null;
  const match = /<([A-Za-z][A-Za-z0-9_:-]*)(?:\s[^<>]*)?$/.exec(text);
  if (!match) return null;
  return VOID_ELEMENTS.has(match[1].toLowerCase()) ? null : match[1];
}

// ---- plugins ---------------------------------------------------------------------

/** A view plugin drawing `build(view)`'s marks, rebuilt on text or viewport changes only. */
function markPlugin(build) {
  return ViewPlugin.fromClass(
    class {
      constructor(view) {
        this.decorations = build(view);
      }
      update(update) {
        if (update.docChanged || update.viewportChanged) this.decorations = build(update.view);
      }
    },
    { decorations: (plugin) => plugin.decorations },
  );
}

const markCache = new Map();
function mark(cls) {
  if (!markCache.has(cls)) markCache.set(cls, Decoration.mark({ class: cls }));
  return markCache.get(cls);
}

function todoMarks(view) {
  const builder = new RangeSetBuilder();
  for (const { from, to } of view.visibleRanges) {
    for (const found of findTodoMarkers(view.state.doc.sliceString(from, to))) {
      builder.add(from + found.from, from + found.to, mark(found.cls));
    }
  }
  return builder.finish();
}

function bracketMarks(view) {
  const builder = new RangeSetBuilder();
  for (const { from, to } of view.visibleRanges) {
    for (const { at, cls } of findBrackets(view.state.doc.sliceString(from, to))) {
      builder.add(from + at, from + at + 1, mark(cls));
    }
  }
  return builder.finish();
}

function indentMarks(view) {
  const builder = new RangeSetBuilder();
  const step = view.state.tabSize || 4;
  let lastLine = 0;
  for (const { from, to } of view.visibleRanges) {
    for (let pos = from; pos <= to; ) {
      const line = view.state.doc.lineAt(pos);
      if (line.number > lastLine) {
        lastLine = line.number;
        for (const i of indentGuidePositions(line.text, step)) {
          builder.add(line.from + i, line.from + i + 1, mark("cm-indent-guide"));
        }
      }
      pos = line.to + 1;
    }
  }
  return builder.finish();
}

export const todoHighlighter = markPlugin(todoMarks);
export const bracketColorizer = markPlugin(bracketMarks);
export const indentGuides = markPlugin(indentMarks);

const snippetOptions = Object.fromEntries(
  Object.entries(SNIPPETS).map(([key, rows]) => [
    key,
    rows.map(({ label, detail, type, template }) => snippetCompletion(template, { label, detail, type })),
  ]),
);

/** The snippet completion source: the list of the document's kind, from the word's start. */
export function snippetSource(context) {
  const word = context.matchBefore(/\w*/);
  if (!word || (word.from === word.to && !context.explicit)) return null;
  return { from: word.from, options: snippetOptions[snippetKeyFor(documentPath(context.state))] };
}

export const snippets = [autocompletion(), EditorState.languageData.of(() => [{ autocomplete: snippetSource }])];

/** Closes an HTML, XML or SVG start tag when ">" is typed after it. */
export const autoCloseTagHandler = EditorView.inputHandler.of((view, from, to, text) => {
  if (text !== ">" || !closesTagsIn(documentPath(view.state))) return false;
  const name = tagToClose(view.state.doc.sliceString(Math.max(0, from - 64), from));
  if (!name) return false;
  view.dispatch({
    changes: { from, to, insert: `></${name}>` },
    selection: { anchor: from + 1 },
    userEvent: "input.type",
  });
  return true;
});

export const highlightWord = highlightSelectionMatches();

// The add-ons that act in the editor, in the order their extensions are given.
const EDITOR_ADD_ONS = Object.freeze([
  ["community-highlight-word", highlightWord],
  ["mirelo-todo-highlighter", todoHighlighter],
  ["mirelo-bracket-colors", bracketColorizer],
  ["community-indent-guides", indentGuides],
  ["mirelo-snippets", snippets],
  ["community-auto-close-tag", autoCloseTagHandler],
]);

/**
 * The editor extensions of the enabled add-ons (`enabledIds`, a Set), for the document
 * whose path `getPath()` gives. The extensions themselves are made once, so that a
 * reconfiguration keeps the plugins of the add-ons that stay on.
 */
export function addOnExtensions(enabledIds, getPath) {
  const enabled = enabledIds instanceof Set ? enabledIds : new Set(enabledIds ?? []);
  const extensions = EDITOR_ADD_ONS.filter(([id]) => enabled.has(id)).map(([, extension]) => extension);
  return extensions.length === 0 ? [] : [documentPathGetter.of(typeof getPath === "function" ? getPath : () => null), ...extensions];
}
