// The operations of the page's modules, read from their text: every `act("name"` a
// module asks for and every member of its `provide({ ... })` tables (shorthand or
// `name: value`). Comments are left out; names are module paths relative to the root.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, sep } from "node:path";

const ACT = /\bact\(\s*["']([^"']+)["']/g;
const PROVIDE = /\bprovide\(\s*\{([^}]*)\}\s*\)/g;
const COMMENTS = /\/\*[\s\S]*?\*\/|(^|[^:\\])\/\/.*$/gm;

function modulesUnder(root, dir = root, out = []) {
  for (const entry of readdirSync(dir)) {
    const path = join(dir, entry);
    if (statSync(path).isDirectory()) modulesUnder(root, path, out);
    else if (entry.endsWith(".js")) out.push(path);
  }
  return out;
}

/** `{ acts: [[module, name]...], provides: [[module, name]...] }` under `root`. */
export function operationUses(root) {
  const acts = [];
  const provides = [];
  for (const path of modulesUnder(root)) {
    const module = relative(root, path).split(sep).join("/");
    const text = readFileSync(path, "utf8").replace(COMMENTS, "$1");
    for (const match of text.matchAll(ACT)) acts.push([module, match[1]]);
    for (const match of text.matchAll(PROVIDE)) {
      for (const member of match[1].split(",")) {
        const name = member.split(":")[0].trim();
        if (name) provides.push([module, name]);
      }
    }
  }
  return { acts, provides };
}

/**
 * What is wrong with the operations of `uses` against the table `listed` (name ->
 * providing module), one text per fault: an operation asked for that is not provided
 * exactly once, one provided by another module than the table says, one the table
 * lists that its module does not provide, one provided but not listed.
 */
export function operationFaults({ acts, provides }, listed) {
  const faults = [];
  const providers = new Map();
  for (const [module, name] of provides) providers.set(name, [...(providers.get(name) ?? []), module]);
  for (const [module, name] of acts) {
    const count = providers.get(name)?.length ?? 0;
    if (count !== 1) faults.push(`${module}: act("${name}") has ${count} providers`);
  }
  for (const [name, modules] of providers) {
    if (!(name in listed)) faults.push(`${name}: provided by ${modules.join(", ")} but not listed`);
    else if (modules.some((module) => module !== listed[name])) {
      faults.push(`${name}: listed for ${listed[name]}, provided by ${modules.join(", ")}`);
    }
  }
  for (const [name, module] of Object.entries(listed)) {
    if (!providers.has(name)) faults.push(`${name}: listed for ${module}, provided by none`);
  }
  return [...new Set(faults)].sort();
}
