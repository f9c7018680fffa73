// The Language Hub: the catalog cards and rows, the strip under them and the details
// dialog. The picture it draws (languages, runtimes, the busy language) and the runtime
// actions (install, update, uninstall) are core/runtimes.js.

import { AppState } from "../core/state.js";
import { openNativeDialog } from "../core/bridge.js";
import { ON_LINUX, byId, openInOs } from "../core/helpers.js";
import { STORAGE_KEYS, readStorage, writeStorage } from "../core/storage.js";
import { subscribe } from "../core/store.js";
import { act, provide } from "../core/actions.js";
import { navigate } from "../core/navigation.js";
import { checkRuntimeUpdates, installFromPath, installRuntime, uninstallRuntime, updateRuntime } from "../core/runtimes.js";
import { languageLogo } from "../rules/file-icons.js";
import { updateCutText, updateCutTextsIn, watchCutTextsIn } from "../widgets/cut-text.js";
import { badge, button, el } from "../core/dom.js";
import {
  BUILT_IN_IDS,
  DETAILS_LINK_LABELS,
  capabilityLines,
  SYSTEM_VERSION,
  cardInstallChoice,
  cardMetaLine,
  catalogLinks,
  extensionsLine,
  filterHubLanguages as filterLanguages,
  hubBadge,
  installedSizeText,
  isInstallable,
  isWebAddress,
  releaseNotesAddress,
  shownVersion,
  stripBadge,
  stripSizeText,
  languageNotes,
  versionOptions as versionChoices,
} from "../rules/hub-text.js";

// What the hub shows, its own alone: the category, the search text, the sort and the
// layout (the layout is kept in local storage and read once, here).
const shown = { category: "all", search: "", sort: "default", layout: storedLayout() };

function storedLayout() {
  return readStorage(STORAGE_KEYS.hubView) === "list" ? "list" : "grid";
}

// ---- actions -------------------------------------------------------------------

/** Opens a link that came with the catalog: http(s) addresses only. */
function openCatalogLink(url) {
  if (isWebAddress(url)) void openInOs(url);
}

function runLanguage(id) {
  act("selectRunLanguage", id);
  navigate("workspace");
}

// ---- drawing -------------------------------------------------------------------

/** The filtered and sorted languages of the hub. */
function filterHubLanguages() {
  return filterLanguages(AppState.languages, {
    category: shown.category,
    search: shown.search,
    sort: shown.sort,
  });
}

/** The option list of a version select for `lang`: `{ options, selected }`. */
function versionOptions(lang) {
  return versionChoices(lang, AppState.selectedVersions, ON_LINUX);
}

/** Installs the version chosen in a select: `__system__` installs the tool found on the PATH. */
function installChoice(id, value) {
  return value === SYSTEM_VERSION ? installFromPath(id) : installRuntime(id, value, null);
}

function versionSelect(lang, props = {}) {
  const { options, selected } = versionOptions(lang);
  const select = el("select", { cls: "ver-select", ...props });
  for (const { value, text, disabled } of options) {
    const option = el("option", { value, text });
    option.disabled = Boolean(disabled);
    select.append(option);
  }
  select.value = selected;
  select.addEventListener("click", (event) => event.stopPropagation());
  select.addEventListener("change", () => {
    AppState.selectedVersions[lang.id] = select.value;
    updateCutText(select);
    const meta = select.closest(".lang-card")?.querySelector(".lang-card-meta");
    if (meta) meta.textContent = cardMetaLine(lang, ON_LINUX, AppState.selectedVersions);
  });
  return select;
}

function logo(id, size) {
  return el("span", { cls: "lang-logo-box", html: languageLogo(id, size) });
}

function linkButtons(lang, labels, cls) {
  return catalogLinks(lang, labels).map(({ text, title, url }) =>
    button(text, cls, () => openCatalogLink(url), { title }),
  );
}

function langBadge(lang) {
  const { cls, text } = hubBadge(lang);
  return badge(cls, text);
}

function cardActions(lang) {
  const busy = AppState.busyLangId === lang.id;
  const actions = [];
  if (lang.installed) {
    if (lang.update_available) {
      actions.push(button(busy ? "Updating..." : "Update", "btn-primary btn-sm", () => void updateRuntime(lang.id), { disabled: busy }));
    } else {
      actions.push(button("Run", "btn-primary btn-sm", () => runLanguage(lang.id)));
    }
    actions.push(button("Versions", "btn-secondary btn-sm", () => showLanguageDetails(lang)));
  } else {
    if (isInstallable(lang.id)) {
      const install = () => void installChoice(lang.id, cardInstallChoice(lang, AppState.selectedVersions, ON_LINUX));
      actions.push(button(busy ? "Installing..." : "Install", "btn-primary btn-sm", install, { disabled: busy }));
    }
    actions.push(button("Details", "btn-secondary btn-sm", () => showLanguageDetails(lang)));
  }
  return el("div", { cls: "lang-card-actions" }, ...actions);
}

