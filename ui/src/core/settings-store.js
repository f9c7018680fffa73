// The user's preferences as a record: defaults, the kind and range of each value,
// loading and saving. Changes go through preferences.js; applying them to the page is
// the work of the listeners of `settings` (views/appearance.js first).

import { STORAGE_KEYS, readStorage, writeStorage } from "./storage.js";
import { THEME_IDS } from "./theme-table.js";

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

export const FONT_FAMILIES = Object.freeze([
  '"JetBrains Mono", monospace',
  '"Cascadia Code", monospace',
  '"Consolas", monospace',
  "monospace",
]);

export const LAYOUT_PRESET_IDS = Object.freeze(["classic", "explorer-right", "terminal-right", "swapped"]);

// What each value may be. `choices`: the only values a text (or a select's number) may
// take; `usable`: instead of choices, a test of a text the user wrote. Numbers: `min`..`max`,
// with `fallback` for a control value that is not a number; `integer` for values the
// back-end takes as whole numbers.
const oneOf = (...choices) => ({ kind: "text", choices });
const flag = { kind: "boolean" };
const freeText = { kind: "text" };
const number = (min, max, fallback, extra = {}) => ({ kind: "number", min, max, fallback, ...extra });
const textList = { kind: "list" };

// A family list as the style sheet takes it: names (quoted, or words of letters, digits,
// "-" and "_") separated by commas. Nothing else, so no value closes the rule it is put in.
const FAMILY_NAME = String.raw`\s*(?:"[^"\\\n]*"|'[^'\\\n]*'|[A-Za-z_\u00a0-\uffff-][\w\u00a0-\uffff-]*(?:[ \t]+[A-Za-z_\u00a0-\uffff-][\w\u00a0-\uffff-]*)*)\s*`;
const FAMILY_LIST = new RegExp(`^${FAMILY_NAME}(?:,${FAMILY_NAME})*$`);

/** Whether `value` names fonts the editor can be given. */
export function isUsableFontFamily(value) {
  return value.trim() !== "" && value.length <= 400 && FAMILY_LIST.test(value);
}

const HEX_COLOUR = /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const CSS_WIDE_KEYWORDS = new Set(["inherit", "initial", "unset", "revert", "revert-layer"]);

/**
 * Whether `value` is a colour the page can draw: in a page any colour its style sheets
 * take (not a keyword that only defers to another rule), elsewhere the hex notation.
 */
export function isUsableColour(value) {
  const text = value.trim();
  if (HEX_COLOUR.test(text)) return true;
  if (text === "" || /[;{}]/.test(text) || CSS_WIDE_KEYWORDS.has(text.toLowerCase())) return false;
  return typeof globalThis.CSS?.supports === "function" && globalThis.CSS.supports("color", text);
}

const RULES = Object.freeze({
  locale: oneOf("en", "vi", "zh", "ja"),
  theme: oneOf(...THEME_IDS, "system"),
  accent: { kind: "text", usable: (value) => value === "" || isUsableColour(value) },
  uiStyle: oneOf("rounded", "sharp", "glass"),
  uiScale: number(90, 110, 100, { choices: [90, 100, 110] }),
  compact: flag,
  showMascot: flag,
  showStatusBar: flag,
  showStatusRam: flag,
  showStatusCpu: flag,
  showStatusTime: flag,
  reopenLast: flag,
  layoutPreset: oneOf(...LAYOUT_PRESET_IDS, "custom"),
  explorerPos: oneOf("left", "right"),
  consolePos: oneOf("bottom", "right"),
  configPos: oneOf("right", "bottom", "left"),
  consoleFontSize: number(11, 20, 12.5),
  toolbarLabels: flag,
  fontLigatures: flag,
  autoFocusStdin: flag,
  fontFamily: { kind: "text", usable: isUsableFontFamily },
  fontSize: number(11, 28, 14),
  lineHeight: number(1.35, 2.0, 1.62, { choices: [1.35, 1.5, 1.62, 1.8, 2.0] }),
  tabSize: number(2, 8, 4, { choices: [2, 4, 8] }),
  insertSpaces: flag,
  wordWrap: flag,
  lineNumbers: flag,
  codeFolding: flag,
  activeLine: flag,
  closeBrackets: flag,
  readOnly: flag,
  trimWhitespace: flag,
  finalNewline: flag,
  autoSaveRun: flag,
  autoSaveDelay: number(0, 60, 0),
  timeoutSecs: number(5, 300, 30, { integer: true }),
  defaultTarget: oneOf("file", "project"),
  defaultArgs: freeText,
  envVars: freeText,
  clearOutput: flag,
  previewPort: number(0, 65535, 0, { integer: true }),
  previewViewport: oneOf("100%", "1280px", "768px", "390px"),
  autoPreview: flag,
  autoReload: flag,
  autoCheckUpdates: flag,
  enabledExtensions: textList,
  bookmarkedExtensions: textList,
});

