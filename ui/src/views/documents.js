// Editor tabs and documents: opening, showing, closing and saving documents, untitled
// documents, the picture and binary viewers and the editor toolbar. One editor view
// serves every text tab; each tab keeps its own editor state (text, selection, undo
// history) and a tab switch swaps it in.

import { isolateHistory, redo, redoDepth, undo, undoDepth } from "@codemirror/commands";
import { AppState, timers } from "../core/state.js";
import { invokeCommand, saveNativeDialog } from "../core/bridge.js";
import { baseName, byId, errorText, fileExtension, formatBytes, joinPath, openInOs, setStatus } from "../core/helpers.js";
import { confirmDialog } from "../core/dialog.js";
import { icon } from "../core/icons.js";
import { showToast } from "../core/toast.js";
import { createEditorState, editorHooks, editorView, pageChange, reconfigureSlots, slots } from "../editor/setup.js";
import { languageIdForExtension, languageModeFor, languageModeReady, loadLanguageMode } from "../editor/modes.js";
import { editorSlotContents, styleEditorScroller } from "../editor/slots.js";
import { notify, setState, subscribe } from "../core/store.js";
import { act, provide } from "../core/actions.js";
import { navigate } from "../core/navigation.js";
import { changeEditorFontSize } from "../core/preferences.js";
import { activeDocument, addTab, announceSaved, makeTab, showsText } from "../core/tabs.js";
import { syncCloseGuard } from "../core/close-guard.js";
import { firstTelling, writeFileText } from "../core/file-writes.js";
import { fileIconFor } from "../rules/file-icons.js";
import { bindTabStrip, revealActiveTab } from "../widgets/tab-strip.js";

const UNTITLED_MIME = "text/plain; charset=utf-8";
const IMAGE_ZOOM = Object.freeze({ step: 0.25, min: 0.25, max: 5 });

// ---- the tab record ------------------------------------------------------------

/**
 * A document's editor state: `text`, the settings' slots (the add-ons read the
 * document's current path through `getPath`) and the language mode of `path`.
 */
function createDocumentState(text, path, getPath = () => path) {
  return createEditorState(String(text ?? ""), {
    ...editorSlotContents(AppState.settings, getPath),
    language: languageModeFor(path),
  });
}

function giveEditorState(tab, text) {
  tab.editorState = createDocumentState(text, tab.path, () => tab.path);
  followLanguageMode(tab);
}

/** Puts `mode` into the tab's editor state (the editor's own when the tab shows in it). */
function setTabLanguage(tab, mode) {
  const effects = slots.language.reconfigure(mode);
  const view = editorView();
  if (tab === activeDocument() && showsText(tab) && view && view.state === tab.editorState) {
    view.dispatch({ effects, annotations: pageChange.of(true) });
    tab.editorState = view.state;
  } else if (tab.editorState) {
    tab.editorState = tab.editorState.update({ effects }).state;
  }
}

/** The text the tab's editor holds now: every edit made so far, saved or not. */
function currentText(tab) {
  return tab.editorState ? tab.editorState.doc.toString() : (tab.content ?? "");
}

/** The tab's file has a new name: its editor's language mode follows it, text and history kept. */
function followNewName(tab) {
  if (!tab.editorState) return;
  setTabLanguage(tab, languageModeFor(tab.path));
  followLanguageMode(tab);
}

/** Once the mode of the tab's file has loaded, gives it to the tab (still at that path). */
function followLanguageMode(tab) {
  const path = tab.path;
  if (languageModeReady(path)) return;
  void loadLanguageMode(path).then((mode) => {
    if (tab.path === path && tab.editorState) setTabLanguage(tab, mode);
  });
}

// ---- creating and opening ------------------------------------------------------

function activate(path) {
  setState({ activeTabPath: path });
  showActiveDocument();
}

