// The status bar: the session clock and the system metrics poll (both by the status
// bar settings), the cursor position and document statistics, the runtime of the
// active document, and the runtime update count it shares with the title bar.

import { AppState, startTime, timers } from "../core/state.js";
import { invokeCommand } from "../core/bridge.js";
import { byId, fileExtension, formatBytes } from "../core/helpers.js";
import { subscribe } from "../core/store.js";
import { isAddOnEnabled } from "../core/preferences.js";
import { showRuntimeUpdates } from "../core/runtimes.js";
import { activeDocument, showsText } from "../core/tabs.js";
import { editorView } from "../editor/setup.js";
import { fileIconFor, languageLogo } from "../rules/file-icons.js";
import { cpuText, documentStatsText, formatElapsed, ramText, runtimeText } from "../rules/status-text.js";

const CLOCK_INTERVAL_MS = 1000;
const METRICS_INTERVAL_MS = 2000;

function showClock() {
  const el = byId("status-session-time");
  if (el) el.textContent = formatElapsed(Date.now(), startTime);
}

/** One metrics reading; a failed one changes nothing and is not reported. */
async function readMetrics() {
  let metrics;
  try {
    metrics = await invokeCommand("get_system_metrics");
  } catch {
    return;
  }
  const { settings } = AppState;
  if (settings.showStatusRam) {
    const text = ramText(metrics);
    const el = byId("status-ram");
    if (text !== null && el) el.textContent = text;
  }
  if (settings.showStatusCpu) {
    const el = byId("status-cpu");
    if (el) el.textContent = cpuText(metrics);
  }
}

/**
 * Shows or hides the clock, RAM and CPU items by the settings, and starts or stops the
 * clock timer (every second) and the metrics poll (every 2 s, never waiting for a
 * pending reading) to match.
 */
function refreshStatusMetrics() {
  const { settings } = AppState;
  const bar = settings.showStatusBar !== false;
  const showTime = bar && Boolean(settings.showStatusTime);
  const showRam = bar && Boolean(settings.showStatusRam);
  const showCpu = bar && Boolean(settings.showStatusCpu);
  byId("status-session-time")?.classList.toggle("hidden", !showTime);
  byId("status-ram")?.classList.toggle("hidden", !showRam);
  byId("status-cpu")?.classList.toggle("hidden", !showCpu);

  if (showTime) {
    showClock();
    timers.clock ??= setInterval(showClock, CLOCK_INTERVAL_MS);
  } else if (timers.clock !== null) {
    clearInterval(timers.clock);
    timers.clock = null;
  }

  if (showRam || showCpu) {
    if (timers.metrics === null) {
      void readMetrics();
      timers.metrics = setInterval(() => void readMetrics(), METRICS_INTERVAL_MS);
    }
  } else if (timers.metrics !== null) {
    clearInterval(timers.metrics);
    timers.metrics = null;
  }
}

/** Cursor position (and, with the word-statistics add-on, the statistics) of an editor state. */
function updateCursorStatus(state) {
  if (!state) return;
  const head = state.selection.main.head;
  const line = state.doc.lineAt(head);
  const cursor = byId("status-cursor");
  if (cursor) cursor.textContent = `Ln ${line.number}, Col ${head - line.from + 1}`;
  if (!isAddOnEnabled("mirelo-word-stats")) return;
  const stats = byId("status-doc-stats");
  const { from, to } = state.selection.main;
  if (stats) stats.textContent = documentStatsText(state.doc.toString(), state.doc.length, to - from);
}

function setRuntimeText(iconMarkup, text) {
  const iconEl = byId("status-lang-icon");
  if (iconEl) iconEl.innerHTML = iconMarkup;
  const runtime = byId("status-runtime");
  if (runtime) runtime.textContent = text;
}

/** The status bar's language logo and runtime text for the active document. */
function updateRuntimeStatus() {
  const doc = activeDocument();
  if (doc && (doc.kind === "image" || (doc.kind === "svg" && !doc.svgShowCode))) {
    setRuntimeText(fileIconFor(doc.name, false, false, 16), `Image (${fileExtension(doc.name).toUpperCase()})`);
    return;
  }
  if (doc && doc.kind === "binary") {
    setRuntimeText(fileIconFor(doc.name, false, false, 16), `Binary (${formatBytes(doc.sizeBytes)})`);
    return;
  }
  const id = AppState.runLanguage || "lua";
  setRuntimeText(languageLogo(id, 16), runtimeText(id, AppState.languages));
}

/** Shows the runtime update count in the badge, the pill, the status button and the manager. */
function renderUpdateCount() {
  const n = Number(AppState.updateCount) || 0;
  for (const id of ["nav-update-badge", "tb-update-count", "rt-updates-count"]) {
    const el = byId(id);
    if (el) el.textContent = String(n);
  }
  const text = byId("status-update-text");
  if (text) text.textContent = `${n} update${n === 1 ? "" : "s"}`;
  for (const id of ["nav-update-badge", "tb-update-pill", "status-update-btn", "rt-updates-count"]) {
    byId(id)?.classList.toggle("hidden", n === 0);
  }
}

/** The status bar's update button, and the update count it starts with. */
export function bindStatusBarEvents() {
  byId("status-update-btn")?.addEventListener("click", () => showRuntimeUpdates());
  renderUpdateCount();
}

function showEditorCursor() {
  const view = editorView();
  if (view) updateCursorStatus(view.state);
}

/** The indentation the editor inserts, and the line ending and encoding of the shown text. */
function showDocumentFormat() {
  const settings = AppState.settings;
  setItem("status-indent", `${settings.insertSpaces ? "Spaces" : "Tabs"}: ${settings.tabSize}`);
  const doc = activeDocument();
  const text = showsText(doc);
  setItem("status-eol", (text && doc.lineEnding) || "LF");
  setItem("status-encoding", (text && doc.encoding) || "UTF-8");
}

function setItem(id, text) {
  const el = byId(id);
  if (el) el.textContent = text;
}

subscribe(["settings", "tabs", "activeTabPath"], () => showDocumentFormat());
subscribe("settings", () => {
  refreshStatusMetrics();
  byId("status-doc-stats")?.classList.toggle("hidden", !isAddOnEnabled("mirelo-word-stats"));
  showEditorCursor();
});
subscribe("cursor", () => showEditorCursor());
subscribe(["languages", "runLanguage", "tabs", "activeTabPath"], () => updateRuntimeStatus());
subscribe("updateCount", () => renderUpdateCount());
