// Output console, standard input bar and runs. Run handling lands here.

import { byId } from "../core/helpers.js";

/** Appends `text` as its own text element (never markup), with `className` when given. */
export function appendConsole(text, className) {
  const consoleEl = byId("output-console");
  if (!consoleEl) return null;
  const piece = document.createElement("span");
  if (className) piece.className = className;
  piece.textContent = String(text ?? "");
  consoleEl.appendChild(piece);
  consoleEl.scrollTop = consoleEl.scrollHeight;
  return piece;
}

/** Handles one "runner:event" (`{ event, payload }`). */
export function handleRunEvent(_event) {}

/** Runs the current file or project. */
export function runCurrentTarget() {}

/** Output panel controls and the stdin bar. */
export function bindConsoleEvents() {}