/** Opens a new untitled document, from a template `{ extension, text }` when given. */
function newUntitledDocument(template = null) {
  const n = AppState.untitledCounter;
  AppState.untitledCounter += 1;
  const extension = template?.extension || "txt";
  const name = `untitled-${n}.${extension}`;
  const text = String(template?.text ?? "");
  const tab = makeTab({
    path: `untitled:${n}:${name}`,
    name,
    mime: UNTITLED_MIME,
    sizeBytes: text.length,
    content: text,
    savedContent: text,
    dirty: text !== "",
    untitled: true,
    lineEnding: "LF",
    encoding: "UTF-8",
    languageId: languageIdForExtension(extension),
  });
  giveEditorState(tab, text);
  addTab(tab);
  showActiveDocument();
  navigate("workspace");
  editorView()?.focus();
  return tab;
}

async function detectedLanguage(path) {
  try {
    const id = await invokeCommand("detect_language", { extension: fileExtension(path) });
    if (typeof id === "string" && id !== "") return id;
  } catch {
    /* not reported: the extension decides */
  }
  return languageIdForExtension(fileExtension(path));
}

function showOpenTab(path) {
  activate(path);
  notify("tabChosen");
  navigate("workspace");
}

/** Opens the file at `path` in a tab (or shows the tab that already has it). */
async function openDocument(path) {
  if (AppState.tabs.some((tab) => tab.path === path)) {
    showOpenTab(path);
    return;
  }
  let preview;
  try {
    preview = await invokeCommand("read_file_preview", { path });
  } catch (err) {
    showToast(`Open failed: ${errorText(err)}`, "error");
    return;
  }
  const languageId = await detectedLanguage(path);
  const tabPath = preview?.path ?? path;
  // Opened meanwhile by another call: one tab per path.
  if (AppState.tabs.some((tab) => tab.path === tabPath)) {
    showOpenTab(tabPath);
    return;
  }
  const tab = makeTab({
    path: tabPath,
    name: baseName(tabPath),
    kind: preview.kind,
    mime: preview.mime,
    sizeBytes: preview.size_bytes,
    base64Data: preview.base64_data ?? null,
    content: preview.content ?? null,
    savedContent: preview.content ?? null,
    lineEnding: preview.line_ending ?? null,
    encoding: preview.encoding ?? null,
    languageId,
  });
  if (tab.kind === "text" || tab.kind === "svg") giveEditorState(tab, tab.content ?? "");
  addTab(tab);
  showOpenTab(tab.path);
}

// ---- showing -------------------------------------------------------------------

function showLayer(id) {
  for (const layer of ["editor-placeholder", "image-viewer", "binary-viewer", "web-preview-pane"]) {
    byId(layer)?.classList.toggle("hidden", layer !== id);
  }
}

function setText(id, text) {
  const el = byId(id);
  if (el) el.textContent = text;
}

function applyImageZoom() {
  const picture = byId("image-preview-el");
  if (picture) picture.style.transform = AppState.imageZoom === 1 ? "" : `scale(${AppState.imageZoom})`;
}

function showPicture(tab) {
  showLayer("image-viewer");
  AppState.imageZoom = 1;
  applyImageZoom();
  const size = formatBytes(tab.sizeBytes);
  setText("image-meta", `${tab.name} · ${size}`);
  const picture = byId("image-preview-el");
  if (picture) {
    picture.onload = () => {
      if (activeDocument() !== tab) return;
      setText("image-meta", `${tab.name} · ${picture.naturalWidth}×${picture.naturalHeight} px · ${size}`);
    };
    picture.src = `data:${tab.mime};base64,${tab.base64Data ?? ""}`;
  }
  byId("btn-svg-toggle-code")?.classList.toggle("hidden", tab.kind !== "svg");
}

/** Makes the tab's language the run language when the list offers it. */
function showRunLanguage(tab) {
  if (tab.languageId) act("selectRunLanguage", tab.languageId);
}

function showText(tab) {
  const view = editorView();
  showLayer(null);
  if (!view) return;
  if (!tab.editorState) giveEditorState(tab, tab.content ?? "");
  view.setState(tab.editorState);
  reconfigureSlots(editorSlotContents(AppState.settings, () => tab.path));
  tab.editorState = view.state;
  styleEditorScroller();
  showRunLanguage(tab);
  notify("cursor");
  updateUndoButtons();
}

