// Language Hub and the runtime actions every view uses. Cards and actions land here.

import { AppState } from "../core/state.js";
import { invokeCommand } from "../core/bridge.js";
import { fillLanguageField } from "./console.js";
import { errorText } from "../core/helpers.js";
import { showToast } from "../core/toast.js";
import { renderRuntimeChips, updateRuntimeStatus } from "./frame.js";

/**
 * Reloads the language list and the storage summary (in that order) into AppState.
 * Failures are not caught here: the caller reports them.
 */
export async function refreshRuntimes() {
  AppState.languages = (await invokeCommand("list_languages")) ?? [];
  fillLanguageField();
  AppState.runtimeSummary = (await invokeCommand("runtime_summary")) ?? null;
  renderRuntimeChips();
  updateRuntimeStatus();
}

/** The Hub's cards. */
export function renderHub() {}

/**
 * Installs a language (`version` and `customExecutable` optional); failures end in an
 * error toast. Resolves once the install has ended either way.
 */
export async function installRuntime(languageId, version = null, customExecutable = null) {
  try {
    await invokeCommand("install_language_version", { languageId, version, customExecutable });
    await refreshRuntimes();
  } catch (err) {
    showToast(`Install failed: ${errorText(err)}`, "error");
  }
}

/** Hub controls and the details dialog. */
export function bindHubEvents() {}
