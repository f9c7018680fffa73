// The recent folders of Home: newest first, at most six, kept in local storage.

import { AppState } from "./state.js";
import { setState } from "./store.js";
import { STORAGE_KEYS, writeStorage } from "./storage.js";

export const RECENT_FOLDERS_LIMIT = 6;

function keepRecentFolders(list) {
  writeStorage(STORAGE_KEYS.recentFolders, JSON.stringify(list));
  setState({ recentFolders: list });
}

/** Puts `path` first in the recent list (once), keeps the newest six and stores them. */
export function addRecentFolder(path) {
  keepRecentFolders([path, ...AppState.recentFolders.filter((p) => p !== path)].slice(0, RECENT_FOLDERS_LIMIT));
}

/** Empties the recent list. */
export function clearRecentFolders() {
  keepRecentFolders([]);
}
