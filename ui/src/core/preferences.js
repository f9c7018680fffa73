// Every change of the settings goes through here: the record is changed, written to
// local storage and announced under the `settings` key, whose listeners apply it to
// the page, the editor, the docks and the views.

import { AppState } from "./state.js";
import { setState } from "./store.js";
import { DEFAULT_SETTINGS, saveSettingsRecord } from "./settings-store.js";
import { showToast } from "./toast.js";

/** Writes AppState.settings to local storage. */
export function saveSettings() {
  saveSettingsRecord(AppState.settings);
}

/**
 * Applies the settings `record` (the page's own by default) everywhere, without writing
 * it. The run target goes back to the default target each time.
 */
export function applySettings(record = AppState.settings) {
  setState({ settings: record, runTarget: record.defaultTarget });
}

/** One change of the settings: `change(settings)` mutates the record, then save and apply. */
export function changeSettings(change) {
  change(AppState.settings);
  saveSettings();
  applySettings();
}

/** Replaces the whole record (an import, a reset), then save and apply. */
export function replaceSettings(record) {
  saveSettingsRecord(record);
  applySettings(record);
}

/** Sets one value, saves and applies. */
export function setSetting(key, value) {
  changeSettings((settings) => {
    settings[key] = value;
  });
}

/** Makes the editor font one pixel larger (+1) or smaller (-1), within 11 to 28 px. */
export function changeEditorFontSize(step) {
  const size = Math.min(28, Math.max(11, (Number(AppState.settings.fontSize) || DEFAULT_SETTINGS.fontSize) + step));
  setSetting("fontSize", size);
  showToast(`Editor font: ${size}px`, "info");
}

/** Whether the editor add-on `id` is enabled in the settings. */
export function isAddOnEnabled(id) {
  const enabled = AppState.settings.enabledExtensions;
  return Array.isArray(enabled) && enabled.includes(id);
}