function langCard(lang) {
  return el(
    "div",
    { cls: "lang-card", data: { lang: lang.id } },
    el(
      "div",
      { cls: "lang-card-head" },
      logo(lang.id, 40),
      el("div", { cls: "lang-card-name" }, el("div", { cls: "lang-card-title", text: lang.name }), el("div", { cls: "lang-card-ext hint", text: extensionsLine(lang) })),
      langBadge(lang),
    ),
    el("p", { cls: "lang-card-desc", text: lang.description ?? "" }),
    el("div", { cls: "lang-card-links" }, ...linkButtons(lang, undefined, "btn-ghost btn-sm official-link")),
    versionSelect(lang),
    el("div", { cls: "lang-card-meta hint", text: cardMetaLine(lang, ON_LINUX, AppState.selectedVersions) }),
    el("div", { cls: "lang-card-foot" }, cardActions(lang)),
  );
}

function langRow(lang) {
  return el(
    "div",
    { cls: "lang-row", data: { lang: lang.id } },
    logo(lang.id, 34),
    el(
      "div",
      { cls: "lang-row-main" },
      el("div", { cls: "lang-row-title" }, el("strong", { text: lang.name }), " ", el("span", { cls: "hint", text: extensionsLine(lang) }), " ", langBadge(lang)),
      el("div", { cls: "lang-card-desc", text: lang.description ?? "" }),
      el("div", { cls: "lang-card-links" }, ...linkButtons(lang, undefined, "btn-ghost btn-sm official-link")),
    ),
    el("span", { cls: "lang-row-size hint", text: installedSizeText(lang, ON_LINUX) }),
    versionSelect(lang),
    cardActions(lang),
  );
}

function stripActions(lang) {
  const busy = AppState.busyLangId !== null;
  const actions = [];
  if (lang.installed) {
    if (lang.update_available) {
      actions.push(button("Update", "btn-secondary btn-sm", () => void updateRuntime(lang.id), { disabled: busy }));
    }
    if (BUILT_IN_IDS.includes(lang.id)) {
      actions.push(badge("badge-success", "Built-in"));
    } else {
      const remove = () => {
        const runtime = (AppState.runtimeSummary?.runtimes ?? []).find((rt) => rt.language_id === lang.id);
        if (runtime) void uninstallRuntime(runtime);
      };
      actions.push(button("Remove", "btn-ghost btn-sm", remove));
    }
  } else if (isInstallable(lang.id)) {
    actions.push(button("Install", "btn-primary btn-sm", () => void installRuntime(lang.id, null, null), { disabled: busy }));
  } else {
    actions.push(button("Details", "btn-secondary btn-sm", () => showLanguageDetails(lang)));
  }
  return el("div", { cls: "strip-actions" }, ...actions);
}

function stripRow(lang) {
  const { cls, text } = stripBadge(lang);
  return el(
    "div",
    { cls: "strip-row", data: { lang: lang.id } },
    logo(lang.id, 24),
    el("strong", { cls: "strip-name", text: `${lang.name} ${shownVersion(lang, ON_LINUX)}` }),
    badge(cls, text),
    el("span", { cls: "strip-desc hint", text: lang.description ?? "" }),
    el("span", { cls: "strip-size hint", text: stripSizeText(lang, ON_LINUX) }),
    stripActions(lang),
  );
}

/** The strip under the hub: the first five languages, whatever the filter. */
function renderStrip() {
  const list = byId("hub-runtime-preview-list");
  if (!list) return;
  list.replaceChildren(...(AppState.languages ?? []).slice(0, 5).map(stripRow));
}

/** Filters, sorts and draws the cards (grid) or rows (list), then the strip. */
function renderHub() {
  const container = byId("hub-cards");
  if (container) {
    const list = shown.layout === "list";
    container.classList.toggle("hub-list-view", list);
    container.classList.toggle("cards-grid", !list);
    container.replaceChildren(...filterHubLanguages().map(list ? langRow : langCard));
    // A version named longer than its list's room has its whole name as its tooltip.
    updateCutTextsIn(container, ".ver-select");
  }
  renderStrip();
}

// ---- the details dialog --------------------------------------------------------

function openModal(title, ...body) {
  byId("modal-title").textContent = title;
  byId("modal-body").replaceChildren(...body);
  byId("details-modal").classList.remove("hidden");
}

function closeModal() {
  byId("details-modal")?.classList.add("hidden");
}

