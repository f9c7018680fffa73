// Output console, standard input bar and runs: the Run and Stop buttons, the run's
// live output and outcome, input for the running program, the bottom panel's tabs,
// and the Run Configuration panel with the project's settings file.

import { AppState } from "../core/state.js";
import { invokeCommand } from "../core/bridge.js";
import { byId, errorText, fileExtension, joinPath, setStatus } from "../core/helpers.js";
import { showToast } from "../core/toast.js";
import { setState, subscribe } from "../core/store.js";
import { act, provide } from "../core/actions.js";
import { activeDocument } from "../core/tabs.js";
import { OutputView } from "../widgets/output-view.js";
import { updateCutText } from "../widgets/cut-text.js";
import { languageLogo } from "../rules/file-icons.js";
import { buildRunRequest, projectRelativePath, buildProjectConfig } from "../rules/run-request.js";
import { browseHistory, rememberLine } from "../rules/input-history.js";

const STDIN_HISTORY_LIMIT = 50;
const SEPARATOR = `\n${"\u2500".repeat(28)}\n`;

// A run may print 2 MiB: the console keeps all of it, in blocks of this many pieces.
const CONSOLE_CHUNK_PIECES = 256;
const output = new OutputView(() => byId("output-console"), { chunkSize: CONSOLE_CHUNK_PIECES, selectAll: true });
let savingForRun = false;

/** Appends `text` as its own text element (never markup), with `className` when given. */
export function appendConsole(text, className) {
  output.append(text, className);
}

/** Resolves once everything appended so far shows in the console. */
function consoleSettled() {
  return output.settled();
}

/** Empties the console and the timing label. */
function clearConsole() {
  output.clear();
  const timing = byId("run-timing");
  if (timing) timing.textContent = "";
}

/** Sets the run badge's state class and text (the class itself when the text is empty). */
function setRunBadge(stateClass, text) {
  const badge = byId("run-state-badge");
  if (!badge) return;
  badge.className = `run-badge ${stateClass}`;
  badge.textContent = text || stateClass;
}

/** Whether a run is under way, and the controls that follow it. */
function setRunning(flag) {
  AppState.running = Boolean(flag);
  const set = (id, disabled) => {
    const el = byId(id);
    if (el) el.disabled = disabled;
  };
  set("btn-run", AppState.running);
  set("btn-stop", !AppState.running);
  for (const id of ["output-stdin-input", "btn-output-stdin-send", "btn-output-stdin-eof"]) {
    set(id, !AppState.running);
  }
  if (AppState.running && AppState.settings.autoFocusStdin) {
    setTimeout(() => byId("output-stdin-input")?.focus(), 40);
  }
}

// The run language and target are the state's `runLanguage` and `runTarget`: only a
// language of the list and one of the targets, else empty (a run then takes "lua" and
// "file"). The two fields show them.
const RUN_TARGETS = ["file", "project"];

function runLanguage() {
  return AppState.runLanguage || "lua";
}

function offersLanguage(id) {
  return Boolean(id) && (AppState.languages ?? []).some((lang) => lang.id === id);
}

function runTargetOf(value) {
  return RUN_TARGETS.includes(value) ? value : "";
}

function isHtmlDocument(doc) {
  const ext = doc ? fileExtension(doc.path) : "";
  return ext === "html" || ext === "htm";
}

/** Saves what the run needs saved; false when the run must not start. */
async function saveBeforeRun(target) {
  let doc = activeDocument();
  if (target === "file" && doc?.untitled) {
    if (!(await act("saveActiveDocument"))) {
      showToast("Save the file before running.", "info");
      return false;
    }
    doc = activeDocument();
  }
  if (doc?.dirty && AppState.settings.autoSaveRun) {
    if (doc.untitled) {
      // A project run cannot take an unsaved new document along; say so rather than
      // leaving the Run button without an answer.
      showToast("Save the file before running.", "info");
      return false;
    }
    if (!(await act("saveActiveDocument", { silent: true }))) return false;
  }
  return true;
}

/** Runs the current file or project (or previews a web document). */
async function runCurrentTarget() {
  if (AppState.running) return;
  const language = runLanguage();
  if (language === "web" || (isHtmlDocument(activeDocument()) && AppState.settings.autoPreview)) {
    await act("startWebPreview");
    return;
  }
  const target = AppState.runTarget || "file";
  const doc = activeDocument();
  if (target === "file" && !doc) {
    appendConsole("\n[Quenlow] No file open to run.\n", "console-error");
    return;
  }
  if (target === "project" && !AppState.projectRoot && !doc) {
    appendConsole("\n[Quenlow] Open a project folder or file first.\n", "console-error");
    return;
  }
  // A second press while the save before the run is pending does nothing either.
  if (savingForRun) return;
  savingForRun = true;
  let proceed = false;
  try {
    proceed = await saveBeforeRun(target);
  } finally {
    savingForRun = false;
  }
  if (!proceed || AppState.running) return;

  const request = buildRunRequest({
    language,
    target,
    document: activeDocument(),
    projectRoot: AppState.projectRoot,
    workingDir: byId("cfg-cwd")?.value ?? "",
    panelArgs: byId("cfg-args")?.value ?? "",
    settings: AppState.settings,
  });
  byId("bottom-panel")?.classList.remove("hidden");
  if (AppState.settings.clearOutput) clearConsole();
  else appendConsole(SEPARATOR, "console-meta");
  setRunning(true);
  setRunBadge("preparing", "Preparing");
  setStatus("running", "Preparing run...");
  try {
    await invokeCommand("start_run", { request });
  } catch (err) {
    setRunning(false);
    setRunBadge("failed", "Failed");
    setStatus("failed", "Run failed");
    appendConsole(`[Error] ${errorText(err)}\n`, "console-error");
  }
}