/** A fresh, mutable copy of the defaults (lists copied too). */
export function defaultSettings() {
  const copy = {};
  for (const [key, value] of Object.entries(DEFAULT_SETTINGS)) {
    copy[key] = Array.isArray(value) ? [...value] : value;
  }
  return copy;
}

function isAllowedText(rule, value) {
  if (rule.usable) return rule.usable(value);
  return !rule.choices || rule.choices.includes(value);
}

/** The allowed value nearest to `value` (the lower one of two as near). */
function nearestNumber(rule, value) {
  if (rule.choices) {
    return rule.choices.reduce((best, choice) => (Math.abs(choice - value) < Math.abs(best - value) ? choice : best));
  }
  const clamped = Math.min(rule.max, Math.max(rule.min, value));
  return rule.integer ? Math.round(clamped) : clamped;
}

/**
 * What a stored or imported `key` keeps of `value`: `{ value, taken }`. A value of the
 * key's kind is kept (a number outside its range or choices becomes the nearest allowed
 * one); a value of another kind, or a text that is not one of the key's own, gives the
 * key's default and `taken` false. Lists keep their text members (`taken` false when
 * members were dropped). Keys the record does not know keep any value.
 */
export function checkedSetting(key, value) {
  const rule = Object.hasOwn(RULES, key) ? RULES[key] : null;
  if (!rule) return { value, taken: true };
  const kept = (v) => ({ value: v, taken: true });
  const d = DEFAULT_SETTINGS[key];
  const refused = { value: Array.isArray(d) ? [...d] : d, taken: false };
  switch (rule.kind) {
    case "boolean":
      return typeof value === "boolean" ? kept(value) : refused;
    case "text":
      return typeof value === "string" && isAllowedText(rule, value) ? kept(value) : refused;
    case "number":
      return typeof value === "number" && Number.isFinite(value) ? kept(nearestNumber(rule, value)) : refused;
    case "list": {
      if (!Array.isArray(value)) return refused;
      const texts = value.filter((item) => typeof item === "string");
      return { value: texts, taken: texts.length === value.length };
    }
    default:
      return refused;
  }
}

/** The value a stored or imported `key` keeps of `value` (see `checkedSetting`). */
export function checkedSettingValue(key, value) {
  return checkedSetting(key, value).value;
}

/**
 * The value a Settings control sets for a number key: a raw value that is not a number
 * (or is 0) becomes the key's fallback, then the result is limited to the key's range
 * (and rounded for whole-number keys). Other keys take the raw value as it is.
 */
/** The allowed range `{ min, max }` of a number setting, or null. */
export function settingRange(key) {
  const rule = Object.hasOwn(RULES, key) ? RULES[key] : null;
  return rule?.kind === "number" ? { min: rule.min, max: rule.max } : null;
}

export function controlSettingValue(key, raw) {
  const rule = Object.hasOwn(RULES, key) ? RULES[key] : null;
  if (!rule || rule.kind !== "number") return raw;
  const number = Number(raw) || rule.fallback;
  const clamped = Math.min(rule.max, Math.max(rule.min, number));
  return rule.integer ? Math.round(clamped) : clamped;
}

/**
 * The defaults with the members of `overlay` laid over them, key by key, each as
 * `checkedSetting` keeps it; unknown keys kept as they are. Anything but a plain object
 * gives the defaults. `refused` (when given) receives the keys whose value was not taken.
 */
export function settingsOver(overlay, refused = []) {
  const settings = defaultSettings();
  if (!overlay || typeof overlay !== "object" || Array.isArray(overlay)) return settings;
  for (const [key, value] of Object.entries(overlay)) {
    if (key === "__proto__") continue;
    const checked = checkedSetting(key, value);
    settings[key] = checked.value;
    if (!checked.taken) refused.push(key);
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