/** Shows the active tab in its layer: editor, picture, binary viewer, preview or the placeholder. */
function showActiveDocument() {
  const tab = activeDocument();
  if (!showsText(tab)) editorView()?.contentDOM.blur();
  if (!tab) {
    showLayer("editor-placeholder");
    updateUndoButtons();
    return;
  }
  if (tab.kind === "preview") {
    showLayer(null);
    act("showPreviewPane");
  } else if (tab.kind === "image" || (tab.kind === "svg" && !tab.svgShowCode)) {
    showPicture(tab);
  } else if (tab.kind === "binary") {
    showLayer("binary-viewer");
    setText("binary-name", tab.name);
    setText("binary-meta", `${tab.mime} · ${formatBytes(tab.sizeBytes)} — binary file cannot be edited as text.`);
  } else {
    showText(tab);
    return;
  }
  updateUndoButtons();
}

/** Enables Undo and Redo by the shown document's history; both off when no text shows. */
function updateUndoButtons() {
  const view = editorView();
  const shown = view && showsText(activeDocument());
  const undoButton = byId("btn-undo");
  const redoButton = byId("btn-redo");
  if (undoButton) undoButton.disabled = !shown || undoDepth(view.state) === 0;
  if (redoButton) redoButton.disabled = !shown || redoDepth(view.state) === 0;
}

// ---- the tab bar ---------------------------------------------------------------

function tabTooltip(tab) {
  if (tab.kind === "preview") return tab.url || "Live Web Preview";
  if (tab.untitled) return "Unsaved new file (Ctrl+S to save)";
  return tab.path;
}

function tabElement(tab) {
  const item = document.createElement("div");
  item.className = tab.path === AppState.activeTabPath ? "tab-item active" : "tab-item";
  item.title = tabTooltip(tab);
  item.dataset.path = tab.path;
  const ico = document.createElement("span");
  ico.className = "tree-ico";
  ico.innerHTML = tab.kind === "preview" ? icon("globe", 15) : fileIconFor(tab.name, false, false, 15);
  const name = document.createElement("span");
  name.className = "tab-name";
  name.textContent = tab.name;
  item.append(ico, name);
  if (tab.dirty) {
    const dirty = document.createElement("span");
    dirty.className = "tab-dirty";
    dirty.title = "Unsaved changes";
    dirty.textContent = "●";
    item.append(dirty);
  }
  const close = document.createElement("button");
  close.type = "button";
  close.className = "tab-close";
  close.title = "Close";
  close.innerHTML = icon("close", 14);
  close.addEventListener("click", (event) => {
    event.stopPropagation();
    void closeTab(tab.path);
  });
  item.append(close);
  item.addEventListener("click", () => {
    if (!AppState.tabs.includes(tab)) return;
    activate(tab.path);
    notify("tabChosen");
  });
  return item;
}

/** Draws the tab bar: one tab per document in opening order, then the new-document button. */
export function renderTabs() {
  const bar = byId("tabs-bar");
  if (bar) {
    const add = document.createElement("button");
    add.type = "button";
    add.className = "tab-add-btn";
    add.title = "New File (Ctrl+N)";
    add.innerHTML = icon("plus");
    add.addEventListener("click", () => newUntitledDocument());
    bar.replaceChildren(...AppState.tabs.map(tabElement), add);
    revealActiveTab(bar);
  }
  syncCloseGuard();
}

// ---- closing -------------------------------------------------------------------

function removeTab(tab, nextActive) {
  const index = AppState.tabs.indexOf(tab);
  if (index < 0) return;
  const tabs = AppState.tabs.filter((other) => other !== tab);
  const changes = { tabs };
  if (tab.path === AppState.activeTabPath) changes.activeTabPath = nextActive(tabs, index)?.path ?? null;
  setState(changes);
}

/** Closes the tab of `path`; a dirty one asks first, the preview tab stops the preview. */
async function closeTab(path) {
  const tab = AppState.tabs.find((t) => t.path === path);
  if (!tab) return;
  if (tab.kind === "preview") await act("stopWebPreview");
  else if (tab.dirty && !(await confirmDialog(`Discard unsaved changes in ${tab.name}?`, "Unsaved changes"))) return;
  removeTab(tab, (tabs, index) => tabs[index > 0 ? index - 1 : 0]);
  showActiveDocument();
  notify("tabChosen");
}