/** Asks the back-end to stop the run under way. */
async function stopRun() {
  if (!AppState.running) return;
  setRunBadge("preparing", "Cancelling...");
  try {
    await invokeCommand("stop_run");
  } catch (err) {
    appendConsole(`\n[Stop error] ${errorText(err)}\n`, "console-error");
  }
}

function finishedLine(payload) {
  const code = payload.exit_code;
  const seconds = ((Number(payload.duration_ms) || 0) / 1000).toFixed(2);
  const timing = byId("run-timing");
  if (timing) timing.textContent = `Exit ${code} \u00b7 ${seconds}s`;
  const ok = code === 0;
  const mark = ok ? "\u2713" : "\u2715";
  const note = payload.cancelled === true ? " (cancelled)" : "";
  appendConsole(
    `\n${mark} Process finished with exit code ${code}${note} in ${seconds}s\n`,
    ok ? "console-meta" : "console-stderr",
  );
}

function applyRunState(payload) {
  switch (payload.state) {
    case "running":
      setRunning(true);
      setRunBadge("running", "Running");
      setStatus("running", "Running...");
      if (payload.message !== null && payload.message !== undefined) {
        appendConsole(`\u25b6 ${payload.message}\n`, "console-meta");
      }
      break;
    case "completed":
      setRunning(false);
      setRunBadge("completed", "Completed");
      setStatus("ready", "No active process");
      break;
    case "failed":
      setRunning(false);
      setRunBadge("failed", "Failed");
      setStatus("failed", "Last run failed");
      break;
    default:
      break;
  }
}

/** Handles one "runner:event" (`{ event, payload }`). Every run's events are shown. */
export function handleRunEvent(event) {
  const payload = event?.payload;
  if (!payload || typeof payload !== "object" || !payload.kind) return;
  switch (payload.kind) {
    case "state":
      applyRunState(payload);
      break;
    case "stdout":
      appendConsole(payload.text);
      break;
    case "stderr":
      appendConsole(payload.text, "console-stderr");
      break;
    case "error":
      appendConsole(`\n[Error] ${payload.message}\n`, "console-error");
      break;
    case "finished":
      finishedLine(payload);
      setRunning(false);
      break;
    default:
      break;
  }
}

async function sendStdin(data, { eof = false } = {}) {
  try {
    await invokeCommand("send_run_stdin", { data, eof });
  } catch (err) {
    appendConsole(`[stdin error] ${errorText(err)}\n`, "console-error");
  }
}

/** Sends the input field's line to the running program. */
async function sendStdinLine() {
  if (!AppState.running) return;
  const field = byId("output-stdin-input");
  if (!field) return;
  const text = field.value;
  field.value = "";
  if (text !== "") AppState.stdinHistory = rememberLine(AppState.stdinHistory, text, STDIN_HISTORY_LIMIT);
  AppState.stdinHistoryIdx = -1;
  appendConsole(`\u276f ${text}\n`, "console-stdin");
  await sendStdin(`${text}\n`);
}

/** Ends the running program's input. */
async function sendStdinEof() {
  if (!AppState.running) return;
  appendConsole("[EOF sent]\n", "console-meta");
  await sendStdin("", { eof: true });
}

function stdinHistoryKeys(event) {
  const step = browseHistory(event.key, AppState.stdinHistory, AppState.stdinHistoryIdx);
  if (!step) return;
  event.preventDefault();
  AppState.stdinHistoryIdx = step.index;
  event.currentTarget.value = step.text;
}

// ---- Run Configuration panel --------------------------------------------------------------

/** The language field, its logo and its tooltip show the run language. */
function showRunLanguage() {
  const select = byId("cfg-language");
  if (select) select.value = AppState.runLanguage;
  const logo = byId("cfg-lang-icon");
  if (logo) logo.innerHTML = languageLogo(runLanguage(), 18);
  updateCutText(select);
}

function showRunTarget() {
  const select = byId("cfg-target");
  if (select) select.value = AppState.runTarget;
}

/** Makes `id` the run language when the list offers it; true when it does. */
function selectRunLanguage(id) {
  if (!offersLanguage(id)) return false;
  setState({ runLanguage: id });
  return true;
}

