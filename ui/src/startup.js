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
import { bindHubEvents } from "./views/hub.js";
import { bindRuntimeManagerEvents } from "./views/runtimes.js";
import { bindFormatterEvents } from "./views/formatter.js";
import { bindSettingsView } from "./views/settings.js";
import { watchCutText } from "./widgets/cut-text.js";
import { notify, subscribe } from "./core/store.js";

// Views not shown at start, loaded when first shown. Loaded, a view binds its controls
// and its listeners hear of the keys they follow, so that it draws what the state holds
// by then; from there on it follows the store as the others do.
const LATER_VIEWS = [
  { view: "extensions", keys: ["view"], load: async () => (await import("./views/extensions.js")).bindExtensionsEvents() },
  { view: "about", keys: ["view"], load: async () => (await import("./views/about.js")).bindAboutEvents() },
];

/** Loads the view shown when it is one of those loaded on first show (once). */
function loadShownView() {
  const later = LATER_VIEWS.find((entry) => entry.view === AppState.view);
  if (later && !later.loading) later.loading = later.load().then(() => notify(later.keys));
}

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
  bindHubEvents();
  bindRuntimeManagerEvents();
  bindFormatterEvents();
  bindGlobalKeys();
  bindSettingsView();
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
      AppState.examplesDir = (await invokeCommand("get_examples_dir")) ?? null;
    } catch {
      AppState.examplesDir = null;
    }
    await refreshRuntimes();
    const { settings, recentFolders } = AppState;
    if (settings.reopenLast && recentFolders.length > 0) await openFolder(recentFolders[0]);
    if (settings.autoCheckUpdates) void checkRuntimeUpdates(true);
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
