// Workspace layout: docks, resizing, panel toggles and focus mode land here.

import { AppState } from "../core/state.js";
import { byId } from "../core/helpers.js";
import { setIcon } from "../core/icons.js";

/** Turns focus mode on or off (`on` given), or flips it. */
export function setZenMode(on) {
  AppState.zenMode = typeof on === "boolean" ? on : !AppState.zenMode;
  document.documentElement.classList.toggle("zen-mode", AppState.zenMode);
  const button = byId("btn-zen-mode");
  if (!button) return;
  setIcon(button, AppState.zenMode ? "minimizePanel" : "maximize");
  button.title = AppState.zenMode
    ? "Exit Focus Mode (Ctrl+Shift+M)"
    : "Expand Editor / Focus Mode (Ctrl+Shift+M)";
}

/** Layout buttons of the editor toolbar. */
export function bindLayoutEvents() {}

/** The three resize handles. */
export function bindResizeHandles() {}
