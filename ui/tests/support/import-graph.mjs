// The import graph of the page's modules, read from their text: every static import and
// re-export (`import ... from "x"`, `import "x"`, `export ... from "x"`) and every
// `import("x")` with a literal name. Only relative names count; packages are outside
// the graph. Names are paths relative to the root, with forward slashes.
import { readdirSync, readFileSync, existsSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";

const STATIC = /^[ \t]*(?:import|export)\b[^;"'`]*?\bfrom\s*["']([^"']+)["']/gm;
const BARE = /^[ \t]*import\s*["']([^"']+)["']/gm;
const DYNAMIC = /\bimport\(\s*["']([^"']+)["']\s*\)/g;

function modulesUnder(root, dir = root, out = []) {
  for (const entry of readdirSync(dir)) {
    const path = join(dir, entry);
    if (statSync(path).isDirectory()) modulesUnder(root, path, out);
    else if (entry.endsWith(".js") || entry.endsWith(".mjs")) out.push(path);
  }
  return out;
}

const nameOf = (root, path) => relative(root, path).split(sep).join("/");

/** The names a module's text imports, in text order. */
export function importedNames(text) {
  const names = [];
  for (const pattern of [STATIC, BARE, DYNAMIC]) {
    for (const match of text.matchAll(pattern)) names.push(match[1]);
  }
  return names;
}

/**
 * The graph under `root`: `{ edges: Map(module -> [module...]), unresolved: [...] }`,
 * where `unresolved` lists relative imports that name no file ("from -> name").
 */
export function importGraph(root) {
  const edges = new Map();
  const unresolved = [];
  for (const path of modulesUnder(root)) {
    const from = nameOf(root, path);
    const targets = [];
    for (const name of importedNames(readFileSync(path, "utf8"))) {
      if (!name.startsWith(".")) continue;
      const target = resolve(dirname(path), name);
      if (!existsSync(target)) unresolved.push(`${from} -> ${name}`);
      else targets.push(nameOf(root, target));
    }
    edges.set(from, targets);
  }
  return { edges, unresolved };
}

/** Every circle of imports, one per strongly connected group, each as a path "a -> b -> a". */
export function importCycles(edges) {
  let counter = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const groups = [];
  const visit = (node) => {
    index.set(node, counter);
    low.set(node, counter);
    counter += 1;
    stack.push(node);
    onStack.add(node);
    for (const next of edges.get(node) ?? []) {
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node), low.get(next)));
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node), index.get(next)));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const group = [];
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      group.push(member);
    } while (member !== node);
    const selfLoop = (edges.get(node) ?? []).includes(node);
    if (group.length > 1 || selfLoop) groups.push(group);
  };
  for (const node of [...edges.keys()].sort()) if (!index.has(node)) visit(node);
  return groups.map((group) => circleThrough(edges, new Set(group), group.sort()[0]));
}

/** One circle from `start` back to it inside `group`, found breadth first. */
function circleThrough(edges, group, start) {
  const previous = new Map();
  const queue = [start];
  while (queue.length > 0) {
    const node = queue.shift();
    for (const next of edges.get(node) ?? []) {
      if (!group.has(next)) continue;
      if (next === start) {
        const path = [node];
        while (path[0] !== start) path.unshift(previous.get(path[0]));
        return [...path, start].join(" -> ");
      }
      if (!previous.has(next)) {
        previous.set(next, node);
        queue.push(next);
      }
    }
  }
  return start;
}

/** The edges from modules under folder `from` to modules under folder `to` ("a -> b"). */
export function edgesBetween(edges, from, to) {
  const out = [];
  for (const [module, targets] of edges) {
    if (!module.startsWith(`${from}/`)) continue;
    for (const target of targets) if (target.startsWith(`${to}/`)) out.push(`${module} -> ${target}`);
  }
  return out;
}

/** The importers of modules under folder `folder`, other than `allowed` ("a -> b"). */
export function importersOf(edges, folder, allowed) {
  const out = [];
  for (const [module, targets] of edges) {
    if (allowed.includes(module)) continue;
    for (const target of targets) if (target.startsWith(`${folder}/`)) out.push(`${module} -> ${target}`);
  }
  return out;
}

const EXPORTED = /^[ \t]*export\s+(?:async\s+)?(?:function\*?|const|let|var|class)\s+([\w$]+)/gm;
const NAMED_IMPORT = /^[ \t]*import\s*\{([^}]*)\}\s*from\s*["']([^"']+)["']/gm;
const DYNAMIC_MEMBER = /\bimport\(\s*["']([^"']+)["']\s*\)\s*\)\s*\.\s*([\w$]+)/g;

/**
 * The exports of modules under `folder` that no module under `root` nor any of the
 * files `others` imports by name ("module: name"). Only named imports and members of a
 * literal `import("x")` count; a module's own use does not.
 */
export function unusedExports(root, folder, others = []) {
  const used = new Set();
  const readers = [...modulesUnder(root), ...others];
  for (const path of readers) {
    const text = readFileSync(path, "utf8");
    const target = (name) => nameOf(root, resolve(dirname(path), name));
    for (const match of text.matchAll(NAMED_IMPORT)) {
      if (!match[2].startsWith(".")) continue;
      for (const member of match[1].split(",")) {
        const name = member.trim().split(/\s+as\s+/)[0];
        if (name) used.add(`${target(match[2])}: ${name}`);
      }
    }
    for (const match of text.matchAll(DYNAMIC_MEMBER)) used.add(`${target(match[1])}: ${match[2]}`);
  }
  const unused = [];
  for (const path of modulesUnder(root)) {
    const module = nameOf(root, path);
    if (!module.startsWith(`${folder}/`)) continue;
    for (const match of readFileSync(path, "utf8").matchAll(EXPORTED)) {
      if (!used.has(`${module}: ${match[1]}`)) unused.push(`${module}: ${match[1]}`);
    }
  }
  return unused;
}
