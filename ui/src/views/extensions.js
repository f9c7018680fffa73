// Editor add-ons and the Extensions view land here.

import { AppState } from "../core/state.js";

/** Whether the editor add-on `id` is enabled in the settings. */
export function isAddOnEnabled(id) {
  const enabled = AppState.settings.enabledExtensions;
  return Array.isArray(enabled) && enabled.includes(id);
}

/** Formats the active document. */
export function formatActiveDocument() {}

/** The Extensions view's cards. */
export function renderExtensionsView() {}

/** Extensions view controls. */
export function bindExtensionsEvents() {}

/**
 * The editor extensions of the enabled add-ons (`enabledIds`, a Set), for the document
 * whose path `getPath()` gives.
 */
export function addOnExtensions(_enabledIds, _getPath) {
  return [];
}
