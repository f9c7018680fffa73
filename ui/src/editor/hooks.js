// What the editor calls back into: saving and running from its own keys, and the
// listener for document and selection changes (it also hears the page's own changes,
// whose transactions carry `pageChange`). The documents view sets them at start-up,
// before the editor itself has loaded; editor/host.js hands them to the editor it creates.

export const editorHooks = {
  save: () => {},
  run: () => {},
  onUpdate: (_update) => {},
};
