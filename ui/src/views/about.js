// The About view: the environment table, copying the system information, the
// application update check and opening the data folder.

import { AppState } from "../core/state.js";
import { invokeCommand } from "../core/bridge.js";
import { byId, errorText, formatBytes, openInOs } from "../core/helpers.js";
import { showToast } from "../core/toast.js";
import { subscribe } from "../core/store.js";

/**
 * The platform named by a user-agent text: Windows, macOS or Linux, else "Desktop".
 * On Linux the page is shown by WebKitGTK, which the platform line names.
 */
function platformName(userAgent) {
  const ua = String(userAgent ?? "");
  if (ua.includes("Windows")) return "Windows";
  if (ua.includes("Mac")) return "macOS";
  if (ua.includes("Linux")) return "Linux";
  return "Desktop";
}

/** The web view that shows the page on each platform. */
function webViewName(platform) {
  return platform === "Linux" ? "WebKitGTK" : "WebView";
}

/** The texts of the environment table, by element id. */
function environmentValues(nav = navigator, state = AppState) {
  const platform = platformName(nav.userAgent);
  const summary = state.runtimeSummary;
  const enabled = Array.isArray(state.settings.enabledExtensions) ? state.settings.enabledExtensions.length : 0;
  return {
    "about-env-platform": `${platform} · ${webViewName(platform)} (${nav.language || "en"})`,
    "about-env-runtimes": summary
      ? `${summary.installed_count ?? 0} installed (${formatBytes(summary.total_measured_bytes)})`
      : "Loading...",
    "about-env-extensions": `${enabled} built-in active`,
    "about-env-theme": `${state.settings.theme} · ${String(state.settings.locale || "en").toUpperCase()}`,
    "about-env-storage": summary?.storage_root || "—",
  };
}

/** Fills the environment table. */
function renderAboutEnvironment() {
  for (const [id, text] of Object.entries(environmentValues())) {
    const el = byId(id);
    if (el) el.textContent = text;
  }
}

/** The six lines that Copy System Info puts on the clipboard. */
function systemInfoText(values = environmentValues()) {
  return [
    "Quenlow v0.1.0 (MLP mirelo-language/1)",
    `Platform: ${values["about-env-platform"]}`,
    `Theme/Locale: ${values["about-env-theme"]}`,
    `Runtimes: ${values["about-env-runtimes"]}`,
    `Extensions: ${values["about-env-extensions"]}`,
    `Storage: ${values["about-env-storage"]}`,
  ].join("\n");
}

async function copySystemInfo() {
  renderAboutEnvironment();
  try {
    await navigator.clipboard?.writeText(systemInfoText());
  } catch {
    /* no clipboard access: the toast follows in any case */
  }
  showToast("System info copied", "success");
}

/** Asks the back-end for the application update notice and shows it in the result card. */
async function checkAppUpdate() {
  let info;
  try {
    info = await invokeCommand("check_app_update");
  } catch (err) {
    showToast(`App update check failed: ${errorText(err)}`, "error");
    return;
  }
  byId("app-update-result")?.classList.remove("hidden");
  const title = byId("app-update-title");
  if (title) {
    title.textContent = info?.update_available
      ? `Update Available: v${info.latest_version}`
      : `Quenlow v${info?.current_version} — Up to date`;
  }
  const message = byId("app-update-message");
  if (message) message.textContent = info?.message ?? "";
  if (info?.update_available) showToast(`Quenlow v${info.latest_version} available`, "info");
  else showToast("App is up to date", "success");
}

export function bindAboutEvents() {
  byId("btn-check-app-update")?.addEventListener("click", () => void checkAppUpdate());
  byId("btn-about-copy-info")?.addEventListener("click", () => void copySystemInfo());
  byId("btn-about-open-data")?.addEventListener("click", () => {
    const root = AppState.runtimeSummary?.storage_root;
    if (root) void openInOs(root);
  });
}

subscribe(["view", "settings"], () => {
  if (AppState.view === "about") renderAboutEnvironment();
});
