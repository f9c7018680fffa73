// Language Hub and the runtime actions every view uses. Cards and actions land here.

import { AppState } from "../core/state.js";
import { invokeCommand } from "../core/bridge.js";
import { fillLanguageField } from "./console.js";

/**
 * Reloads the language list and the storage summary (in that order) into AppState.
 * Failures are not caught here: the caller reports them.
 */
export async function refreshRuntimes() {
  AppState.languages = (await invokeCommand("list_languages")) ?? [];
  fillLanguageField();
  AppState.runtimeSummary = (await invokeCommand("runtime_summary")) ?? null;
}

/** Hub controls and the details dialog. */
export function bindHubEvents() {}
