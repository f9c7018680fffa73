// The Runtime Manager: the installed runtimes and the languages still to install, the
// storage summary and its folder (change with or without copying, reset, open, clear
// the download cache). The runtime operations and the update check are core/runtimes.js.

import { AppState } from "../core/state.js";
import { setState, subscribe } from "../core/store.js";
import { act } from "../core/actions.js";
import { invokeCommand } from "../core/bridge.js";
import { ON_LINUX, byId, errorText, formatBytes, openInOs } from "../core/helpers.js";
import { showToast } from "../core/toast.js";
import {
  changeStorageRoot,
  checkRuntimeUpdates,
  installRuntime,
  refreshRuntimes,
  resetStorageRoot,
  uninstallRuntime,
  updateRuntime,
} from "../core/runtimes.js";
import { languageLogo } from "../rules/file-icons.js";
import { badge, button, el } from "../core/dom.js";
import {
  BUILT_IN_IDS,
  folderTarget,
  isInstallable,
  languageNotes,
  runtimeSizeText,
  shaLine,
  shownVersion,
  summaryCards,
} from "../rules/hub-text.js";

// ---- drawing -------------------------------------------------------------------

/** The four summary cards and the storage root. */
function renderStorageSummary() {
  const summary = AppState.runtimeSummary;
  if (!summary) return;
  const root = byId("runtime-storage-root");
  if (root) root.textContent = summary.storage_root ?? "";
  const cards = byId("runtime-summary-cards");
  if (!cards) return;
  cards.replaceChildren(
    ...summaryCards(summary, AppState.updateCount).map(({ label, value }) =>
      el("div", { cls: "summary-card" }, el("span", { cls: "summary-card-label", text: label }), el("span", { cls: "summary-card-value", text: value })),
    ),
  );
}

function logo(id) {
  return el("span", { cls: "lang-logo-box", html: languageLogo(id, 36) });
}

/** Opens a folder named by the back-end as a folder only (never a file or an address). */
function openFolderInOs(path) {
  const target = folderTarget(path);
  if (target) void openInOs(target);
}

async function setDefault(runtime) {
  const { name, version } = runtime;
  try {
    await invokeCommand("set_default_runtime", { languageId: runtime.language_id, version });
    showToast(`${name} ${version} set as default.`, "success");
    await refreshRuntimes();
  } catch (err) {
    showToast(`Failed: ${errorText(err)}`, "error");
  }
}

function installedRow(rt) {
  const busy = AppState.busyLangId === rt.language_id;
  const title = el(
    "div",
    { cls: "runtime-row-title" },
    el("strong", { text: `${rt.name} ${rt.version}` }),
    " ",
    badge("badge-success", rt.source ?? ""),
    rt.is_default ? badge("badge-info", "Default") : null,
    rt.update_available ? badge("badge-warning", `Update \u2192 ${rt.update_available}`) : null,
  );
  const sha = shaLine(rt.sha256);
  const info = el(
    "div",
    { cls: "runtime-row-info" },
    title,
    el("div", { cls: "runtime-row-path hint", text: rt.adapter_path ?? "" }),
    rt.update_reason ? el("div", { cls: "runtime-row-reason hint", text: rt.update_reason }) : null,
    sha ? el("div", { cls: "runtime-row-sha hint", text: sha }) : null,
  );
  const actions = [el("span", { cls: "runtime-row-size hint", text: runtimeSizeText(rt) })];
  if (rt.update_available) {
    actions.push(button(busy ? "Updating..." : "Update", "btn-primary btn-sm", () => void updateRuntime(rt.language_id), { disabled: busy }));
  }
  if (!rt.is_default) actions.push(button("Set Default", "btn-secondary btn-sm", () => void setDefault(rt)));
  if (rt.package_dir) actions.push(button("Open Folder", "btn-ghost btn-sm", () => openFolderInOs(rt.package_dir)));
  if (!BUILT_IN_IDS.includes(rt.language_id)) {
    actions.push(button("Uninstall", "btn-ghost btn-sm", () => void uninstallRuntime(rt)));
  }
  return el(
    "div",
    { cls: "runtime-row", data: { lang: rt.language_id, version: rt.version } },
    el("div", { cls: "runtime-row-main" }, logo(rt.language_id), info),
    el("div", { cls: "runtime-row-actions" }, ...actions),
  );
}