/**
 * Closes every tab of `path` without asking (the file is gone); when the active tab
 * was among them the first remaining tab becomes active.
 */
function closeTabsOfPath(path) {
  const closing = AppState.tabs.filter((tab) => tab.path === path);
  if (closing.length === 0) return;
  for (const tab of closing) removeTab(tab, (tabs) => tabs[0]);
  showActiveDocument();
}

function isUnder(path, folder) {
  return path.startsWith(`${folder}/`) || path.startsWith(`${folder}\\`);
}

/**
 * Moves the open tabs of a renamed entry to its new path: the tab of the file itself,
 * or every tab below a renamed folder. Each keeps its text, history and unsaved
 * changes; its language mode and run language follow the new name, as for a file
 * opened under it.
 */
function moveOpenTabs(from, to) {
  let moved = false;
  for (const tab of AppState.tabs) {
    if (tab.untitled || tab.kind === "preview") continue;
    let next = null;
    if (tab.path === from) next = to;
    else if (isUnder(tab.path, from)) next = to + tab.path.slice(from.length);
    if (next === null) continue;
    const extensionChanged = fileExtension(next) !== fileExtension(tab.path);
    if (tab.path === AppState.activeTabPath) AppState.activeTabPath = next;
    tab.path = next;
    tab.name = baseName(next);
    if (extensionChanged) {
      followNewName(tab);
      void takeRunLanguageOf(tab);
    }
    moved = true;
  }
  if (moved) {
    notify("tabs", "activeTabPath");
    showActiveDocument();
  }
  return moved;
}

/**
 * Gives the tab the run language of its path, as opening the file would; it shows at
 * once when the tab is the active one. A tab moved on meanwhile keeps its own.
 */
async function takeRunLanguageOf(tab) {
  const path = tab.path;
  tab.languageId = languageIdForExtension(fileExtension(path));
  const id = await detectedLanguage(path);
  if (tab.path !== path || !AppState.tabs.includes(tab)) return;
  tab.languageId = id;
  if (tab === activeDocument() && showsText(tab)) showRunLanguage(tab);
}

/**
 * A file was written from outside its tab (an undone delete): an open tab of it takes
 * the text as saved, as one undoable change of its editor state.
 */
function reloadOpenDocument(path, text) {
  const tab = AppState.tabs.find((t) => t.path === path && (t.kind === "text" || t.kind === "svg"));
  if (!tab) return;
  tab.content = text;
  tab.savedContent = text;
  tab.dirty = false;
  replaceDocumentText(tab, text);
  notify("tabs");
}

// ---- saving --------------------------------------------------------------------

/**
 * The changes Save's rules make to `doc` (an editor text): each run of spaces and tabs
 * at the end of a line removed, and a line feed added at the end of a text that has
 * none, by the settings. Empty when the text already keeps them.
 */
function saveRuleChanges(doc, settings = AppState.settings) {
  const changes = [];
  if (settings.trimWhitespace) {
    for (let n = 1; n <= doc.lines; n += 1) {
      const line = doc.line(n);
      const blanks = /[ \t]+$/.exec(line.text);
      if (blanks) changes.push({ from: line.from + blanks.index, to: line.to });
    }
  }
  if (settings.finalNewline && doc.length > 0 && doc.sliceString(doc.length - 1) !== "\n") {
    changes.push({ from: doc.length, insert: "\n" });
  }
  return changes;
}

/**
 * Dispatches the change `specOf(state)` makes to the tab's editor state (the view's own
 * when the tab shows there) as one undoable change that marks nothing dirty. Returns
 * the text then.
 */
function changeDocument(tab, specOf) {
  const view = editorView();
  const shown = tab === activeDocument() && showsText(tab) && view;
  const state = shown ? view.state : tab.editorState;
  if (!state) return tab.content ?? "";
  const spec = specOf(state);
  if (spec) {
    const change = { ...spec, annotations: [isolateHistory.of("full"), pageChange.of(true)] };
    if (shown) {
      view.dispatch(change);
      tab.editorState = view.state;
    } else {
      tab.editorState = state.update(change).state;
    }
  }
  return tab.editorState.doc.toString();
}

/** Replaces a document's whole text in its own editor state. */
function replaceDocumentText(tab, text) {
  changeDocument(tab, (state) => ({ changes: { from: 0, to: state.doc.length, insert: text } }));
}

