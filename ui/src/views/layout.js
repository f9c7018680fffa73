// Workspace layout: which dock holds the explorer, the Run Configuration and the
// output panel, the layout button, the resize bars, the panel toggles and focus mode.
// Positions and the preset are settings; dragged sizes, hidden panels and focus mode
// last until the page closes.

import { AppState } from "../core/state.js";
import { byId } from "../core/helpers.js";
import { setIcon } from "../core/icons.js";
import { showToast } from "../core/toast.js";
import { subscribe } from "../core/store.js";
import { provide } from "../core/actions.js";
import { changeSettings } from "../core/preferences.js";
import { POSITION_KEYS, nextPreset } from "../rules/layout-presets.js";

/** The movable panels in placing order: their setting, default position, bar and width limits. */
const PANELS = Object.freeze([
  { panel: "explorer-panel", handle: "explorer-resize-handle", key: "explorerPos", fallback: "left", min: 150, max: 480 },
  { panel: "config-panel", handle: "config-resize-handle", key: "configPos", fallback: "right", min: 180, max: 440 },
  { panel: "bottom-panel", handle: "output-resize-handle", key: "consolePos", fallback: "bottom", min: 240, max: 720 },
]);

const BOTTOM_MIN_HEIGHT = 92;
const BOTTOM_MAX_SHARE = 0.65;

function dockSide(position) {
  return position === "left" || position === "right" ? position : "bottom";
}

function dockElement(side) {
  return byId(side === "left" ? "ws-left-dock" : side === "right" ? "ws-right-dock" : "ws-bottom-dock");
}

/** The side of the dock that holds `panel` now. */
function dockedSide(panel) {
  const dock = panel.parentElement?.id;
  return dock === "ws-left-dock" ? "left" : dock === "ws-right-dock" ? "right" : "bottom";
}

function placePanel({ panel: panelId, handle: handleId, key, fallback }, settings) {
  const panel = byId(panelId);
  const handle = byId(handleId);
  const side = dockSide(settings[key] || fallback);
  const dock = dockElement(side);
  if (!panel || !handle || !dock) return;
  if (panel.dataset.wsPos !== side) {
    // A panel that moves forgets the size it was dragged to; one that stays keeps it.
    panel.style.width = "";
    panel.style.height = "";
    panel.dataset.wsPos = side;
  }
  const hidden = panel.classList.contains("hidden");
  if (panelId === "bottom-panel") {
    if (side === "bottom") {
      handle.className = "resize-handle";
      panel.prepend(handle);
      dock.append(panel);
    } else {
      handle.className = hidden ? "col-resizer hidden" : "col-resizer";
      dock.append(handle, panel);
    }
    return;
  }
  if (side === "bottom") {
    dock.prepend(panel);
    handle.className = "col-resizer hidden";
    dock.append(handle);
  } else {
    handle.className = hidden ? "col-resizer hidden" : "col-resizer";
    dock.append(panel, handle);
  }
}

/** Puts the three panels into their docks by the current settings. */
function placeDocks(settings = AppState.settings) {
  for (const entry of PANELS) placePanel(entry, settings);
}

/** The Workspace toolbar's layout button: the next preset, saved and applied. */
function cycleLayout() {
  const preset = nextPreset(AppState.settings.layoutPreset);
  changeSettings((settings) => {
    settings.layoutPreset = preset.id;
    for (const key of POSITION_KEYS) settings[key] = preset[key];
  });
  showToast(`Layout: ${preset.id}`, "info");
}

function togglePanel(panelId, handleId, handleFollows) {
  const panel = byId(panelId);
  if (!panel) return;
  const hidden = panel.classList.toggle("hidden");
  if (handleFollows()) byId(handleId)?.classList.toggle("hidden", hidden);
}

/** Turns focus mode on or off (`on` given), or flips it. */
function setZenMode(on) {
  AppState.zenMode = typeof on === "boolean" ? on : !AppState.zenMode;
  document.documentElement.classList.toggle("zen-mode", AppState.zenMode);
  const button = byId("btn-zen-mode");
  if (!button) return;
  setIcon(button, AppState.zenMode ? "minimizePanel" : "maximize");
  button.title = AppState.zenMode
    ? "Exit Focus Mode (Ctrl+Shift+M)"
    : "Expand Editor / Focus Mode (Ctrl+Shift+M)";
}

/** Layout buttons of the editor toolbar (Ctrl+B and Ctrl+J click the first two). */
export function bindLayoutEvents() {
  byId("btn-toggle-explorer")?.addEventListener("click", () =>
    togglePanel("explorer-panel", "explorer-resize-handle", () => true),
  );
  byId("btn-toggle-output")?.addEventListener("click", () =>
    togglePanel("bottom-panel", "output-resize-handle", () => AppState.settings.consolePos === "right"),
  );
  byId("btn-toggle-config")?.addEventListener("click", () =>
    togglePanel("config-panel", "config-resize-handle", () => AppState.settings.configPos !== "bottom"),
  );
  byId("btn-cycle-layout")?.addEventListener("click", () => cycleLayout());
  byId("btn-zen-mode")?.addEventListener("click", () => setZenMode());
}

const clamp = (value, min, max) => Math.min(max, Math.max(min, value));

function startDrag(event, entry) {
  const panel = byId(entry.panel);
  const handle = byId(entry.handle);
  if (!panel || !handle || event.button !== 0) return;
  event.preventDefault();
  const side = dockedSide(panel);
  const rect = panel.getBoundingClientRect();
  const start = { width: rect.width, height: rect.height, x: event.clientX, y: event.clientY };
  handle.classList.add("dragging");
  const body = document.body;
  const userSelect = body.style.userSelect;
  body.style.userSelect = "none";

  const onMove = (move) => {
    if (side === "bottom") {
      const height = start.height + start.y - move.clientY;
      panel.style.height = `${clamp(height, BOTTOM_MIN_HEIGHT, window.innerHeight * BOTTOM_MAX_SHARE)}px`;
    } else {
      const delta = move.clientX - start.x;
      const width = side === "left" ? start.width + delta : start.width - delta;
      panel.style.width = `${clamp(width, entry.min, entry.max)}px`;
    }
  };
  const onUp = () => {
    handle.classList.remove("dragging");
    body.style.userSelect = userSelect;
    window.removeEventListener("mousemove", onMove);
    window.removeEventListener("mouseup", onUp);
  };
  window.addEventListener("mousemove", onMove);
  window.addEventListener("mouseup", onUp);
}

/** The three resize bars; each resizes its panel in the direction its dock gives. */
export function bindResizeHandles() {
  for (const entry of PANELS) {
    byId(entry.handle)?.addEventListener("mousedown", (event) => startDrag(event, entry));
  }
}

provide({ setZenMode });
subscribe("settings", () => placeDocks(AppState.settings));
subscribe("view", () => {
  if (AppState.zenMode && AppState.view !== "workspace") setZenMode(false);
});
