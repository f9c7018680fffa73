// The settings applied to the page: the root switches (theme, density, style, accent,
// fonts, scale), the page items that follow them, the interface language and the
// editor's slots. It runs first among the listeners of `settings`, so that every view
// that redraws after it finds the page's language and the editor already changed.

import { AppState } from "../core/state.js";
import { subscribe } from "../core/store.js";
import { applySettings } from "../core/preferences.js";
import { resolveTheme } from "../core/theme-table.js";
import { byId } from "../core/helpers.js";
import { applyLocale } from "../i18n/index.js";
import { editorView, reconfigureSlots } from "../editor/setup.js";
import { DEFAULT_FONT_FAMILY, editorSlotContents, styleEditorScroller } from "../editor/slots.js";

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
  const accent = String(settings.accent ?? "").toLowerCase();
  for (const swatch of document.querySelectorAll("#accent-swatches .swatch")) {
    swatch.classList.toggle("active", accent !== "" && swatch.dataset.accent.toLowerCase() === accent);
  }
}

function applyToPage() {
  const settings = AppState.settings;
  applyRootSwitches(settings);
  applyPageItems(settings);
  applyLocale(settings.locale || "en");
  if (editorView()) reconfigureSlots(editorSlotContents(settings));
}

/** Follows the operating system's colour scheme while the theme is "system". */
export function bindAppearance() {
  try {
    window.matchMedia?.("(prefers-color-scheme: dark)").addEventListener("change", () => {
      if (AppState.settings.theme === "system") applySettings();
    });
  } catch {
    /* no colour-scheme query: "system" stays light */
  }
}

subscribe("settings", () => applyToPage());
