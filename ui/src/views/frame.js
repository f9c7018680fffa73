// Window frame: title bar, window buttons and the navigation rail. Navigating sets the
// `view` key (core/navigation.js); the frame marks the item and the section, and each
// view brings itself up to date when it is the one shown.

import { AppState } from "../core/state.js";
import { currentWindow } from "../core/bridge.js";
import { byId } from "../core/helpers.js";
import { setIcon } from "../core/icons.js";
import { subscribe } from "../core/store.js";
import { navigate } from "../core/navigation.js";
import { requestWindowClose } from "../core/close-guard.js";
import { showRuntimeUpdates } from "../core/runtimes.js";
import { t } from "../i18n/index.js";
import { isCut } from "../widgets/cut-text.js";

const VIEWS = Object.freeze([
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

/** Marks the navigation item and the section of the view shown, and the title bar's tab. */
function showView() {
  const { view } = AppState;
  for (const item of document.querySelectorAll(".nav-item")) {
    item.classList.toggle("active", item.dataset.view === view);
  }
  for (const section of document.querySelectorAll(".view")) {
    section.classList.toggle("active", section.id === `view-${view}`);
  }
  updateTitlebarTab(view);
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

/**
 * A navigation item whose name the rail does not show (a narrow window shows the icons
 * only) or cuts has that name as its tooltip; one shown whole has none.
 */
function updateRailTips() {
  for (const item of document.querySelectorAll(".nav-item")) {
    const label = item.querySelector(".nav-label");
    if (!label) continue;
    if (label.offsetWidth === 0 || isCut(label)) item.title = label.textContent.trim();
    else item.removeAttribute("title");
  }
}

/** Navigation rail and title-bar tabs. */
export function bindFrameEvents() {
  for (const item of document.querySelectorAll(".nav-item")) {
    item.addEventListener("click", () => navigate(item.dataset.view));
  }
  const rail = document.querySelector(".nav-rail");
  if (rail) {
    if (typeof ResizeObserver === "function") new ResizeObserver(updateRailTips).observe(rail);
    new MutationObserver(updateRailTips).observe(rail, { subtree: true, childList: true, characterData: true });
    updateRailTips();
  }
  byId("tb-tab-home")?.addEventListener("click", () => navigate("home"));
  byId("tb-active-close")?.addEventListener("click", () => navigate("home"));
  byId("tb-update-pill")?.addEventListener("click", () => showRuntimeUpdates());
}

subscribe("view", () => showView());
subscribe("settings", () => updateTitlebarTab(AppState.view));
