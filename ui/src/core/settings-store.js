// The user's preferences as a record: defaults, loading and saving. Applying them to
// the page is the Settings view's work (views/settings.js).

import { STORAGE_KEYS, readStorage, writeStorage } from "./storage.js";

export const DEFAULT_SETTINGS = Object.freeze({
  locale: "en",
  theme: "light",
  accent: "",
  uiStyle: "rounded",
  uiScale: 100,
  compact: false,
  showMascot: true,
  showStatusBar: true,
  showStatusRam: false,
  showStatusCpu: false,
  showStatusTime: true,
  reopenLast: false,
  layoutPreset: "classic",
  explorerPos: "left",
  consolePos: "bottom",
  configPos: "right",
  consoleFontSize: 12.5,
  toolbarLabels: true,
  fontLigatures: true,
  autoFocusStdin: false,
  fontFamily: '"JetBrains Mono", monospace',
  fontSize: 14,
  lineHeight: 1.62,
  tabSize: 4,
  insertSpaces: true,
  wordWrap: false,
  lineNumbers: true,
  codeFolding: true,
  activeLine: true,
  closeBrackets: true,
  readOnly: false,
  trimWhitespace: false,
  finalNewline: false,
  autoSaveRun: true,
  autoSaveDelay: 0,
  timeoutSecs: 30,
  defaultTarget: "file",
  defaultArgs: "",
  envVars: "",
  clearOutput: true,
  previewPort: 0,
  previewViewport: "100%",
  autoPreview: true,
  autoReload: true,
  autoCheckUpdates: false,
  enabledExtensions: Object.freeze(["mirelo-todo-highlighter", "community-highlight-word"]),
  bookmarkedExtensions: Object.freeze([]),
});

/** A fresh, mutable copy of the defaults (lists copied too). */
export function defaultSettings() {
  const copy = {};
  for (const [key, value] of Object.entries(DEFAULT_SETTINGS)) {
    copy[key] = Array.isArray(value) ? [...value] : value;
  }
  return copy;
}

/** The defaults with the members of `overlay` laid over them, key by key (unknown keys kept). */
export function settingsOver(overlay) {
  const settings = defaultSettings();
  if (overlay && typeof overlay === "object" && !Array.isArray(overlay)) {
    Object.assign(settings, overlay);
  }
  return settings;
}

/** The stored settings over the defaults; stored text that does not parse gives the defaults. */
export function loadSettings() {
  try {
    return settingsOver(JSON.parse(readStorage(STORAGE_KEYS.settings) ?? "{}"));
  } catch {
    return defaultSettings();
  }
}

/** Writes the whole record as compact JSON. */
export function saveSettingsRecord(settings) {
  writeStorage(STORAGE_KEYS.settings, JSON.stringify(settings));
}
