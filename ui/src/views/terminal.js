// Terminal panel: a line-oriented view of the command shell the back-end runs for the
// page. Lines go to the shell with a CR LF ending; its output streams back as plain
// text. The view keeps the newest 120,000 characters, dropping whole oldest pieces.

import { AppState } from "../core/state.js";
import { invokeCommand } from "../core/bridge.js";
import { byId, errorText } from "../core/helpers.js";
import { provide } from "../core/actions.js";
import { OutputView } from "../widgets/output-view.js";
import { browseHistory, rememberLine } from "../rules/input-history.js";

const TERMINAL_MAX_CHARS = 120_000;
const TERM_HISTORY_LIMIT = 80;

const view = new OutputView(() => byId("terminal-output"), { maxChars: TERMINAL_MAX_CHARS });

/** Appends `text` as one text element of the terminal view, with `className` when given. */
function appendTerminal(text, className) {
  view.append(text, className);
}

/** Resolves once everything appended so far shows in the view. */
function terminalSettled() {
  return view.settled();
}

function clearTerminal() {
  view.clear();
}

function setCwdLabel(text) {
  const label = byId("term-cwd-label");
  if (label) label.textContent = text;
}

/** Starts the shell unless the page believes one runs; a restart always starts a new one. */
async function startTerminal(restart = false) {
  if (AppState.terminalStarted && !restart) return;
  AppState.terminalStarted = true;
  if (restart) clearTerminal();
  try {
    const cwd = await invokeCommand("start_terminal", { workingDir: AppState.projectRoot ?? null });
    setCwdLabel(cwd ? String(cwd) : "Terminal");
  } catch (err) {
    AppState.terminalStarted = false;
    appendTerminal(`[Terminal error] ${errorText(err)}\n`, "console-error");
  }
}

/** Handles one "terminal:event" (`{ event, payload }`). */
export function handleTerminalEvent(event) {
  const payload = event?.payload;
  if (!payload || typeof payload !== "object" || !payload.kind) return;
  switch (payload.kind) {
    case "started":
      setCwdLabel(`${payload.shell} \u00b7 ${payload.cwd}`);
      appendTerminal(`[${payload.shell}] started in ${payload.cwd}\n`, "console-meta");
      break;
    case "output":
      appendTerminal(payload.text, payload.stream === "stderr" ? "console-stderr" : undefined);
      break;
    case "exited":
      AppState.terminalStarted = false;
      appendTerminal(`\n[Terminal exited with code ${payload.code}]\n`, "console-meta");
      break;
    default:
      break;
  }
}

/** Sends the input field's line to the shell ("cls" and "clear" only clear the view). */
async function sendTerminalLine() {
  const field = byId("terminal-input");
  if (!field) return;
  const text = field.value;
  field.value = "";
  if (text.trim() !== "") AppState.termHistory = rememberLine(AppState.termHistory, text, TERM_HISTORY_LIMIT);
  AppState.termHistoryIdx = -1;
  const command = text.trim().toLowerCase();
  if (command === "cls" || command === "clear") {
    clearTerminal();
    return;
  }
  if (!AppState.terminalStarted) await startTerminal();
  appendTerminal(`\u276f ${text}\n`, "console-stdin");
  try {
    await invokeCommand("write_terminal", { data: `${text}\r\n` });
  } catch (err) {
    appendTerminal(`[Terminal error] ${errorText(err)}\n`, "console-error");
  }
}

/** Ends the shell. */
async function stopTerminal() {
  try {
    await invokeCommand("stop_terminal");
  } catch {
    /* a failed stop is not reported */
  }
  AppState.terminalStarted = false;
  appendTerminal("[Terminal stopped]\n", "console-meta");
}

async function interruptShell() {
  appendTerminal("^C\n", "console-meta");
  try {
    await invokeCommand("stop_terminal");
  } catch {
    /* the new shell below replaces it either way */
  }
  AppState.terminalStarted = false;
  await startTerminal();
}

function terminalKeys(event) {
  const field = event.currentTarget;
  const ctrl = event.ctrlKey || event.metaKey;
  if (ctrl && String(event.key).toLowerCase() === "c") {
    if (field.selectionStart !== field.selectionEnd) return; // copies as usual
    event.preventDefault();
    void interruptShell();
    return;
  }
  const step = browseHistory(event.key, AppState.termHistory, AppState.termHistoryIdx);
  if (!step) return;
  event.preventDefault();
  AppState.termHistoryIdx = step.index;
  field.value = step.text;
}

/** Terminal controls. */
export function bindTerminalEvents() {
  byId("terminal-input-bar")?.addEventListener("submit", (event) => {
    event.preventDefault();
    void sendTerminalLine();
  });
  byId("terminal-input")?.addEventListener("keydown", terminalKeys);
  byId("btn-term-restart")?.addEventListener("click", () => void startTerminal(true));
  byId("btn-term-stop")?.addEventListener("click", () => void stopTerminal());
  byId("btn-term-clear")?.addEventListener("click", () => clearTerminal());
}

provide({ startTerminal });
