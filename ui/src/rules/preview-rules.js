// Rules of the web preview that depend on nothing but their inputs: what folder and
// entry a preview serves, the reload address, which typed addresses the frame may
// load, and which saved files reload it.

import { projectRelativePath } from "./run-request.js";

const RELOADING_EXTENSIONS = new Set(["html", "htm", "css", "js", "svg"]);
const LOCAL_PREFIXES = ["http://127.0.0.1:", "http://localhost:"];

/**
 * The folder and entry to serve: the source document inside the open project is served
 * from the project; elsewhere from its own folder; with no HTML source the project's
 * index.html. Null when there is nothing to serve.
 */
export function previewTarget(projectRoot, htmlSourcePath) {
  if (htmlSourcePath) {
    const inside = projectRoot ? projectRelativePath(projectRoot, htmlSourcePath) : null;
    if (inside !== null) return { root: projectRoot, entry: inside };
    const at = Math.max(htmlSourcePath.lastIndexOf("/"), htmlSourcePath.lastIndexOf("\\"));
    if (at < 0) return { root: htmlSourcePath, entry: htmlSourcePath };
    return { root: htmlSourcePath.slice(0, at), entry: htmlSourcePath.slice(at + 1) };
  }
  return projectRoot ? { root: projectRoot, entry: "index.html" } : null;
}

/** `url` with a cache-breaking parameter for the time `nowMs`. */
export function reloadAddress(url, nowMs) {
  return `${url}${url.includes("?") ? "&" : "?"}_r=${nowMs}`;
}

/**
 * Whether a frame that last loaded `loaded` already shows `address`: the same address,
 * or that address reloaded past the cache (`reloadAddress` of it).
 */
export function frameShows(loaded, address) {
  if (!loaded || !address) return false;
  if (loaded === address) return true;
  const rest = loaded.startsWith(address) ? loaded.slice(address.length) : "";
  return /^[?&]_r=\d+$/.test(rest) && rest[0] === (address.includes("?") ? "&" : "?");
}

/** Whether a typed address may be loaded into the frame (the local preview hosts only). */
export function isLocalPreviewAddress(text) {
  return LOCAL_PREFIXES.some((prefix) => text.startsWith(prefix));
}

/** Whether saving a file with the extension `ext` reloads a running preview. */
export function reloadsOnSave(ext) {
  return RELOADING_EXTENSIONS.has(ext);
}

/** The `previewPort` setting as the command's port: null for automatic (0 or no number). */
export function previewPortOf(value) {
  const port = Number(value);
  return Number.isFinite(port) && port !== 0 ? port : null;
}
