// Interface languages: the text tables, the lookup and applying a language to the
// page's static texts (the elements naming a key in data-i18n, data-i18n-placeholder
// or data-i18n-title). Texts the script writes itself stay English.

import { MESSAGES_EN } from "./en.js";
import { MESSAGES_JA } from "./ja.js";
import { MESSAGES_VI } from "./vi.js";
import { MESSAGES_ZH } from "./zh.js";

export const LOCALES = Object.freeze(["en", "vi", "zh", "ja"]);

export const MESSAGES = Object.freeze({ en: MESSAGES_EN, vi: MESSAGES_VI, zh: MESSAGES_ZH, ja: MESSAGES_JA });

let current = "en";

/** The interface language in force. */
export function currentLocale() {
  return current;
}

/** Makes `locale` the current language when it is one of LOCALES, else English; returns it. */
export function setLocale(locale) {
  current = LOCALES.includes(locale) ? locale : "en";
  return current;
}

function lookup(table, key) {
  return table && Object.hasOwn(table, key) ? table[key] : undefined;
}

/**
 * The text of `key` in `locale` (an unknown locale reads English), else the English
 * text, else the key itself; each "{name}" is replaced by `params.name`. `tables`
 * stands in for the page's own tables.
 */
export function translate(key, params = {}, locale = current, tables = MESSAGES) {
  const table = lookup(tables, locale) ?? tables.en;
  let text = lookup(table, key) ?? lookup(tables.en, key) ?? key;
  for (const [name, value] of Object.entries(params ?? {})) {
    text = text.split(`{${name}}`).join(String(value));
  }
  return text;
}

/** The text of `key` in the current language. */
export function t(key, params = {}) {
  return translate(key, params, current);
}

// Elements that start with their key's text but later show what the page writes into
// them. Each is translated only while it still shows the text last put there.
const WRITTEN_BY_PAGE = ["output-console", "explorer-root-label", "status-state"];
const lastTranslated = new Map();

function pageHasWritten(el) {
  if (!el.id || !WRITTEN_BY_PAGE.includes(el.id)) return false;
  if (!lastTranslated.has(el.id)) lastTranslated.set(el.id, el.textContent);
  return el.textContent !== lastTranslated.get(el.id);
}

/** Sets the current language and shows every static text of `root` in it. */
export function applyLocale(locale, root = document) {
  const lang = setLocale(locale);
  document.documentElement.lang = lang;
  for (const el of root.querySelectorAll("[data-i18n]")) {
    const text = t(el.dataset.i18n);
    if (!text || pageHasWritten(el)) continue;
    el.textContent = text;
    if (WRITTEN_BY_PAGE.includes(el.id)) lastTranslated.set(el.id, text);
  }
  for (const el of root.querySelectorAll("[data-i18n-placeholder]")) {
    const text = t(el.dataset.i18nPlaceholder);
    if (text) el.setAttribute("placeholder", text);
  }
  for (const el of root.querySelectorAll("[data-i18n-title]")) {
    const text = t(el.dataset.i18nTitle);
    if (text) el.setAttribute("title", text);
  }
  return lang;
}