/**
 * Applies Save's rules to the tab's text, changing only the ranges they change (so the
 * selection stays where the user left it). Returns the text to write.
 */
function applySaveRules(tab) {
  const text = changeDocument(tab, (state) => {
    const changes = saveRuleChanges(state.doc);
    return changes.length > 0 ? { changes } : null;
  });
  tab.content = text;
  return text;
}

function cannotSave(tab) {
  return !tab || tab.kind === "image" || tab.kind === "binary" || tab.kind === "preview";
}

// An SVG whose bytes are not UTF-8 has no text: it is never written, so that the file
// is not replaced by an empty one.
function hasNoText(tab) {
  return tab.kind === "svg" && tab.content === null;
}

// `text` was written: the tab is dirty exactly when its editor now holds other text
// (edits typed while the write was pending).
function afterWrite(tab, text, { saveAs = false } = {}) {
  tab.savedContent = text;
  tab.dirty = currentText(tab) !== text;
  notify("tabs");
  setStatus("ready", `Saved ${tab.name}`);
  announceSaved(tab, text, saveAs);
}

/**
 * Saves the active document (`silent`: auto-save and runs). Resolves whether it was
 * written: its text, or a newer one asked for while its write waited behind another.
 */
async function saveActiveDocument({ silent = false } = {}) {
  const tab = activeDocument();
  if (cannotSave(tab)) return false;
  if (tab.untitled) return silent ? false : saveActiveDocumentAs();
  if (hasNoText(tab)) {
    if (!silent) showToast("Save failed: the file is not UTF-8 text and cannot be written from the editor", "error");
    return false;
  }
  // The whitespace rules change the document, so they wait while the editor is read-only.
  const text = AppState.settings.readOnly ? currentText(tab) : applySaveRules(tab);
  const outcome = await writeFileText(tab.path, text);
  if (!outcome.ok) {
    if (firstTelling(outcome, "failure")) showToast(`Save failed: ${errorText(outcome.error)}`, "error");
    return false;
  }
  // A tab saved under another name meanwhile (Save As) is that file's now.
  if (tab.path === outcome.path && firstTelling(outcome, "written")) afterWrite(tab, outcome.text);
  if (!silent && firstTelling(outcome, "toast")) showToast(`Saved ${baseName(outcome.path)}`, "success");
  return true;
}

/** Saves the active document under a path the user picks; the tab becomes that file. */
async function saveActiveDocumentAs() {
  const tab = activeDocument();
  if (cannotSave(tab)) return false;
  if (hasNoText(tab)) {
    showToast("Save As failed: the file is not UTF-8 text and cannot be written from the editor", "error");
    return false;
  }
  const defaultPath = tab.untitled ? (AppState.projectRoot ? joinPath(AppState.projectRoot, tab.name) : tab.name) : tab.path;
  const chosen = await saveNativeDialog({ defaultPath, title: "Save As" });
  if (!chosen) return false;
  // One tab per path: another tab showing the chosen file gives way to this one.
  const other = AppState.tabs.find((t) => t !== tab && t.path === chosen) ?? null;
  if (other?.dirty && !(await confirmDialog(`Discard unsaved changes in ${other.name}?`, "Unsaved changes"))) {
    return false;
  }
  const outcome = await writeFileText(chosen, currentText(tab));
  if (!outcome.ok) {
    showToast(`Save As failed: ${errorText(outcome.error)}`, "error");
    return false;
  }
  if (other) removeTab(other, () => null);
  const wasActive = AppState.activeTabPath === tab.path;
  tab.path = chosen;
  tab.name = baseName(chosen);
  tab.untitled = false;
  tab.languageId = languageIdForExtension(fileExtension(chosen));
  // The editor keeps its state (text typed meanwhile, selection, history) under the new name.
  followNewName(tab);
  if (wasActive || AppState.activeTabPath === null) setState({ activeTabPath: chosen });
  afterWrite(tab, outcome.text, { saveAs: true });
  showActiveDocument();
  if (AppState.projectRoot) void act("refreshTree");
  showToast(`Saved as ${tab.name}`, "success");
  return true;
}

