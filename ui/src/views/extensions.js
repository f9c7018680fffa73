// The Extensions view and the eight editor add-ons it switches: the fixed catalog and
// the toggles and pins (kept in the settings as `enabledExtensions` and
// `bookmarkedExtensions`). The add-ons' editor extensions are editor/add-ons.js, the
// formatter formatter.js.

import { AppState } from "../core/state.js";
import { byId, openInOs } from "../core/helpers.js";
import { icon } from "../core/icons.js";
import { showToast } from "../core/toast.js";
import { subscribe } from "../core/store.js";
import { changeSettings, isAddOnEnabled, saveSettings } from "../core/preferences.js";
import { badge, button, el } from "../core/dom.js";
import { isWebAddress } from "../rules/hub-text.js";

const entry = (id, name, author, version, source, type, downloads, tags, description, homepage) =>
  Object.freeze({ id, name, author, version, source, type, tags: Object.freeze(tags), downloads, description, ...(homepage ? { homepage } : {}) });

/** The extension catalog, in its order: eight built-in add-ons, then six outside tools. */
export const EXTENSION_CATALOG = Object.freeze([
  entry("mirelo-todo-highlighter", "TODO & FIXME Highlighter", "Quenlow Official", "1.0.0", "author", "builtin", "Built-in",
    ["editor", "comments", "productivity"],
    "Highlights TODO:, FIXME:, BUG:, NOTE:, and HACK: markers inside code with crisp colored badges."),
  entry("mirelo-bracket-colors", "Bracket Pair Colorizer", "Quenlow Official", "1.0.0", "author", "builtin", "Built-in",
    ["editor", "brackets", "readability"],
    "Colorizes nested (), [], and {} brackets by depth level to make complex blocks easy to scan."),
  entry("mirelo-snippets", "Quenlow Quick Snippets", "Quenlow Official", "1.0.0", "author", "builtin", "Built-in",
    ["snippets", "autocomplete", "lua", "js", "python"],
    "Adds ready-to-use code snippets (print, loops, functions, HTML boilerplate) in editor autocomplete."),
  entry("mirelo-word-stats", "Document Stats Counter", "Quenlow Official", "1.0.0", "author", "builtin", "Built-in",
    ["status-bar", "words", "metrics"],
    "Shows live word count, character count, and selected characters in the bottom status bar."),
  entry("community-json-formatter", "Quick Code & JSON Formatter", "Community Pack", "1.2.0", "community", "builtin", "12.4M",
    ["format", "json", "cleanup"],
    "Enables the Format toolbar button and Ctrl+Shift+F to pretty-print JSON and clean trailing whitespace."),
  entry("community-auto-close-tag", "HTML Auto Close Tag", "Community Pack", "1.1.0", "community", "builtin", "9.8M",
    ["html", "xml", "svg"],
    "Automatically inserts matching </tag> when typing '>' on opening HTML, XML, or SVG tags."),
  entry("community-highlight-word", "Selection Word Highlighter", "Community Pack", "1.0.0", "community", "builtin", "18.1M",
    ["search", "selection", "editor"],
    "Highlights all matching occurrences of the currently selected word inside the active file."),
  entry("community-indent-guides", "Visual Indent Guides", "Community Pack", "1.0.0", "community", "builtin", "7.3M",
    ["indentation", "python", "readability"],
    "Draws subtle vertical guide markers along leading indentation to clarify code nesting."),
  entry("ext-prettier", "Prettier", "Prettier Team", "3.5", "community", "external", "52M+",
    ["formatter", "js", "ts", "css", "html"],
    "Opinionated code formatter supporting JS, TS, CSS, HTML, Markdown, and JSON via external CLI.",
    "https://prettier.io/"),
  entry("ext-eslint", "ESLint", "OpenJS Foundation", "9.x", "community", "external", "39M+",
    ["linter", "javascript", "typescript"],
    "Find and fix problems in JavaScript and TypeScript code using official ESLint rulesets.",
    "https://eslint.org/"),
  entry("ext-tailwind", "Tailwind CSS IntelliSense", "Tailwind Labs", "4.x", "community", "external", "15M+",
    ["css", "tailwind", "web"],
    "Utility-first CSS framework ecosystem docs, class reference, and CLI tooling.",
    "https://tailwindcss.com/"),
  entry("ext-git", "Git Supercharged", "Git Project", "2.x", "community", "external", "60M+",
    ["git", "vcs", "history"],
    "Version control documentation and workflow guides \u2014 use Git directly inside Quenlow Terminal.",
    "https://git-scm.com/"),
  entry("ext-emmet", "Emmet Toolkit", "Emmet Community", "2.x", "community", "external", "28M+",
    ["html", "css", "abbreviations"],
    "High-speed HTML & CSS abbreviation reference and plugin ecosystem.",
    "https://emmet.io/"),
  entry("ext-ruff", "Ruff Python Linter", "Astral", "0.9", "community", "external", "8M+",
    ["python", "linter", "formatter"],
    "Extremely fast Python linter and formatter written in Rust.",
    "https://docs.astral.sh/ruff/"),
]);

