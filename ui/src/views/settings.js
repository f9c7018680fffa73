// Settings: applying the preferences to the page and the editor, every change (set,
// save, apply), export, import and reset, the theme gallery and accent swatches, and
// the Settings view. The record itself (defaults, kinds, load, save) is
// core/settings-store.js.

import { EditorState } from "@codemirror/state";
import { EditorView, highlightActiveLine, highlightActiveLineGutter, lineNumbers } from "@codemirror/view";
import { foldGutter, indentUnit } from "@codemirror/language";
import { closeBrackets } from "@codemirror/autocomplete";
import { AppState } from "../core/state.js";
import { DEFAULT_SETTINGS, controlSettingValue, defaultSettings, saveSettingsRecord, settingsOver } from "../core/settings-store.js";
import { invokeCommand, openNativeDialog, saveNativeDialog } from "../core/bridge.js";
import { byId, errorText } from "../core/helpers.js";
import { showToast } from "../core/toast.js";
import { confirmDialog } from "../core/dialog.js";
import { editorView, reconfigureSlots } from "../editor/setup.js";
import { applyLocale } from "../i18n/index.js";
import { THEMES, editorThemeFor, resolveTheme } from "./themes.js";
import { choosePosition, choosePreset, placeDocks } from "./layout.js";
import { refreshStatusMetrics, renderAboutEnvironment, updateCursorStatus, updateTitlebarTab } from "./frame.js";
import { addOnExtensions, isAddOnEnabled } from "./extensions.js";
import { setPreviewViewport } from "./preview.js";
import { changeStorageRoot, resetStorageRoot } from "./runtimes.js";

/** Writes AppState.settings to local storage. */
export function saveSettings() {
  saveSettingsRecord(AppState.settings);
}

/** One change of the settings: `change(settings)` mutates the record, then save and apply. */
export function changeSettings(change) {
  change(AppState.settings);
  saveSettings();
  applySettings();
}

/** Sets one value, saves and applies. */
export function setSetting(key, value) {
  changeSettings((settings) => {
    settings[key] = value;
  });
}

// ---- applying ------------------------------------------------------------------

// Extensions whose identity must stay the same between reconfigurations.
const EDITOR_TOGGLES = Object.freeze({
  lineWrapping: EditorView.lineWrapping,
  lineNumbers: lineNumbers(),
  foldGutter: foldGutter(),
  activeLine: [highlightActiveLine(), highlightActiveLineGutter()],
  closeBrackets: closeBrackets(),
});

const DEFAULT_FONT_FAMILY = DEFAULT_SETTINGS.fontFamily;

/**
 * The contents of the ten editor slots that follow the settings, for `createEditorState`
 * or `reconfigureSlots`. `getPath` gives the path of the document the add-ons work on.
 */
export function editorSlotContents(settings = AppState.settings, getPath = () => AppState.activeTabPath) {
  const tabSize = Number(settings.tabSize) || DEFAULT_SETTINGS.tabSize;
  return {
    tabSize: EditorState.tabSize.of(tabSize),
    indentUnit: indentUnit.of(settings.insertSpaces ? " ".repeat(tabSize) : "\t"),
    theme: editorThemeFor(resolveTheme(settings.theme)),
    lineWrapping: settings.wordWrap ? EDITOR_TOGGLES.lineWrapping : [],
    lineNumbers: settings.lineNumbers ? EDITOR_TOGGLES.lineNumbers : [],
    foldGutter: settings.codeFolding ? EDITOR_TOGGLES.foldGutter : [],
    activeLine: settings.activeLine ? EDITOR_TOGGLES.activeLine : [],
    closeBrackets: settings.closeBrackets ? EDITOR_TOGGLES.closeBrackets : [],
    readOnly: EditorState.readOnly.of(Boolean(settings.readOnly)),
    addOns: addOnExtensions(new Set(settings.enabledExtensions ?? []), getPath),
  };
}

/** The editor's scroller: line height, code font and ligatures from the settings. */
export function styleEditorScroller(settings = AppState.settings) {
  const scroller = editorView()?.scrollDOM;
  if (!scroller) return;
  scroller.style.lineHeight = String(settings.lineHeight || DEFAULT_SETTINGS.lineHeight);
  scroller.style.fontFamily = settings.fontFamily || DEFAULT_FONT_FAMILY;
  scroller.style.fontVariantLigatures = settings.fontLigatures === false ? "none" : "normal";
}