/** Restarts the one auto-save timer after an edit: `autoSaveDelay` seconds, 0 = off. */
function scheduleAutoSave() {
  clearTimeout(timers.autoSave);
  timers.autoSave = null;
  const delay = Number(AppState.settings.autoSaveDelay) || 0;
  if (delay <= 0) return;
  timers.autoSave = setTimeout(() => {
    timers.autoSave = null;
    if (activeDocument()?.dirty) void saveActiveDocument({ silent: true });
  }, delay * 1000);
}

// ---- the editor's updates --------------------------------------------------------

/** Every update of the editor view: keeps the shown tab's state, text and dirty mark. */
function onEditorUpdate(update) {
  const view = editorView();
  if (!view || update.state !== view.state) return;
  const tab = activeDocument();
  if (showsText(tab)) {
    tab.editorState = update.state;
    if (update.transactions.some((tr) => tr.docChanged && !tr.annotation(pageChange))) {
      tab.content = update.state.doc.toString();
      const wasDirty = tab.dirty;
      tab.dirty = tab.untitled ? true : tab.content !== tab.savedContent;
      if (tab.dirty !== wasDirty) notify("tabs");
      scheduleAutoSave();
    }
  }
  if (update.selectionSet || update.docChanged) {
    notify("cursor");
    updateUndoButtons();
  }
}

// ---- the viewers and the toolbar -------------------------------------------------

function zoomImage(next) {
  AppState.imageZoom = Math.min(IMAGE_ZOOM.max, Math.max(IMAGE_ZOOM.min, next));
  applyImageZoom();
}

function toggleSvgCode() {
  const tab = activeDocument();
  if (tab?.kind !== "svg") return;
  if (hasNoText(tab)) {
    showToast("This SVG is not UTF-8 text and cannot be edited as code.", "error");
    return;
  }
  tab.svgShowCode = !tab.svgShowCode;
  notify("tabs");
  showActiveDocument();
}

async function revealActive() {
  const path = activeDocument()?.path;
  if (!path) return;
  try {
    await invokeCommand("reveal_in_os", { path });
  } catch (err) {
    showToast(errorText(err), "error");
  }
}

function historyStep(step) {
  const view = editorView();
  if (!view) return;
  view.focus();
  step(view);
  updateUndoButtons();
}

/** Editor toolbar, tabs and viewers; the editor's own Save and Run keys. */
export function bindDocumentEvents() {
  editorHooks.save = () => void saveActiveDocument();
  editorHooks.run = () => act("runCurrentTarget");
  editorHooks.onUpdate = onEditorUpdate;
  const on = (id, handler) => byId(id)?.addEventListener("click", handler);
  on("btn-save", () => void saveActiveDocument());
  on("btn-save-as", () => void saveActiveDocumentAs());
  on("btn-undo", () => historyStep(undo));
  on("btn-redo", () => historyStep(redo));
  on("btn-font-dec", () => changeEditorFontSize(-1));
  on("btn-font-inc", () => changeEditorFontSize(1));
  on("btn-img-zoom-in", () => zoomImage(AppState.imageZoom + IMAGE_ZOOM.step));
  on("btn-img-zoom-out", () => zoomImage(AppState.imageZoom - IMAGE_ZOOM.step));
  on("btn-img-zoom-reset", () => zoomImage(1));
  on("btn-svg-toggle-code", () => toggleSvgCode());
  on("btn-media-open", () => void openInOs(activeDocument()?.path));
  on("btn-bin-open", () => void openInOs(activeDocument()?.path));
  on("btn-media-reveal", () => void revealActive());
  on("btn-bin-reveal", () => void revealActive());
  on("btn-ph-new-file", () => newUntitledDocument());
  on("btn-ph-open-file", () => void act("openFileDialog"));
  on("btn-ph-open-folder", () => void act("openFolderDialog"));
  bindTabStrip(byId("tabs-bar"));
}

provide({
  closeTab,
  closeTabsOfPath,
  moveOpenTabs,
  newUntitledDocument,
  openDocument,
  reloadOpenDocument,
  saveActiveDocument,
  showActiveDocument,
});

subscribe(["tabs", "activeTabPath"], () => renderTabs());
