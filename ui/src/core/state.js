// The page's one state record, shared by every view, and the values kept beside it
// for the life of the page. What one view alone shows (the Hub's and the Extensions
// view's filters) is that view's own. Of the record, only the settings and the recent
// folders survive a restart, in local storage; each is read once, here, when the
// record is created.

import { loadSettings } from "./settings-store.js";
import { STORAGE_KEYS, readStorage } from "./storage.js";

function storedRecentFolders() {
  try {
    const parsed = JSON.parse(readStorage(STORAGE_KEYS.recentFolders) ?? "[]");
    return Array.isArray(parsed) ? parsed.filter((p) => typeof p === "string") : [];
  } catch {
    return [];
  }
}

export function createAppState() {
  return {
    view: "workspace",
    settings: loadSettings(),
    languages: [],
    runtimeSummary: null,
    updateCount: 0,
    lastCheckedAt: null,
    runtimeFilter: "all",
    busyLangId: null,
    runtimeProgress: null,
    projectRoot: null,
    tree: null,
    expandedDirs: new Set(),
    tabs: [],
    activeTabPath: null,
    untitledCounter: 1,
    fileUndoStack: [],
    imageZoom: 1,
    previewUrl: null,
    previewSourcePath: null,
    previewViewport: "100%",
    zenMode: false,
    selectedVersions: {},
    running: false,
    runLanguage: "",
    runTarget: "file",
    terminalStarted: false,
    stdinHistory: [],
    stdinHistoryIdx: -1,
    termHistory: [],
    termHistoryIdx: -1,
    examplesDir: null,
    recentFolders: storedRecentFolders(),
  };
}

/** The state record of this page. */
export const AppState = createAppState();

/** Clock time at which the script loaded; the status bar's elapsed time counts from it. */
export const startTime = Date.now();

/**
 * Handles of the page's long-lived timers: the status bar clock and metrics poll, and
 * the pending auto-save. Each owner sets and clears its own.
 */
export const timers = {
  clock: null,
  metrics: null,
  autoSave: null,
};
