// Explorer: the open folder's tree and the file actions land here.

import { AppState } from "../core/state.js";
import { invokeCommand } from "../core/bridge.js";
import { showToast } from "../core/toast.js";
import { errorText } from "../core/helpers.js";
import { applyProjectConfig } from "./console.js";

/** Opens `path` as the project folder: reads its tree into AppState. */
export async function openFolder(path) {
  try {
    const tree = await invokeCommand("read_project_tree", { path });
    AppState.projectRoot = path;
    AppState.tree = tree;
  } catch (err) {
    showToast(`Folder error: ${errorText(err)}`, "error");
    return;
  }
  await applyProjectConfig(path);
}

/** Reads the open folder's tree again. */
export async function refreshTree() {}

/** Undoes the last file action. */
export function undoFileAction() {}

/** Explorer controls. */
export function bindExplorerEvents() {}
