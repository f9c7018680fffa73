// Settings: applying the preferences to the page and the editor, themes, and the
// Settings view land here. The record itself (defaults, load, save) is core/settings-store.js.

import { AppState } from "../core/state.js";
import { saveSettingsRecord } from "../core/settings-store.js";

/** Writes AppState.settings to local storage. */
export function saveSettings() {
  saveSettingsRecord(AppState.settings);
}

/** Applies AppState.settings everywhere. */
export function applySettings() {}

/** Makes the editor font one pixel larger (+1) or smaller (-1). */
export function changeEditorFontSize(_step) {}

/** Settings view controls. */
export function bindSettingsView() {}
