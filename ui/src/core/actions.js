// Operations a view offers to the rest of the page by name (open a document, open a
// folder, start the preview...). The view that owns an operation provides it when it
// is loaded; others ask for it here, so that no view imports another. core/operations.js
// lists who provides each. An operation of a view loaded when first shown is known by
// its loader until then: asking for it loads the view first and gives back a promise.
// Asking for an operation nobody provides is a fault of the page and throws.

const provided = new Map();
const loaders = new Map();

/** Names operations that `load()` (a promise) provides when it has run. */
export function provideLater(names, load) {
  for (const name of names) loaders.set(name, load);
}

/** Offers every function of `table` under its member name; a name is provided once. */
export function provide(table) {
  for (const [name, fn] of Object.entries(table)) {
    if (provided.has(name)) throw new Error(`operation provided twice: ${name}`);
    if (typeof fn !== "function") throw new Error(`operation is not a function: ${name}`);
    provided.set(name, fn);
  }
}

/** Runs the operation `name` with `args` and gives back what it returns. */
export function act(name, ...args) {
  const fn = provided.get(name);
  if (fn) return fn(...args);
  const load = loaders.get(name);
  if (!load) throw new Error(`no such operation: ${name}`);
  return load().then(() => {
    const loaded = provided.get(name);
    if (!loaded) throw new Error(`no such operation: ${name}`);
    return loaded(...args);
  });
}
