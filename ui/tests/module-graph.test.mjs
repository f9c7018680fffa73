// The page's modules import one way: no circle of imports anywhere under src/, core/
// imports no view, and only the start-up module imports the views (so that each view
// can be loaded, tested or deferred on its own); every operation a module asks for by
// name has exactly one provider, the one the table of operations names; a view exports
// only what start-up or a test imports of it. Read from the module texts in Node;
// no browser. The first tests run the graph reader on small trees in a temporary
// folder, so that a check that passes on the page is one that can fail.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { edgesBetween, importCycles, importGraph, importedNames, importersOf, unusedExports } from "./support/import-graph.mjs";
import { operationFaults, operationUses } from "./support/operations.mjs";
import { OPERATIONS } from "../src/core/operations.js";

const SRC = join(dirname(fileURLToPath(import.meta.url)), "..", "src");

function tree(files) {
  const root = mkdtempSync(join(tmpdir(), "module-graph-"));
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, name)), { recursive: true });
    writeFileSync(join(root, name), text);
  }
  return root;
}

test("the reader finds every form of import and leaves comments and strings alone", () => {
  const text = [
    'import { a } from "./a.js";',
    "import {",
    "  b,",
    "  c as d,",
    '} from "../core/b.js";',
    'import * as e from "./e.js";',
    'import "./side.js";',
    'export { f } from "./f.js";',
    'export * from "./g.js";',
    'const h = async () => (await import("./h.js")).h;',
    '// import { x } from "./commented.js";',
    ' * import { y } from "./in-a-block-comment.js";',
    'const text = "import { z } from ./quoted.js";',
    'import { EditorView } from "@codemirror/view";',
  ].join("\n");
  assert.deepEqual(importedNames(text).sort(), [
    "../core/b.js", "./a.js", "./e.js", "./f.js", "./g.js", "./h.js", "./side.js", "@codemirror/view",
  ].sort());
});

