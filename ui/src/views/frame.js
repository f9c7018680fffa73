// Window frame: title bar, window buttons, navigation between the views and what each
// view refreshes when shown. Home (home.js), About (about.js) and the status bar
// (statusbar.js) have modules of their own; their operations are reachable from here.

import { AppState } from "../core/state.js";
import { currentWindow } from "../core/bridge.js";
import { byId } from "../core/helpers.js";
import { setIcon } from "../core/icons.js";
import { t } from "../i18n/index.js";
import { setZenMode } from "./layout.js";
import { bindHomeEvents as bindHomeButtons, refreshHome } from "./home.js";
import { bindAboutEvents, renderAboutEnvironment } from "./about.js";
import { renderUpdateCount } from "./statusbar.js";
import { requestWindowClose } from "./close-guard.js";
import { refreshRuntimes, renderHub } from "./hub.js";
import { renderRuntimeList } from "./runtimes.js";
import { renderExtensionsView } from "./extensions.js";

export { addRecentFolder, openSample, refreshHome, renderRecentFolders, renderRuntimeChips, renderStarters } from "./home.js";
export { checkAppUpdate, copySystemInfo, renderAboutEnvironment } from "./about.js";
export { refreshStatusMetrics, renderUpdateCount, updateCursorStatus, updateRuntimeStatus } from "./statusbar.js";

export const VIEWS = Object.freeze([
  { id: "home", labelKey: "nav.home", label: "Home", icon: "home" },
  { id: "workspace", labelKey: "nav.workspace", label: "Workspace", icon: "workspace" },
  { id: "hub", labelKey: "nav.hub", label: "Language Hub", icon: "hub" },
  { id: "extensions", labelKey: "nav.extensions", label: "Extensions", icon: "extensions" },
  { id: "runtimes", labelKey: "nav.runtimes", label: "Runtime Manager", icon: "runtimes" },
  { id: "settings", labelKey: "nav.settings", label: "Settings", icon: "settings" },
  { id: "about", labelKey: "nav.about", label: "About", icon: "about" },
]);

async function refreshMaximizeButton() {
  const win = currentWindow();
  const button = byId("win-max");
  if (!win || !button) return;
  let maximized = false;
  try {
    maximized = Boolean(await win.isMaximized());
  } catch {
    maximized = false;
  }
  setIcon(button, maximized ? "winRestore" : "winMax");
  button.title = maximized ? "Restore" : "Maximize";
}

/** Runs a window operation; without a window, or when the shell refuses, nothing happens. */
async function windowAction(name) {
  const win = currentWindow();
  if (!win || typeof win[name] !== "function") return false;
  try {
    await win[name]();
  } catch {
    /* the window stays as it is */
  }
  return true;
}

async function toggleMaximize() {
  if (await windowAction("toggleMaximize")) await refreshMaximizeButton();
}

/** Window buttons, the title bar's double-click and the maximize button's picture. */
export function bindWindowControls() {
  byId("win-min")?.addEventListener("click", () => void windowAction("minimize"));
  byId("win-max")?.addEventListener("click", () => void toggleMaximize());
  byId("win-close")?.addEventListener("click", () => void requestWindowClose());
  byId("titlebar")?.addEventListener("dblclick", (event) => {
    if (event.target instanceof Element && event.target.closest("button")) return;
    void toggleMaximize();
  });
  let pending = null;
  window.addEventListener("resize", () => {
    clearTimeout(pending);
    pending = setTimeout(() => void refreshMaximizeButton(), 150);
  });
  void refreshMaximizeButton();
}

/** Shows `view`: marks its navigation item and section active and updates the title bar. */
export function navigate(view) {
  if (AppState.zenMode && view !== "workspace") setZenMode(false);
  AppState.view = view;
  for (const item of document.querySelectorAll(".nav-item")) {
    item.classList.toggle("active", item.dataset.view === view);
  }
  for (const section of document.querySelectorAll(".view")) {
    section.classList.toggle("active", section.id === `view-${view}`);
  }
  updateTitlebarTab(view);
  refreshView(view);
}

/** What a view brings up to date when it is shown. */
function refreshView(view) {
  switch (view) {
    case "home":
      refreshHome();
      break;
    case "hub":
      renderHub();
      break;
    case "extensions":
      renderExtensionsView();
      break;
    case "runtimes":
      if (!AppState.runtimeSummary) {
        refreshRuntimes().catch(() => {
          /* the Runtime Manager shows what it has */
        });
      }
      break;
    case "about":
      renderAboutEnvironment();
      break;
    default:
      break;
  }
}

/** The update pill and the status button: the Runtime Manager with only the runtimes that have updates. */
export function showRuntimeUpdates() {
  AppState.runtimeFilter = "updates";
  for (const button of document.querySelectorAll("#runtime-filters [data-rt-filter]")) {
    button.classList.toggle("active", button.dataset.rtFilter === "updates");
  }
  renderRuntimeList();
  navigate("runtimes");
}

/** The title bar's tab for the view shown. */
export function updateTitlebarTab(view) {
  const home = byId("tb-tab-home");
  const active = byId("tb-tab-active");
  if (!home || !active) return;
  const isHome = view === "home";
  home.classList.toggle("active", isHome);
  active.classList.toggle("hidden", isHome);
  if (isHome) return;
  const entry = VIEWS.find((v) => v.id === view) ?? VIEWS[1];
  byId("tb-active-label").textContent = t(entry.labelKey) || entry.label;
  setIcon(byId("tb-active-icon"), entry.icon);
}

/** Navigation rail and title-bar tabs. */
export function bindFrameEvents() {
  for (const item of document.querySelectorAll(".nav-item")) {
    item.addEventListener("click", () => navigate(item.dataset.view));
  }
  byId("tb-tab-home")?.addEventListener("click", () => navigate("home"));
  byId("tb-active-close")?.addEventListener("click", () => navigate("home"));
  byId("tb-update-pill")?.addEventListener("click", () => showRuntimeUpdates());
  byId("status-update-btn")?.addEventListener("click", () => showRuntimeUpdates());
  bindAboutEvents();
  renderUpdateCount();
}

/** Home's buttons. */
export function bindHomeEvents() {
  bindHomeButtons(navigate);
}