function applyRootSwitches(settings) {
  const root = document.documentElement;
  root.setAttribute("data-theme", resolveTheme(settings.theme));
  root.setAttribute("data-density", settings.compact ? "compact" : "normal");
  root.setAttribute("data-ui-style", settings.uiStyle || "rounded");
  if (settings.accent) {
    root.style.setProperty("--accent", settings.accent);
    root.style.setProperty("--accent-hover", `color-mix(in srgb, ${settings.accent} 85%, #000)`);
    // White text on every swatch, drawn on the swatch darkened enough for it.
    root.style.setProperty("--on-accent", "#ffffff");
    root.style.setProperty("--accent-fill", `color-mix(in srgb, ${settings.accent} 78%, #000000)`);
  } else {
    for (const name of ["--accent", "--accent-hover", "--on-accent", "--accent-fill"]) root.style.removeProperty(name);
  }
  root.style.setProperty("--font-code", settings.fontFamily || DEFAULT_FONT_FAMILY);
  const consoleSize = Number.isFinite(settings.consoleFontSize) ? settings.consoleFontSize : 12.5;
  root.style.setProperty("--console-font-size", `${consoleSize}px`);
  root.classList.toggle("hide-statusbar", settings.showStatusBar === false);
  root.classList.toggle("compact-toolbar", settings.toolbarLabels === false);
  document.body.style.fontSize = `${Math.round((13 * (Number(settings.uiScale) || 100)) / 100)}px`;
}

function applyPageItems(settings) {
  byId("mascot-box")?.classList.toggle("hidden", settings.showMascot === false);
  byId("editor-host")?.style.setProperty("--editor-font-size", `${settings.fontSize}px`);
  styleEditorScroller(settings);
  const indent = byId("status-indent");
  if (indent) indent.textContent = `${settings.insertSpaces ? "Spaces" : "Tabs"}: ${settings.tabSize}`;
  const target = byId("cfg-target");
  if (target) target.value = settings.defaultTarget;
  const accent = String(settings.accent ?? "").toLowerCase();
  for (const swatch of document.querySelectorAll("#accent-swatches .swatch")) {
    swatch.classList.toggle("active", accent !== "" && swatch.dataset.accent.toLowerCase() === accent);
  }
}

/** Applies AppState.settings everywhere: the page, the Settings controls, the docks and the editor. */
export function applySettings() {
  const settings = AppState.settings;
  applyRootSwitches(settings);
  applyPageItems(settings);
  showControlValues(settings);
  placeDocks(settings);
  applyLocale(settings.locale || "en");
  updateTitlebarTab(AppState.view);
  refreshStatusMetrics();
  renderThemeGallery();
  byId("btn-format-code")?.classList.toggle("hidden", !isAddOnEnabled("community-json-formatter"));
  byId("status-doc-stats")?.classList.toggle("hidden", !isAddOnEnabled("mirelo-word-stats"));
  const view = editorView();
  if (view) {
    reconfigureSlots(editorSlotContents(settings));
    updateCursorStatus(view.state);
  }
  if (AppState.view === "about") renderAboutEnvironment();
}

// ---- themes, accents, font size ------------------------------------------------

/** Chooses a theme (Settings selector or gallery): clears the accent, saves, applies. */
export function chooseTheme(id) {
  changeSettings((settings) => {
    settings.theme = id;
    settings.accent = "";
  });
}

/** An accent swatch: makes its colour the accent, or clears the accent when it already is. */
export function toggleAccent(color) {
  changeSettings((settings) => {
    const same = String(settings.accent ?? "").toLowerCase() === color.toLowerCase();
    settings.accent = same ? "" : color;
  });
}

/** Fills the theme gallery: one pill per theme, the chosen one active (none under "system"). */
export function renderThemeGallery() {
  const gallery = byId("theme-gallery");
  if (!gallery) return;
  const pills = THEMES.map((theme) => {
    const pill = document.createElement("button");
    pill.type = "button";
    pill.className = theme.id === AppState.settings.theme ? "theme-pill active" : "theme-pill";
    pill.dataset.theme = theme.id;
    const name = document.createElement("span");
    name.textContent = theme.name;
    const dots = document.createElement("span");
    dots.className = "theme-dots";
    for (const color of theme.swatches) {
      const dot = document.createElement("span");
      dot.className = "theme-dot";
      dot.style.background = color;
      dots.append(dot);
    }
    pill.append(name, dots);
    return pill;
  });
  gallery.replaceChildren(...pills);
}

/** Makes the editor font one pixel larger (+1) or smaller (-1), within 11 to 28 px. */
export function changeEditorFontSize(step) {
  const size = Math.min(28, Math.max(11, (Number(AppState.settings.fontSize) || DEFAULT_SETTINGS.fontSize) + step));
  setSetting("fontSize", size);
  showToast(`Editor font: ${size}px`, "info");
}

// ---- export, import, reset -----------------------------------------------------

/** Writes the settings, indented by two spaces, to a file the user picks. */
export async function exportSettings() {
  const path = await saveNativeDialog({ defaultPath: "mirelo-settings.json", title: "Export Settings" });
  if (!path) return;
  try {
    await invokeCommand("write_file", { path, content: JSON.stringify(AppState.settings, null, 2) });
    showToast("Settings exported", "success");
  } catch (err) {
    showToast(`Export failed: ${errorText(err)}`, "error");
  }
}