test("circles, core importing a view and a view importing a view are each found", () => {
  const cases = [
    {
      name: "a circle of three",
      files: {
        "views/a.js": 'import { b } from "./b.js";',
        "views/b.js": 'import { c } from "../core/c.js";',
        "core/c.js": 'import { a } from "../views/a.js";',
      },
      cycles: ["core/c.js -> views/a.js -> views/b.js -> core/c.js"],
      coreToViews: ["core/c.js -> views/a.js"],
      viewImporters: ["core/c.js -> views/a.js", "views/a.js -> views/b.js"],
    },
    {
      name: "a module importing itself through a dynamic import",
      files: { "rules/r.js": 'export const r = () => import("./r.js");', "startup.js": "" },
      cycles: ["rules/r.js -> rules/r.js"],
      coreToViews: [],
      viewImporters: [],
    },
    {
      name: "one way: start-up over the views over core",
      files: {
        "startup.js": 'import "./views/a.js";\nimport { b } from "./views/b.js";',
        "views/a.js": 'import { s } from "../core/s.js";\nimport { r } from "../rules/r.js";',
        "views/b.js": 'import { s } from "../core/s.js";',
        "core/s.js": 'import { r } from "../rules/r.js";',
        "rules/r.js": "export const r = 1;",
      },
      cycles: [],
      coreToViews: [],
      viewImporters: [],
    },
  ];
  for (const { name, files, cycles, coreToViews, viewImporters } of cases) {
    const root = tree(files);
    try {
      const { edges, unresolved } = importGraph(root);
      assert.deepEqual(unresolved, [], name);
      assert.deepEqual(importCycles(edges), cycles, name);
      assert.deepEqual(edgesBetween(edges, "core", "views"), coreToViews, name);
      assert.deepEqual(importersOf(edges, "views", ["startup.js"]).sort(), viewImporters, name);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  }
});

test("an import that names no file is reported", () => {
  const root = tree({ "a.js": 'import { b } from "./b.js";' });
  try {
    assert.deepEqual(importGraph(root).unresolved, ["a.js -> ./b.js"]);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test("the page's modules: every import resolves and none is part of a circle", () => {
  const { edges, unresolved } = importGraph(SRC);
  assert.ok(edges.size > 40, `only ${edges.size} modules read under ${SRC}`);
  assert.ok(edges.get("startup.js")?.some((m) => m.startsWith("views/")), "start-up imports the views");
  assert.deepEqual(unresolved, []);
  assert.deepEqual(importCycles(edges), []);
});

test("the page's modules: core/ imports no view, and only start-up imports the views", () => {
  const { edges } = importGraph(SRC);
  assert.deepEqual(edgesBetween(edges, "core", "views"), []);
  assert.deepEqual(importersOf(edges, "views", ["startup.js"]), []);
  for (const folder of ["rules", "widgets", "editor", "i18n"]) {
    assert.deepEqual(edgesBetween(edges, folder, "views"), [], `${folder}/ imports a view`);
  }
});

test("the page's rules are pure: they import neither core/ (bridge, toasts, elements) nor a widget", () => {
  const { edges } = importGraph(SRC);
  assert.deepEqual(edgesBetween(edges, "rules", "core"), []);
  assert.deepEqual(edgesBetween(edges, "rules", "widgets"), []);
});

test("an operation asked for without exactly one provider, or against the table, is found", () => {
  const cases = [
    {
      name: "one provider each, as listed",
      files: {
        "views/a.js": 'provide({ openThing, shut: closeThing });\nact("other");',
        "views/b.js": 'provide({\n  other,\n});\nvoid act( "openThing", 1);',
        "core/k.js": 'export const k = () => act("shut");',
      },
      listed: { openThing: "views/a.js", shut: "views/a.js", other: "views/b.js" },
      faults: [],
    },
    {
      name: "asked for, provided by none; a commented provide does not count",
      files: {
        "views/a.js": 'act("missing");\n// provide({ missing });\n/* provide({ missing }) */',
      },
      listed: {},
      faults: ['views/a.js: act("missing") has 0 providers'],
    },
    {
      name: "provided twice, by another module than listed, and listed but not provided",
      files: {
        "views/a.js": 'provide({ twice });\nact("twice");',
        "views/b.js": 'provide({ twice, stray });',
      },
      listed: { twice: "views/a.js", gone: "views/c.js" },
      faults: [
        'gone: listed for views/c.js, provided by none',
        'stray: provided by views/b.js but not listed',
        'twice: listed for views/a.js, provided by views/a.js, views/b.js',
        'views/a.js: act("twice") has 2 providers',
      ],
    },
  ];
  for (const { name, files, listed, faults } of cases) {
    const root = tree(files);
    try {
      assert.deepEqual(operationFaults(operationUses(root), listed), faults, name);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  }
});

test("the page's operations: each asked for has one provider, the one the table names", () => {
  const uses = operationUses(SRC);
  assert.ok(uses.acts.length > 30, `only ${uses.acts.length} operations asked for under ${SRC}`);
  assert.deepEqual(operationFaults(uses, OPERATIONS), []);
});

test("a view's export that nothing imports by name is found; one imported or loaded later is not", () => {
  const root = tree({
    "startup.js": [
      'import { bindA } from "./views/a.js";',
      'const later = async () => (await import("./views/b.js")).bindB();',
    ].join("\n"),
    "views/a.js": "export function bindA() {}\nexport const A_ONLY = 1;\nfunction inner() {}\nexport async function alsoA() { inner(); }",
    "views/b.js": "export function bindB() {}\nexport function forTest() {}",
    "core/c.js": "export const c = 1;",
    "test.mjs": 'import { forTest as t } from "./views/b.js";',
  });
  try {
    assert.deepEqual(unusedExports(root, "views", [join(root, "test.mjs")]), ["views/a.js: A_ONLY", "views/a.js: alsoA"]);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test("the page's views export only what start-up or a test imports", () => {
  const tests = dirname(fileURLToPath(import.meta.url));
  const testFiles = readdirSync(tests).filter((name) => name.endsWith(".mjs")).map((name) => join(tests, name));
  assert.deepEqual(unusedExports(SRC, "views", testFiles), []);
});
