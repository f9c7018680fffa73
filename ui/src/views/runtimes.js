// Runtime Manager view: installed runtimes, storage and update checks land here.

import { invokeCommand } from "../core/bridge.js";
import { showToast } from "../core/toast.js";
import { errorText } from "../core/helpers.js";

/** Asks the back-end for runtime updates; `silent` keeps failures quiet. */
export async function checkRuntimeUpdates(silent = false) {
  try {
    return await invokeCommand("check_runtime_updates");
  } catch (err) {
    if (!silent) showToast(errorText(err), "error");
    return null;
  }
}

/** Draws the Runtime Manager's list with the filter `AppState.runtimeFilter`. */
export function renderRuntimeList() {}

/** Runtime Manager controls. */
export function bindRuntimeManagerEvents() {}

/** Lets the user pick a new storage folder for the runtimes (Settings and Runtime Manager). */
export async function changeStorageRoot() {}

/** Puts the storage folder back to its default (Settings and Runtime Manager). */
export async function resetStorageRoot() {}