/**
 * The settings record a settings file's text holds: its members over the defaults.
 * Text that is not JSON, or JSON that is not an object, is refused. `refused` receives
 * the keys whose value could not be taken.
 */
export function parseSettingsFile(text, refused = []) {
  const parsed = JSON.parse(text);
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) {
    throw new Error("the file does not hold a settings object");
  }
  return settingsOver(parsed, refused);
}

/** The message after an import: plain when every value was taken, else naming the others. */
function importedMessage(refused) {
  if (refused.length === 0) return "Settings imported";
  return `Settings imported; could not take ${refused.join(", ")}, which keep their defaults`;
}

/** Replaces the settings with those of a file the user picks (over the defaults). */
export async function importSettings() {
  const path = await openNativeDialog({ directory: false, title: "Import Settings JSON" });
  if (!path) return;
  let imported;
  const refused = [];
  try {
    const file = await invokeCommand("read_file", { path });
    imported = parseSettingsFile(file?.content ?? "", refused);
  } catch (err) {
    showToast(`Import failed: ${errorText(err)}`, "error");
    return;
  }
  AppState.settings = imported;
  saveSettings();
  applySettings();
  showToast(importedMessage(refused), refused.length === 0 ? "success" : "info");
}

/** Puts every setting back to its default, after asking. */
export async function resetSettings() {
  if (!(await confirmDialog("Reset all Quenlow preferences to defaults?", "Reset Settings"))) return;
  AppState.settings = defaultSettings();
  saveSettings();
  applySettings();
  showToast("Settings reset to defaults", "success");
}

// ---- the Settings view ---------------------------------------------------------

// Every control of the view: its element, its setting and how its value is read.
// `number`: a number field or a select of numbers (fallback and clamp of the record).
const CONTROLS = Object.freeze([
  ["setting-locale", "locale", "text"],
  ["setting-theme", "theme", "text"],
  ["setting-ui-style", "uiStyle", "text"],
  ["setting-ui-scale", "uiScale", "number"],
  ["setting-compact", "compact", "checkbox"],
  ["setting-show-mascot", "showMascot", "checkbox"],
  ["setting-reopen-last", "reopenLast", "checkbox"],
  ["setting-show-statusbar", "showStatusBar", "checkbox"],
  ["setting-show-status-ram", "showStatusRam", "checkbox"],
  ["setting-show-status-cpu", "showStatusCpu", "checkbox"],
  ["setting-show-status-time", "showStatusTime", "checkbox"],
  ["setting-layout-preset", "layoutPreset", "text"],
  ["setting-explorer-pos", "explorerPos", "text"],
  ["setting-console-pos", "consolePos", "text"],
  ["setting-config-pos", "configPos", "text"],
  ["setting-console-font-size", "consoleFontSize", "number"],
  ["setting-toolbar-labels", "toolbarLabels", "checkbox"],
  ["setting-font-ligatures", "fontLigatures", "checkbox"],
  ["setting-autofocus-stdin", "autoFocusStdin", "checkbox"],
  ["setting-font-family", "fontFamily", "text"],
  ["setting-font-size", "fontSize", "number"],
  ["setting-line-height", "lineHeight", "number"],
  ["setting-tab-size", "tabSize", "number"],
  ["setting-insert-spaces", "insertSpaces", "checkbox"],
  ["setting-word-wrap", "wordWrap", "checkbox"],
  ["setting-line-numbers", "lineNumbers", "checkbox"],
  ["setting-code-folding", "codeFolding", "checkbox"],
  ["setting-active-line", "activeLine", "checkbox"],
  ["setting-close-brackets", "closeBrackets", "checkbox"],
  ["setting-read-only", "readOnly", "checkbox"],
  ["setting-trim-whitespace", "trimWhitespace", "checkbox"],
  ["setting-final-newline", "finalNewline", "checkbox"],
  ["setting-autosave-run", "autoSaveRun", "checkbox"],
  ["setting-autosave-delay", "autoSaveDelay", "number"],
  ["setting-timeout", "timeoutSecs", "number"],
  ["setting-default-target", "defaultTarget", "text"],
  ["setting-default-args", "defaultArgs", "text"],
  ["setting-clear-output", "clearOutput", "checkbox"],
  ["setting-env-vars", "envVars", "text"],
  ["setting-preview-port", "previewPort", "number"],
  ["setting-preview-viewport", "previewViewport", "text"],
  ["setting-auto-preview", "autoPreview", "checkbox"],
  ["setting-auto-reload", "autoReload", "checkbox"],
  ["setting-auto-check-updates", "autoCheckUpdates", "checkbox"],
].map(([id, key, kind]) => Object.freeze({ id, key, kind })));