/** The details dialog of one language: links, version choice, facts and capabilities. */
function showLanguageDetails(lang) {
  const body = [
    el("div", { cls: "modal-lang-head" }, logo(lang.id, 46), el("p", { cls: "modal-lang-desc", text: lang.description ?? "" })),
    el("div", { cls: "modal-links-bar" }, ...linkButtons(lang, DETAILS_LINK_LABELS, "btn-secondary btn-sm")),
  ];
  if (!BUILT_IN_IDS.includes(lang.id)) {
    const select = versionSelect(lang, { id: "modal-ver-select" });
    const install = button("Download & Install", "btn-primary btn-sm", () => {
      closeModal();
      void installChoice(lang.id, select.value);
    }, { id: "modal-btn-install" });
    const browse = button("Browse Local Exe...", "btn-secondary btn-sm", async () => {
      const path = await openNativeDialog({ directory: false, title: `Select ${lang.name} Executable` });
      if (!path) return;
      closeModal();
      void installRuntime(lang.id, null, path);
    }, { id: "modal-btn-browse" });
    const release = button("Release Notes", "btn-ghost btn-sm", () => {
      const url = releaseNotesAddress(lang, select.value);
      if (url) openCatalogLink(url);
    }, { id: "modal-btn-release" });
    body.push(
      el(
        "div",
        { cls: "modal-version-box" },
        el("strong", { text: "Install / Switch Version" }),
        select,
        el("div", { cls: "modal-version-actions" }, install, browse, release),
      ),
    );
  }
  const extensions = Array.isArray(lang.extensions) ? lang.extensions.join(", ") : "";
  body.push(
    el("p", { text: `Maintainer: ${lang.maintainer ?? ""} \u00b7 License: ${lang.license ?? ""}` }),
    el("p", { text: `Extensions: ${extensions}` }),
    el("p", { text: `Notes: ${languageNotes(lang, ON_LINUX)}` }),
    el("strong", { text: "Capabilities:" }),
    el("div", { cls: "cap-grid" }, ...capabilityLines(lang.capabilities).map((line) => el("span", { text: line }))),
  );
  openModal(`${lang.name} (${lang.id})`, ...body);
}

function labelled(label, ...rest) {
  return el("p", {}, el("strong", { text: label }), ...rest);
}

/** The adapter protocol guide (`btn-hub-learn-more`). */
function showProtocolGuide() {
  const code = (text) => el("code", { text });
  const operations = ["initialize", "capabilities", "runFile", "cancel", "shutdown"];
  const opList = operations.flatMap((op, i) => (i === 0 ? [code(op)] : [", ", code(op)]));
  openModal(
    "Contribute a Language Adapter",
    el("p", {}, "Quenlow supports custom and community languages via the open ", el("strong", { text: "Mirelo Language Protocol" }), " (", code("mirelo-language/1"), ")."),
    labelled("Transport:", " Newline-delimited JSON-RPC 2.0 over stdin/stdout."),
    labelled("Required operations:", " ", ...opList, "."),
    labelled("Reference implementations:", " ", code("crates/mirelo-lua-adapter"), " and ", code("crates/mirelo-script-adapter"), "."),
    labelled("Custom storage:", " Choose any folder in Runtime Manager or Settings to keep portable versions isolated."),
  );
}

// ---- bindings ------------------------------------------------------------------

function chooseCategory(category) {
  shown.category = category;
  const select = byId("hub-cat-select");
  if (select) select.value = category;
  for (const b of document.querySelectorAll("#hub-categories .cat-btn")) {
    b.classList.toggle("active", b.dataset.cat === category);
  }
  renderHub();
}

function markHubView() {
  for (const b of document.querySelectorAll("#hub-view-toggle [data-hub-view]")) {
    b.classList.toggle("active", b.dataset.hubView === shown.layout);
  }
}

/** Hub controls and the details dialog. */
export function bindHubEvents() {
  watchCutTextsIn(byId("hub-cards"), ".ver-select");
  byId("hub-search")?.addEventListener("input", (event) => {
    shown.search = event.target.value;
    renderHub();
  });
  byId("hub-cat-select")?.addEventListener("change", (event) => chooseCategory(event.target.value));
  for (const b of document.querySelectorAll("#hub-categories .cat-btn")) {
    b.addEventListener("click", () => chooseCategory(b.dataset.cat));
  }
  byId("hub-sort-select")?.addEventListener("change", (event) => {
    shown.sort = event.target.value;
    renderHub();
  });
  markHubView();
  for (const b of document.querySelectorAll("#hub-view-toggle [data-hub-view]")) {
    b.addEventListener("click", () => {
      shown.layout = b.dataset.hubView === "list" ? "list" : "grid";
      writeStorage(STORAGE_KEYS.hubView, shown.layout);
      markHubView();
      renderHub();
    });
  }
  byId("btn-hub-manage-all")?.addEventListener("click", () => navigate("runtimes"));
  byId("btn-hub-check-updates")?.addEventListener("click", () => void checkRuntimeUpdates());
  byId("btn-hub-learn-more")?.addEventListener("click", () => showProtocolGuide());
  byId("btn-close-modal")?.addEventListener("click", () => closeModal());
  const modal = byId("details-modal");
  modal?.addEventListener("click", (event) => {
    if (event.target === modal) closeModal();
  });
}

provide({ showLanguageDetails });
subscribe(["languages", "runtimeSummary", "busyLangId"], () => renderHub());
subscribe("view", () => {
  if (AppState.view === "hub") renderHub();
});
