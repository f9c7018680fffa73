// Start-up of the page, run once as the script's last statement. The order matters:
// icons and window buttons first, then the editor, the settings, every binding and the
// first renders, then the back-end subscriptions, then the first back-end queries.

import { AppState } from "./state.js";
import { hasEvents, invokeCommand, listenEvent } from "./bridge.js";
import { byId, errorText } from "./helpers.js";
import { fillIcons } from "./icons.js";
import { bindGlobalKeys } from "./keys.js";
import { createEditorView } from "../editor/setup.js";
import { bindWindowControls, bindFrameEvents, bindHomeEvents, renderStarters, renderRecentFolders, updateTitlebarTab } from "../views/frame.js";
import { bindExplorerEvents, openFolder } from "../views/explorer.js";
import { bindDocumentEvents, renderTabs } from "../views/documents.js";
import { bindLayoutEvents, bindResizeHandles } from "../views/layout.js";
import { bindPreviewEvents } from "../views/preview.js";
import { appendConsole, bindConsoleEvents, handleRunEvent } from "../views/console.js";
import { bindTerminalEvents, handleTerminalEvent } from "../views/terminal.js";
import { bindHubEvents, refreshRuntimes } from "../views/hub.js";
import { bindRuntimeManagerEvents, checkRuntimeUpdates } from "../views/runtimes.js";
import { bindExtensionsEvents } from "../views/extensions.js";
import { applySettings, bindSettingsView } from "../views/settings.js";
import { watchCutText } from "../views/cut-text.js";

/** Shows install progress in the Runtime Manager's bar, as "[stage] message". */
export function showRuntimeProgress(event) {
  const bar = byId("runtime-progress-bar");
  const payload = event?.payload;
  if (!bar || !payload) return;
  bar.classList.remove("hidden");
  bar.textContent = `[${payload.stage ?? ""}] ${payload.message ?? ""}`;
}

/** Binds every static control of the page. */
export function bindEvents() {
  bindFrameEvents();
  bindHomeEvents();
  bindExplorerEvents();
  bindDocumentEvents();
  bindLayoutEvents();
  bindPreviewEvents();
  bindConsoleEvents();
  bindTerminalEvents();
  bindHubEvents();
  bindRuntimeManagerEvents();
  bindExtensionsEvents();
  bindGlobalKeys();
  bindSettingsView();
  bindResizeHandles();
  watchCutText(
    document.querySelector("#explorer-panel .panel-title > span:last-child"),
    document.getElementById("cfg-language"),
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