/** Shows every setting in its control (a missing value shows the default). */
function showControlValues(settings) {
  for (const { id, key, kind } of CONTROLS) {
    const el = byId(id);
    if (!el) continue;
    const value = settings[key] ?? DEFAULT_SETTINGS[key];
    if (kind === "checkbox") el.checked = Boolean(value);
    else el.value = String(value ?? "");
  }
}

function controlValue({ key, kind }, el) {
  if (kind === "checkbox") return el.checked;
  if (kind === "number") return controlSettingValue(key, el.value);
  return el.value;
}

/** One control's change: set (with the rules of the theme, preset and position controls), save, apply. */
function onControlChange(control, el) {
  const value = controlValue(control, el);
  switch (control.key) {
    case "theme":
      chooseTheme(value);
      return;
    case "layoutPreset":
      changeSettings((settings) => choosePreset(settings, value));
      return;
    case "explorerPos":
    case "consolePos":
    case "configPos":
      changeSettings((settings) => choosePosition(settings, control.key, value));
      return;
    default:
      setSetting(control.key, value);
  }
  if (control.key === "previewViewport" && AppState.previewUrl) setPreviewViewport(value);
}

/**
 * The text a row shows: its labels and the labels of its drop-down lists (every choice,
 * as the open list shows them all), without what was typed into its fields.
 */
function visibleRowText(row) {
  const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
  let text = "";
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.parentElement?.closest("textarea")) text += ` ${node.textContent}`;
  }
  return text.toLowerCase();
}

function settingsSections() {
  return [...document.querySelectorAll("#settings-sections [data-st-section]")];
}

function showAllRows() {
  for (const row of document.querySelectorAll("#settings-sections [data-search]")) row.classList.remove("hidden");
}

/** The Settings filter: rows of every tab whose keywords or text hold the search text. */
export function filterSettings(query) {
  const text = String(query ?? "").trim().toLowerCase();
  const sections = settingsSections();
  if (!text) {
    showAllRows();
    const activeTab = document.querySelector("#settings-nav [data-st-tab].active");
    const shown = activeTab?.dataset.stTab ?? "appearance";
    for (const section of sections) {
      section.classList.remove("search-active");
      section.classList.toggle("active", section.dataset.stSection === shown);
    }
    return;
  }
  for (const section of sections) {
    let matches = 0;
    for (const row of section.querySelectorAll("[data-search]")) {
      const hit = row.dataset.search.toLowerCase().includes(text) || visibleRowText(row).includes(text);
      row.classList.toggle("hidden", !hit);
      if (hit) matches += 1;
    }
    section.classList.remove("active");
    section.classList.toggle("search-active", matches > 0);
  }
}

function showSettingsTab(tab) {
  const search = byId("settings-search");
  if (search) search.value = "";
  for (const button of document.querySelectorAll("#settings-nav [data-st-tab]")) {
    button.classList.toggle("active", button === tab);
  }
  for (const section of settingsSections()) {
    section.classList.toggle("active", section.dataset.stSection === tab.dataset.stTab);
    section.classList.remove("search-active");
  }
  showAllRows();
}

/** Settings view controls, the gallery and swatches, and the operating system's scheme. */
export function bindSettingsView() {
  for (const control of CONTROLS) {
    const el = byId(control.id);
    el?.addEventListener("change", () => onControlChange(control, el));
  }
  for (const tab of document.querySelectorAll("#settings-nav [data-st-tab]")) {
    tab.addEventListener("click", () => showSettingsTab(tab));
  }
  byId("settings-search")?.addEventListener("input", (event) => filterSettings(event.target.value));
  byId("btn-export-settings")?.addEventListener("click", () => void exportSettings());
  byId("btn-import-settings")?.addEventListener("click", () => void importSettings());
  byId("btn-reset-settings")?.addEventListener("click", () => void resetSettings());
  byId("btn-settings-change-storage")?.addEventListener("click", () => void changeStorageRoot());
  byId("btn-settings-reset-storage")?.addEventListener("click", () => void resetStorageRoot());
  byId("theme-gallery")?.addEventListener("click", (event) => {
    const pill = event.target instanceof Element ? event.target.closest(".theme-pill") : null;
    if (pill?.dataset.theme) chooseTheme(pill.dataset.theme);
  });
  for (const swatch of document.querySelectorAll("#accent-swatches .swatch")) {
    swatch.addEventListener("click", () => toggleAccent(swatch.dataset.accent));
  }
  try {
    window.matchMedia?.("(prefers-color-scheme: dark)").addEventListener("change", () => {
      if (AppState.settings.theme === "system") applySettings();
    });
  } catch {
    /* no colour-scheme query: "system" stays light */
  }
}