/**
 * Rebuilds the language field's options from the language list; the run language is
 * the active document's, else the one chosen before, else Lua, when offered.
 */
function fillLanguageField() {
  const select = byId("cfg-language");
  if (!select) return;
  const options = (AppState.languages ?? []).map((lang) => {
    const option = document.createElement("option");
    option.value = lang.id;
    const version = lang.installed_version ?? lang.version;
    option.textContent = lang.installed ? `${lang.name} (${version})` : `${lang.name} (not installed)`;
    return option;
  });
  select.replaceChildren(...options);
  const preferred = [activeDocument()?.languageId, AppState.runLanguage, "lua"];
  setState({ runLanguage: preferred.find((id) => offersLanguage(id)) ?? "" });
}

/** Fills the Run Configuration panel from the settings file of the project at `folder`. */
async function applyProjectConfig(folder) {
  let config = null;
  try {
    config = await invokeCommand("read_project_config", { projectRoot: folder });
  } catch {
    config = null; // unreadable settings count as none
  }
  const cwd = byId("cfg-cwd");
  if (!config || typeof config !== "object") {
    // Without settings the working folder is chosen for each run again (empty: automatic),
    // never left over from a folder opened before.
    if (cwd) cwd.value = "";
    return;
  }
  const run = config.run ?? {};
  const chosen = {};
  if (config.language) chosen.runLanguage = offersLanguage(config.language) ? config.language : "";
  if (run.target) chosen.runTarget = runTargetOf(run.target);
  setState(chosen);
  if (cwd) {
    const dir = run.working_directory;
    cwd.value = dir && dir !== "." ? joinPath(folder, dir) : folder;
  }
  const args = byId("cfg-args");
  if (args) args.value = Array.isArray(run.arguments) ? run.arguments.join(" ") : "";
  if (run.entry) await act("openDocument", joinPath(folder, run.entry));
}

/** Writes the Run Configuration panel to the project's settings file. */
async function saveProjectConfig() {
  const root = AppState.projectRoot;
  if (!root) {
    showToast("Open a project folder first.", "error");
    return;
  }
  const doc = activeDocument();
  const config = buildProjectConfig({
    projectRoot: root,
    language: AppState.runLanguage,
    target: AppState.runTarget,
    entry: doc ? projectRelativePath(root, doc.path) : null,
    panelArgs: byId("cfg-args")?.value ?? "",
  });
  try {
    await invokeCommand("write_project_config", { projectRoot: root, config });
  } catch (err) {
    showToast(`Config save failed: ${errorText(err)}`, "error");
    return;
  }
  await act("refreshTree");
  showToast("Saved .mirelo/project.toml", "success");
}

// ---- Bottom panel -------------------------------------------------------------------------

function chooseBottomTab(kind) {
  for (const tab of document.querySelectorAll(".bottom-tab")) {
    tab.classList.toggle("active", tab.dataset.bottomTab === kind);
  }
  for (const pane of ["output", "terminal", "problems"]) {
    byId(`tab-${pane}`)?.classList.toggle("hidden", pane !== kind);
  }
  if (kind === "terminal") {
    void act("startTerminal");
    setTimeout(() => byId("terminal-input")?.focus(), 20);
  }
}

async function copyOutput() {
  await output.settled();
  const text = byId("output-console")?.textContent ?? "";
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    copyWithSelection(text);
  }
  showToast("Output copied", "info");
}

/** Clipboard fallback for a page whose clipboard interface refuses (no focus, no grant). */
function copyWithSelection(text) {
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  document.execCommand("copy");
  area.remove();
}

/** Output panel controls, the stdin bar, the bottom tabs and the Run Configuration panel. */
export function bindConsoleEvents() {
  byId("btn-run")?.addEventListener("click", () => void runCurrentTarget());
  byId("btn-stop")?.addEventListener("click", () => void stopRun());
  byId("btn-clear-output")?.addEventListener("click", () => clearConsole());
  byId("btn-copy-output")?.addEventListener("click", () => void copyOutput());
  byId("output-stdin-bar")?.addEventListener("submit", (event) => {
    event.preventDefault();
    void sendStdinLine();
  });
  byId("btn-output-stdin-eof")?.addEventListener("click", () => void sendStdinEof());
  byId("output-stdin-input")?.addEventListener("keydown", stdinHistoryKeys);
  for (const tab of document.querySelectorAll(".bottom-tab")) {
    tab.addEventListener("click", () => chooseBottomTab(tab.dataset.bottomTab));
  }
  byId("cfg-language")?.addEventListener("change", (event) => setState({ runLanguage: event.target.value }));
  byId("cfg-target")?.addEventListener("change", (event) => setState({ runTarget: runTargetOf(event.target.value) }));
  byId("btn-save-project-cfg")?.addEventListener("click", () => void saveProjectConfig());
}

provide({ applyProjectConfig, runCurrentTarget, selectRunLanguage });
subscribe("languages", () => fillLanguageField());
subscribe("runLanguage", () => showRunLanguage());
subscribe("runTarget", () => showRunTarget());
