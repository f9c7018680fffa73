// The operations views offer one another (core/actions.js), each with the one module
// that provides it. A view asks for an operation by name and never imports its
// provider; this table is what tells the start-up which view to load first when an
// operation of a view not loaded yet is asked for, and what the page's import check
// holds every `act` and `provide` to.

export const OPERATIONS = Object.freeze({
  applyProjectConfig: "views/console.js",
  runCurrentTarget: "views/console.js",
  selectRunLanguage: "views/console.js",
  closeTab: "views/documents.js",
  closeTabsOfPath: "views/documents.js",
  moveOpenTabs: "views/documents.js",
  newUntitledDocument: "views/documents.js",
  openDocument: "views/documents.js",
  reloadOpenDocument: "views/documents.js",
  saveActiveDocument: "views/documents.js",
  showActiveDocument: "views/documents.js",
  openFileDialog: "views/explorer.js",
  openFolder: "views/explorer.js",
  openFolderDialog: "views/explorer.js",
  refreshTree: "views/explorer.js",
  undoFileAction: "views/explorer.js",
  formatActiveDocument: "views/formatter.js",
  showLanguageDetails: "views/hub.js",
  setZenMode: "views/layout.js",
  setPreviewViewport: "views/preview.js",
  showPreviewPane: "views/preview.js",
  startWebPreview: "views/preview.js",
  stopWebPreview: "views/preview.js",
  startTerminal: "views/terminal.js",
});

/** The operations `module` provides, in the table's order. */
export function operationsOf(module) {
  return Object.keys(OPERATIONS).filter((name) => OPERATIONS[name] === module);
}
