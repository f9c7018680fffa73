// Small helpers every part of the page uses: element lookup, opening a path with the
// operating system and the status line, beside the pure ones of rules/helpers.js
// (escaping, sizes, paths, failure texts), which are offered here as well.

import { invokeCommand } from "./bridge.js";
import { showToast } from "./toast.js";
import { errorText } from "../rules/helpers.js";

export { baseName, errorText, escapeHtml, fileExtension, formatBytes, joinPath, parentDir } from "../rules/helpers.js";

/** Whether the page runs in the Linux build (WebKitGTK names the platform). */
export const ON_LINUX = /Linux/.test(globalThis.navigator?.userAgent ?? "");

export function byId(id) {
  return document.getElementById(id);
}

/** Opens a path with the operating system's default program; failures become a toast. */
export async function openInOs(path) {
  if (!path) return;
  try {
    await invokeCommand("open_path_in_os", { path });
  } catch (err) {
    showToast(errorText(err), "error");
  }
}

/** Sets the status bar's process dot (`ready`, `running`, `failed`) and process text. */
export function setStatus(kind, text) {
  const dot = byId("status-dot");
  if (dot) dot.className = `status-dot ${kind}`;
  const state = byId("status-state");
  if (state) state.textContent = text;
}
