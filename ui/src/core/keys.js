// Keyboard handling of the whole window: keys that no part of the page may receive,
// and the page's own shortcuts, which act wherever the focus is.

import { act } from "./actions.js";
import { changeEditorFontSize, isAddOnEnabled } from "./preferences.js";

/** Whether the key event must be swallowed before any element sees it. */
export function isSwallowedKey(event) {
  const key = String(event.key ?? "").toLowerCase();
  const ctrl = event.ctrlKey || event.metaKey;
  if (event.key === "F12") return true;
  if (ctrl && event.shiftKey && ["i", "j", "c"].includes(key)) return true;
  if (event.metaKey && event.altKey && ["i", "j", "c"].includes(key)) return true;
  if (ctrl && !event.shiftKey && key === "u") return true;
  return false;
}

function clickById(id) {
  document.getElementById(id)?.click();
}

/** The page shortcut for a key event with Ctrl (or Meta) held, or null. First match wins. */
export function shortcutFor(event) {
  if (!(event.ctrlKey || event.metaKey)) return null;
  const key = String(event.key ?? "").toLowerCase();
  const { shiftKey: shift, altKey: alt } = event;
  if (key === "n" && !shift && !alt) return () => act("newUntitledDocument");
  if (key === "z" && alt && !shift) return () => act("undoFileAction");
  if (key === "b") return () => clickById("btn-toggle-explorer");
  if (key === "j") return () => clickById("btn-toggle-output");
  if (key === "m" && shift) return () => act("setZenMode");
  if (key === "f" && shift && isAddOnEnabled("community-json-formatter")) {
    return () => act("formatActiveDocument");
  }
  if (key === "=" || key === "+") return () => changeEditorFontSize(1);
  if (key === "-") return () => changeEditorFontSize(-1);
  return null;
}

function swallowKeys(event) {
  if (!isSwallowedKey(event)) return;
  event.preventDefault();
  event.stopImmediatePropagation();
}

function pageShortcuts(event) {
  const action = shortcutFor(event);
  if (!action) return;
  event.preventDefault();
  action();
}

/** Binds the two key handlers and suppresses the context menu everywhere. */
export function bindGlobalKeys(target = window) {
  target.addEventListener("keydown", swallowKeys, true);
  target.addEventListener("keydown", pageShortcuts);
  target.addEventListener("contextmenu", (event) => event.preventDefault(), true);
}
