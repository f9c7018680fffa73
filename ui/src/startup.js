// Start-up of the page, run once as the script's last statement. This is the one module
// that imports the views: each view subscribes to the store and provides its operations
// when it is loaded, and none imports another. The import order is the order in which
// the listeners of a key run: appearance first (the page's language and the editor
// follow the settings before any view redraws), then the frame (the section shown
// before the view in it brings itself up to date).
//
// The order of start-up matters too: icons and window buttons first, then the editor,
// the settings, every binding and the first renders, then the back-end subscriptions,
// then the first back-end queries.

import { AppState } from "./core/state.js";
import { hasEvents, invokeCommand, listenEvent } from "./core/bridge.js";
import { byId, errorText } from "./core/helpers.js";
import { fillIcons } from "./core/icons.js";
import { bindGlobalKeys } from "./core/keys.js";
import { applySettings } from "./core/preferences.js";
import { checkRuntimeUpdates, refreshRuntimes, showRuntimeProgress } from "./core/runtimes.js";
import { createEditorView } from "./editor/setup.js";
import { bindAppearance } from "./views/appearance.js";
import { bindFrameEvents, bindWindowControls, updateTitlebarTab } from "./views/frame.js";
import { bindStatusBarEvents } from "./views/statusbar.js";
import { bindHomeEvents, renderRecentFolders, renderStarters } from "./views/home.js";
import { bindExplorerEvents, openFolder } from "./views/explorer.js";
import { bindDocumentEvents, renderTabs } from "./views/documents.js";
import { bindLayoutEvents, bindResizeHandles } from "./views/layout.js";
import { bindPreviewEvents } from "./views/preview.js";
import { appendConsole, bindConsoleEvents, handleRunEvent } from "./views/console.js";
import { bindTerminalEvents, handleTerminalEvent } from "./views/terminal.js";
import { bindFormatterEvents } from "./views/formatter.js";
import { watchCutText } from "./widgets/cut-text.js";
import { catchUp, listenerMark, setState, subscribe } from "./core/store.js";
import { provideLater } from "./core/actions.js";
import { operationsOf } from "./core/operations.js";

// Views not shown at start, loaded when first shown, or when an operation they provide
// is first asked for. Loaded, a view binds its controls and each of its listeners hears
// once of the keys it follows, so that it draws what the state holds by then; from
// there on it follows the store as the others do.
const LATER_VIEWS = [
  { view: "hub", module: "views/hub.js", load: async () => (await import("./views/hub.js")).bindHubEvents() },
  {
    view: "runtimes",
    module: "views/runtimes.js",
    load: async () => (await import("./views/runtimes.js")).bindRuntimeManagerEvents(),
  },
  { view: "settings", module: "views/settings.js", load: async () => (await import("./views/settings.js")).bindSettingsView() },
  { view: "extensions", module: "views/extensions.js", load: async () => (await import("./views/extensions.js")).bindExtensionsEvents() },
  { view: "about", module: "views/about.js", load: async () => (await import("./views/about.js")).bindAboutEvents() },
];

/** Loads a view of those loaded later (once); the promise settles when it has drawn. */
function loadLater(later) {
  later.loading ??= (async () => {
    const mark = listenerMark();
    await later.load();
    catchUp(mark);
  })();
  return later.loading;
}

/** Loads the view shown when it is one of those loaded on first show. */
function loadShownView() {
  const later = LATER_VIEWS.find((entry) => entry.view === AppState.view);
  if (later) void loadLater(later);
}

for (const later of LATER_VIEWS) provideLater(operationsOf(later.module), () => loadLater(later));

/** Binds every static control of the page. */
export function bindEvents() {
  bindFrameEvents();
  bindStatusBarEvents();
  bindHomeEvents();
  bindExplorerEvents();
  bindDocumentEvents();
  bindLayoutEvents();
  bindPreviewEvents();
  bindConsoleEvents();
  bindTerminalEvents();
  bindFormatterEvents();
  bindGlobalKeys();
  bindAppearance();
  bindResizeHandles();
  watchCutText(
    document.querySelector("#explorer-panel .panel-title > span:last-child"),
    document.getElementById("cfg-language"),
    document.getElementById("output-stdin-input"),
    document.getElementById("terminal-input"),
    document.getElementById("term-cwd-label"),
  );
}

async function subscribeToBackend() {
  if (!hasEvents()) return;
  await listenEvent("runner:event", handleRunEvent);
  await listenEvent("terminal:event", handleTerminalEvent);
  await listenEvent("runtime:progress", showRuntimeProgress);
}

async function firstQueries() {
  try {
    try {
      setState({ examplesDir: (await invokeCommand("get_examples_dir")) ?? null });
    } catch {
      setState({ examplesDir: null });
    }
    await refreshRuntimes();
    const { settings, recentFolders } = AppState;
    if (settings.reopenLast && recentFolders.length > 0) await openFolder(recentFolders[0]);
    if (settings.autoCheckUpdates) void checkRuntimeUpdates({ silent: true });
  } catch (err) {
    appendConsole(`[Startup notice] ${errorText(err)}\n`, "console-error");
  }
}

export async function startApp() {
  fillIcons();
  bindWindowControls();
  createEditorView(byId("editor-host"), "", "untitled.txt");
  applySettings();
  bindEvents();
  subscribe("view", () => loadShownView());
  loadShownView();
  renderTabs();
  renderStarters();
  updateTitlebarTab(AppState.view);
  renderRecentFolders();
  try {
    await subscribeToBackend();
  } catch (err) {
    appendConsole(`[Startup notice] ${errorText(err)}\n`, "console-error");
  }
  await firstQueries();
}
