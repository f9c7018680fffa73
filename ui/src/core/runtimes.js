// The page's picture of the runtimes and the operations on them that any view may
// start: reloading the language list and the storage summary, install, update and
// uninstall (one at a time: `busyLangId` is set before the first await and cleared
// whatever the outcome), the update check and the storage folder. Each sets the state
// record through the store; the views that show it redraw themselves.

import { AppState } from "./state.js";
import { setState } from "./store.js";
import { invokeCommand, openNativeDialog } from "./bridge.js";
import { errorText } from "./helpers.js";
import { chooseDialog, confirmDialog } from "./dialog.js";
import { showToast } from "./toast.js";
import { navigate } from "./navigation.js";
import { updateCheckToast } from "../rules/hub-text.js";

/**
 * Reloads the language list and the storage summary (in that order) and tells all that
 * shows them; `recount` also recounts the known updates. Failures are not caught here:
 * the caller reports them.
 */
export async function refreshRuntimes({ recount = true } = {}) {
  const languages = (await invokeCommand("list_languages")) ?? [];
  const runtimeSummary = (await invokeCommand("runtime_summary")) ?? null;
  const changes = { languages, runtimeSummary };
  if (recount) {
    const runtimes = runtimeSummary?.runtimes ?? [];
    changes.updateCount = runtimes.filter((rt) => rt.update_available).length;
  }
  setState(changes);
}

/** Install progress for the Runtime Manager's bar, as "[stage] message". */
export function showRuntimeProgress(event) {
  const payload = event?.payload;
  if (payload) setState({ runtimeProgress: `[${payload.stage ?? ""}] ${payload.message ?? ""}` });
}

/**
 * One install or update under the busy language: `start` texts first, then the command,
 * then the success toast and a refresh (inside the action, so a failed refresh is
 * reported with the action's prefix).
 */
async function busyAction(id, { barText, startToast, command, args, successText, failurePrefix }) {
  if (AppState.busyLangId) return false;
  setState({ busyLangId: id, runtimeProgress: barText });
  if (startToast) showToast(startToast, "info");
  try {
    const status = await invokeCommand(command, args);
    // The selects follow what is installed now, not the choice made before.
    delete AppState.selectedVersions?.[id];
    showToast(successText(status ?? {}), "success");
    await refreshRuntimes();
  } catch (err) {
    showToast(`${failurePrefix}${errorText(err)}`, "error");
  } finally {
    setState({ busyLangId: null, runtimeProgress: null });
  }
  return true;
}

/** Installs `id` at `version` (null: the first offered one, or the PATH), or from `customExecutable`. */
export function installRuntime(id, version = null, customExecutable = null) {
  const label = version ? `Installing ${id} ${version}...` : `Installing ${id}...`;
  return busyAction(id, {
    barText: label,
    startToast: label,
    command: "install_language_version",
    args: { languageId: id, version: version ?? null, customExecutable: customExecutable ?? null },
    successText: (status) => `Installed ${status.name} ${status.version}`,
    failurePrefix: "Install failed: ",
  });
}

/** Installs `id` from the tool found on the system PATH, whatever versions the catalog offers. */
export function installFromPath(id) {
  const label = `Installing ${id} from the system PATH...`;
  return busyAction(id, {
    barText: label,
    startToast: label,
    command: "install_language",
    args: { languageId: id },
    successText: (status) => `Installed ${status.name} ${status.version}`,
    failurePrefix: "Install failed: ",
  });
}

/** Installs `id` again from the tools found now. */
export function updateRuntime(id) {
  return busyAction(id, {
    barText: `Updating ${id}...`,
    startToast: null,
    command: "update_language",
    args: { languageId: id },
    successText: (status) => `Updated ${status.name} to v${status.version}`,
    failurePrefix: "Update failed: ",
  });
}

/** Removes an installed runtime (a `RuntimeStatus`) after asking. */
export async function uninstallRuntime(runtime) {
  if (!runtime) return;
  const { name, version } = runtime;
  if (!(await confirmDialog(`Uninstall ${name} ${version} from MireloData?`, "Uninstall Runtime"))) return;
  try {
    await invokeCommand("uninstall_language", { languageId: runtime.language_id, version });
    showToast(`Removed ${name} ${version}`, "success");
    await refreshRuntimes();
  } catch (err) {
    showToast(`Uninstall failed: ${errorText(err)}`, "error");
  }
}

/** Asks the back-end for runtime updates; `silent` keeps every message back. */
export async function checkRuntimeUpdates({ silent = false } = {}) {
  try {
    const report = await invokeCommand("check_runtime_updates");
    setState({
      updateCount: Array.isArray(report?.runtime_updates) ? report.runtime_updates.length : 0,
      lastCheckedAt: new Date().toLocaleTimeString(),
    });
    await refreshRuntimes({ recount: false });
    if (!silent) {
      const { text, kind } = updateCheckToast(report);
      showToast(text, kind);
    }
    return report;
  } catch (err) {
    if (!silent) showToast(`Update check failed: ${errorText(err)}`, "error");
    return null;
  }
}

/** The update pill and the status button: the Runtime Manager with only the runtimes that have updates. */
export function showRuntimeUpdates() {
  setState({ runtimeFilter: "updates" });
  navigate("runtimes");
}

/**
 * Moves the runtime storage to a chosen folder. The question that follows has three
 * answers: copy what is there, move without copying, or cancel (nothing moves).
 */
export async function changeStorageRoot() {
  const folder = await openNativeDialog({ directory: true, title: "Choose Runtime Storage Folder", defaultPath: AppState.projectRoot ?? "" });
  if (!folder) return;
  const answer = await chooseDialog(`Copy existing installed packages and settings into:\n${folder}?`, "Migrate existing runtimes?", {
    confirmText: "Copy",
    alternateText: "Don't Copy",
  });
  if (answer === null) return;
  try {
    const root = await invokeCommand("set_storage_root", { newPath: folder, migrate: answer === "confirm" });
    showToast(`Storage moved to ${root}`, "success");
    await refreshRuntimes();
  } catch (err) {
    showToast(`Failed to change storage: ${errorText(err)}`, "error");
  }
}

/** Puts the storage folder back to its default (Settings and Runtime Manager). */
export async function resetStorageRoot() {
  if (!(await confirmDialog("Switch back to the default OS MireloData folder?", "Reset Storage Location"))) return;
  try {
    const root = await invokeCommand("reset_storage_root");
    showToast(`Using default storage: ${root}`, "success");
    await refreshRuntimes();
  } catch (err) {
    showToast(`Reset failed: ${errorText(err)}`, "error");
  }
}