function isPinned(id) {
  const pinned = AppState.settings.bookmarkedExtensions;
  return Array.isArray(pinned) && pinned.includes(id);
}

/** Whether a catalog entry counts as active: an enabled add-on or a pinned outside tool. */
function isActiveEntry(ext) {
  return ext.type === "builtin" ? isAddOnEnabled(ext.id) : isPinned(ext.id);
}

// ---- the view --------------------------------------------------------------------

/** What the view shows, its own alone: the filter and the search text. */
const shown = { filter: "all", search: "" };

/** The entries the view lists for a filter and a search text. */
function listedExtensions(filter = shown.filter, search = shown.search) {
  const query = String(search ?? "").trim().toLowerCase();
  return EXTENSION_CATALOG.filter((ext) => {
    if (filter === "author" && ext.source !== "author") return false;
    if (filter === "community" && ext.source !== "community") return false;
    if (filter === "installed" && !isActiveEntry(ext)) return false;
    if (query === "") return true;
    return [ext.name, ext.author, ext.description, ext.tags.join(" ")].join(" ").toLowerCase().includes(query);
  });
}

function entryBadge(ext) {
  if (ext.source === "author") return badge("badge-accent", "Official");
  if (ext.type === "builtin") return badge("badge-success", "Community Built-in");
  return badge("badge-neutral", "Ecosystem");
}

function toggleAddOn(ext, on) {
  changeSettings((settings) => {
    const list = Array.isArray(settings.enabledExtensions) ? settings.enabledExtensions.filter((id) => id !== ext.id) : [];
    if (on) list.push(ext.id);
    settings.enabledExtensions = list;
  });
  renderExtensionsView();
  showToast(`${ext.name} ${on ? "enabled" : "disabled"}`, "info");
}

function togglePin(ext) {
  const settings = AppState.settings;
  const list = Array.isArray(settings.bookmarkedExtensions) ? settings.bookmarkedExtensions : [];
  settings.bookmarkedExtensions = list.includes(ext.id) ? list.filter((id) => id !== ext.id) : [...list, ext.id];
  saveSettings();
  renderExtensionsView();
}

function entryFoot(ext) {
  if (ext.type === "builtin") {
    const enabled = isAddOnEnabled(ext.id);
    const check = el("input", { type: "checkbox", cls: "circle-check", checked: enabled, attrs: { "aria-label": ext.name } });
    check.addEventListener("change", () => toggleAddOn(ext, check.checked));
    return el("div", { cls: "ext-foot ext-card-foot" }, el("span", { cls: "hint", text: enabled ? "Enabled in editor" : "Disabled" }), check);
  }
  const site = button("Official Site", "btn-ghost btn-sm", () => {
    if (isWebAddress(ext.homepage)) void openInOs(ext.homepage);
  }, { html: icon("externalLink", 14) });
  const pinned = isPinned(ext.id);
  const pin = button(pinned ? "Pinned" : "Pin", pinned ? "btn-primary btn-sm" : "btn-ghost btn-sm", () => togglePin(ext));
  return el("div", { cls: "ext-foot ext-card-foot" }, site, pin);
}

function extCard(ext) {
  return el(
    "div",
    { cls: "ext-card", data: { ext: ext.id } },
    el("div", { cls: "ext-card-head" }, el("strong", { cls: "ext-title", text: ext.name }), entryBadge(ext)),
    el("div", { cls: "ext-meta hint", text: `${ext.author} \u00b7 v${ext.version} \u00b7 ${ext.downloads}` }),
    el("p", { cls: "ext-desc ext-card-desc", text: ext.description }),
    el("div", { cls: "ext-tags" }, ...ext.tags.map((tag) => el("span", { cls: "ext-tag", text: tag }))),
    entryFoot(ext),
  );
}

/** Draws the summary and the cards for the filter and the search text. */
function renderExtensionsView() {
  const listed = listedExtensions();
  const active = EXTENSION_CATALOG.filter((ext) => ext.type === "builtin" && isAddOnEnabled(ext.id)).length;
  const summary = byId("ext-summary");
  if (summary) summary.textContent = `${active} active \u00b7 ${listed.length}/${EXTENSION_CATALOG.length} shown`;
  const cards = byId("ext-cards");
  if (!cards) return;
  if (listed.length === 0) {
    cards.replaceChildren(el("div", { cls: "empty-state-box ext-empty", text: "No extensions match this filter." }));
    return;
  }
  cards.replaceChildren(...listed.map(extCard));
}

/** Extensions view controls. */
export function bindExtensionsEvents() {
  byId("ext-search")?.addEventListener("input", (event) => {
    shown.search = event.target.value;
    renderExtensionsView();
  });
  for (const b of document.querySelectorAll("#ext-filters [data-ext-filter]")) {
    b.addEventListener("click", () => {
      for (const other of document.querySelectorAll("#ext-filters [data-ext-filter]")) {
        other.classList.toggle("active", other === b);
      }
      shown.filter = b.dataset.extFilter;
      renderExtensionsView();
    });
  }
  renderExtensionsView();
}

subscribe("view", () => {
  if (AppState.view === "extensions") renderExtensionsView();
});
