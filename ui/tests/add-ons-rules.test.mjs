// The editor add-ons' pure rules, run directly in Node: the scanners behind the TODO,
// bracket and indent-guide marks, the snippet keys, the tag closer and the formatter.
import { test } from "node:test";
import assert from "node:assert/strict";
import { addOnExtensions, findBrackets, findTodoMarkers, indentGuidePositions, snippetKeyFor, tagToClose, closesTagsIn } from "../src/editor/add-ons.js";
import { formatText } from "../src/rules/format-text.js";
import { EXTENSION_CATALOG } from "../src/views/extensions.js";

test("TODO markers: upper case, at a word boundary, with the colon; anywhere in the text", () => {
  const text = 'todo: x TODO no XTODO: y // TODO: a FIXME: b BUG: c HACK: d NOTE: e s = "TODO: in string"';
  const found = findTodoMarkers(text).map((m) => [text.slice(m.from, m.to), m.cls]);
  assert.deepEqual(found, [
    ["TODO:", "cm-todo-tag"], ["FIXME:", "cm-fixme-tag"], ["BUG:", "cm-fixme-tag"],
    ["HACK:", "cm-hack-tag"], ["NOTE:", "cm-note-tag"], ["TODO:", "cm-todo-tag"],
  ]);
});

test("bracket depths: by nesting, kinds unmatched, a stray closer stays at depth 0", () => {
  assert.deepEqual(findBrackets("a[b(c)]").map((b) => b.cls), ["cm-bracket-d0", "cm-bracket-d1", "cm-bracket-d1", "cm-bracket-d0"]);
  assert.deepEqual(findBrackets(")(").map((b) => b.cls), ["cm-bracket-d0", "cm-bracket-d0"]);
  assert.equal(findBrackets("((((()))))")[4].cls, "cm-bracket-d0");
});

test("indent guides: every step-th space and every tab of the leading blanks", () => {
  assert.deepEqual(indentGuidePositions("        x", 4), [0, 4]);
  assert.deepEqual(indentGuidePositions("\t    x", 4), [0, 4]);
  assert.deepEqual(indentGuidePositions("    ", 2), [0, 2]);
  assert.deepEqual(indentGuidePositions("  a  ", 1), [0], "the step is at least 2");
});

test("snippet keys: the text after the path's last dot, aliases, js for the rest", () => {
  const cases = [["main.lua", "lua"], ["noext", "lua"], ["a/b.ts", "js"], ["x.MJS", "js"], ["p.py", "py"],
    ["i.htm", "html"], ["s.css", "js"], ["d.json", "js"], ["my.dir/Makefile", "js"], ["untitled:Untitled-1.py", "py"]];
  for (const [path, key] of cases) assert.equal(snippetKeyFor(path), key, path);
});

test("the tag closer: start tags only, not void elements or self-closing ones", () => {
  assert.equal(tagToClose('<div class="box"'), "div");
  assert.equal(tagToClose("<svg:rect"), "svg:rect");
  assert.equal(tagToClose("<br"), null);
  assert.equal(tagToClose('<IMG src="a"'), null);
  assert.equal(tagToClose("<div /"), null);
  assert.equal(tagToClose("a < b"), null);
  assert.equal(tagToClose(`<p${" ".repeat(70)}`), null);
  assert.deepEqual(["a.HTML", "b.htm", "c.xml", "d.svg", "e.js", "f.txt"].map(closesTagsIn), [true, true, true, true, false, false]);
});

test("formatText: JSON by the indent, other text cleaned; errors are the parser's", () => {
  assert.equal(formatText('{"a":[1,2]}', "x.JSON", 2, true), '{\n  "a": [\n    1,\n    2\n  ]\n}\n');
  assert.equal(formatText('{"a":1}', "x.json", 4, false), '{\n\t"a": 1\n}\n');
  assert.equal(formatText('{"a":1}', "x.json", 1, true), '{\n  "a": 1\n}\n');
  assert.equal(formatText('{"a":1}', "x.json", 0, true), '{\n    "a": 1\n}\n');
  assert.equal(formatText("a  \r\nb\t\nc", "x.txt", 4, true), "a\nb\nc\n");
  assert.equal(formatText("done\n", "x.txt", 4, true), "done\n");
  assert.throws(() => formatText("{oops", "x.json", 2, true), SyntaxError);
});

test("add-on extensions: only the enabled ones, the same objects each time", () => {
  assert.deepEqual(addOnExtensions(new Set(), () => "a.js"), []);
  const one = addOnExtensions(new Set(["mirelo-todo-highlighter", "mirelo-word-stats"]), () => "a.js");
  const two = addOnExtensions(new Set(["mirelo-todo-highlighter"]), () => "b.js");
  assert.equal(one.length, 2);
  assert.equal(one[1], two[1]);
  assert.equal(addOnExtensions(new Set(EXTENSION_CATALOG.map((e) => e.id)), () => null).length, 7);
  assert.equal(EXTENSION_CATALOG.length, 14);
});
