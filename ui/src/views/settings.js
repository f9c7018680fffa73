// The Settings view: its controls, export, import and reset, the theme gallery and
// accent swatches, and the filter. Every change goes through core/preferences.js; the
// record itself (defaults, kinds, load, save) is core/settings-store.js, and applying
// it to the page is appearance.js.

import { AppState } from "../core/state.js";
import { DEFAULT_SETTINGS, controlSettingValue, defaultSettings, settingRange, settingsOver } from "../core/settings-store.js";
import { changeSettings, replaceSettings, setSetting } from "../core/preferences.js";
import { subscribe } from "../core/store.js";
import { act } from "../core/actions.js";
import { changeStorageRoot, resetStorageRoot } from "../core/runtimes.js";
import { THEMES } from "../core/theme-table.js";
import { invokeCommand, openNativeDialog, saveNativeDialog } from "../core/bridge.js";
import { byId, errorText } from "../core/helpers.js";
import { showToast } from "../core/toast.js";
import { confirmDialog } from "../core/dialog.js";
import { choosePosition, choosePreset } from "../rules/layout-presets.js";

// ---- themes, accents, font size ------------------------------------------------

/** Chooses a theme (Settings selector or gallery): clears the accent, saves, applies. */
function chooseTheme(id) {
  changeSettings((settings) => {
    settings.theme = id;
    settings.accent = "";
  });
}

/** An accent swatch: makes its colour the accent, or clears the accent when it already is. */
function toggleAccent(color) {
  changeSettings((settings) => {
    const same = String(settings.accent ?? "").toLowerCase() === color.toLowerCase();
    settings.accent = same ? "" : color;
  });
}

/** Fills the theme gallery: one pill per theme, the chosen one active (none under "system"). */
function renderThemeGallery() {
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

// ---- export, import, reset -----------------------------------------------------

/** Writes the settings, indented by two spaces, to a file the user picks. */
async function exportSettings() {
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
 * The settings record a settings file's text holds: its members over the defaults (a
 * leading byte-order mark is skipped). Text that is not JSON, or JSON that is not an
 * object, is refused. `refused` receives, in the file's order, the keys it could not
 * take: those whose value did not fit and those that name no setting (left out).
 */
function parseSettingsFile(text, refused = []) {
  const parsed = JSON.parse(String(text).replace(/^\uFEFF/, ""));
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) {
    throw new Error("the file does not hold a settings object");
  }
  const known = {};
  for (const [key, value] of Object.entries(parsed)) {
    if (Object.hasOwn(DEFAULT_SETTINGS, key)) known[key] = value;
  }
  const unfit = [];
  const settings = settingsOver(known, unfit);
  refused.push(...Object.keys(parsed).filter((key) => !Object.hasOwn(known, key) || unfit.includes(key)));
  return settings;
}

/** The message after an import: plain when every value was taken, else naming the others. */
function importedMessage(refused) {
  if (refused.length === 0) return "Settings imported";
  return `Settings imported; could not take ${refused.join(", ")}, which keep their defaults`;
}

/** Replaces the settings with those of a file the user picks (over the defaults). */
async function importSettings() {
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
  replaceSettings(imported);
  showToast(importedMessage(refused), refused.length === 0 ? "success" : "info");
}

/** Puts every setting back to its default, after asking. */
async function resetSettings() {
  if (!(await confirmDialog("Reset all Quenlow preferences to defaults?", "Reset Settings"))) return;
  replaceSettings(defaultSettings());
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

/**
 * Gives the font selector an option for a kept family that is none of its own choices
 * (one imported or stored by hand), named as the family list reads without quotes, so
 * the selector shows what the editor uses; the option goes when another is chosen.
 */
function offerFontFamily(select, family) {
  const own = select.querySelector("option[data-kept-family]");
  if (family === "" || [...select.options].some((option) => option !== own && option.value === family)) {
    own?.remove();
    return;
  }
  const option = own ?? document.createElement("option");
  option.dataset.keptFamily = "";
  option.value = family;
  option.textContent = family.replace(/["']/g, "");
  if (!own) select.append(option);
}

/** Shows every setting in its control (a missing value shows the default). */
function showControlValues(settings) {
  for (const { id, key, kind } of CONTROLS) {
    const el = byId(id);
    if (!el) continue;
    const value = settings[key] ?? DEFAULT_SETTINGS[key];
    if (key === "fontFamily" && el instanceof HTMLSelectElement) offerFontFamily(el, String(value ?? ""));
    if (kind === "checkbox") el.checked = Boolean(value);
    else el.value = String(value ?? "");
  }
}

function controlValue({ key, kind }, el) {
  if (kind === "checkbox") return el.checked;
  if (kind === "number") return controlSettingValue(key, el.value);
  return el.value;
}

/** Says so when a typed time limit lies outside its range and was brought into it. */
function noticeTimeLimitRange(control, raw, value) {
  if (control.key !== "timeoutSecs") return;
  const typed = Number(raw);
  const range = settingRange(control.key);
  if (!range || raw.trim() === "" || !Number.isFinite(typed) || typed === 0) return;
  if (typed < range.min || typed > range.max) {
    showToast(`Execution timeout must be ${range.min}–${range.max} seconds: set to ${value}.`, "info");
  }
}

/** One control's change: set (with the rules of the theme, preset and position controls), save, apply. */
function onControlChange(control, el) {
  const value = controlValue(control, el);
  if (control.kind === "number") noticeTimeLimitRange(control, el.value, value);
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
  if (control.key === "previewViewport" && AppState.previewUrl) act("setPreviewViewport", value);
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
  for (const row of document.querySelectorAll("#settings-sections [data-search], #settings-sections .settings-card")) {
    row.classList.remove("hidden");
  }
}

/** The Settings filter: rows of every tab whose keywords or text hold the search text. */
function filterSettings(query) {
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
    // A card none of whose rows match would show only its header.
    for (const card of section.querySelectorAll(".settings-card")) {
      card.classList.toggle("hidden", !card.querySelector("[data-search]:not(.hidden)"));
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

/** Settings view controls, the gallery and swatches. */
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
}

/** The runtime storage folder, as the last storage summary gives it. */
function showStoragePath() {
  const summary = AppState.runtimeSummary;
  const path = byId("settings-storage-path");
  if (path && summary) path.textContent = summary.storage_root ?? "";
}

subscribe("runtimeSummary", () => showStoragePath());
subscribe("settings", () => {
  showControlValues(AppState.settings);
  renderThemeGallery();
});
