// Operations a view offers to the rest of the page by name (open a document, open a
// folder, start the preview...). The view that owns an operation provides it when it
// is loaded; others ask for it here, so that no view imports another. Asking for an
// operation nobody provides is a fault of the page and throws.

const provided = new Map();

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
  if (!fn) throw new Error(`no such operation: ${name}`);
  return fn(...args);
}