function availableRow(lang) {
  const busy = AppState.busyLangId === lang.id;
  const actions = [];
  if (isInstallable(lang.id)) {
    actions.push(button(busy ? "Installing..." : "Install", "btn-primary btn-sm", () => void installRuntime(lang.id, null, null), { disabled: busy }));
  } else {
    actions.push(el("span", { cls: "hint", text: "Planned" }));
  }
  actions.push(button("Versions", "btn-secondary btn-sm", () => act("showLanguageDetails", lang)));
  return el(
    "div",
    { cls: "runtime-row", data: { lang: lang.id } },
    el(
      "div",
      { cls: "runtime-row-main" },
      logo(lang.id),
      el(
        "div",
        { cls: "runtime-row-info" },
        el("div", { cls: "runtime-row-title" }, el("strong", { text: `${lang.name} ${shownVersion(lang, ON_LINUX)}` }), " ", badge("badge-neutral", "Available")),
        el("div", { cls: "hint", text: languageNotes(lang, ON_LINUX) }),
      ),
    ),
    el("div", { cls: "runtime-row-actions" }, ...actions),
  );
}

/** Draws `runtime-list` for `AppState.runtimeFilter`, once a summary is loaded. */
function renderRuntimeList() {
  const list = byId("runtime-list");
  const summary = AppState.runtimeSummary;
  if (!list || !summary) return;
  const filter = AppState.runtimeFilter;
  const rows = [];
  if (filter === "all" || filter === "installed" || filter === "updates") {
    const runtimes = summary.runtimes ?? [];
    for (const rt of filter === "updates" ? runtimes.filter((r) => r.update_available) : runtimes) rows.push(installedRow(rt));
  }
  if (filter === "all" || filter === "available") {
    for (const lang of (AppState.languages ?? []).filter((l) => !l.installed)) rows.push(availableRow(lang));
  }
  if (rows.length === 0) {
    const text = filter === "updates" ? "All installed runtimes are up to date." : "No runtimes match this filter.";
    rows.push(el("div", { cls: "empty-state-box", text }));
  }
  list.replaceChildren(...rows);
}

// ---- actions -------------------------------------------------------------------

/** Empties the download cache; a failure says so. */
async function clearCache() {
  let freed;
  try {
    freed = await invokeCommand("clear_cache");
  } catch (err) {
    showToast(`Clear cache failed: ${errorText(err)}`, "error");
    return;
  }
  showToast(`Cache cleared (${formatBytes(freed)} freed).`, "success");
  try {
    await refreshRuntimes();
  } catch (err) {
    showToast(`Refresh failed: ${errorText(err)}`, "error");
  }
}

// ---- bindings ------------------------------------------------------------------

/** Runtime Manager controls. */
export function bindRuntimeManagerEvents() {
  byId("btn-check-updates")?.addEventListener("click", () => void checkRuntimeUpdates());
  byId("btn-change-storage")?.addEventListener("click", () => void changeStorageRoot());
  byId("btn-reset-storage")?.addEventListener("click", () => void resetStorageRoot());
  byId("btn-open-storage")?.addEventListener("click", () => {
    const root = AppState.runtimeSummary?.storage_root;
    if (root) openFolderInOs(root);
  });
  byId("btn-clear-cache")?.addEventListener("click", () => void clearCache());
  for (const b of document.querySelectorAll("#runtime-filters [data-rt-filter]")) {
    b.addEventListener("click", () => {
      setState({ runtimeFilter: b.dataset.rtFilter });
    });
  }
}

function markRuntimeFilter() {
  for (const b of document.querySelectorAll("#runtime-filters [data-rt-filter]")) {
    b.classList.toggle("active", b.dataset.rtFilter === AppState.runtimeFilter);
  }
}

function showLastChecked() {
  const checked = byId("runtime-last-checked");
  if (checked && AppState.lastCheckedAt !== null) checked.textContent = `Checked at ${AppState.lastCheckedAt}`;
}

/** The progress bar of an install or update: shown with its text while there is one. */
function showProgress() {
  const bar = byId("runtime-progress-bar");
  if (!bar) return;
  const text = AppState.runtimeProgress;
  if (text !== null) bar.textContent = text;
  bar.classList.toggle("hidden", text === null);
}

subscribe("runtimeSummary", () => renderStorageSummary());
subscribe(["languages", "runtimeSummary", "busyLangId"], () => renderRuntimeList());
subscribe("runtimeFilter", () => {
  markRuntimeFilter();
  renderRuntimeList();
});
subscribe("lastCheckedAt", () => showLastChecked());
subscribe("runtimeProgress", () => showProgress());
subscribe("view", () => {
  if (AppState.view === "runtimes" && !AppState.runtimeSummary) {
    refreshRuntimes().catch(() => {
      /* the Runtime Manager shows what it has */
    });
  }
});
