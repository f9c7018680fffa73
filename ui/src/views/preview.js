// Web preview pane over the editor: the back-end serves a folder on 127.0.0.1, the pane
// shows its page in a frame as the single preview tab, reloads it after saves, narrows
// it to device widths and can hand the address to the OS browser.

import { AppState } from "../core/state.js";
import { invokeCommand } from "../core/bridge.js";
import { baseName, byId, errorText, fileExtension, openInOs, setStatus } from "../core/helpers.js";
import { showToast } from "../core/toast.js";
import { act, provide } from "../core/actions.js";
import { navigate } from "../core/navigation.js";
import { activeDocument, addTab, makeTab, onDocumentSaved } from "../core/tabs.js";
import { setState } from "../core/store.js";
import { frameShows, isLocalPreviewAddress, previewPortOf, previewTarget, reloadAddress, reloadsOnSave } from "../rules/preview-rules.js";

const PREVIEW_TAB_PATH = "preview://live";
const FULL_WIDTH = "100%";

function frame() {
  return byId("preview-iframe");
}

/** Loads `url` into the frame and remembers it as the frame's address. */
function loadFrame(url) {
  const el = frame();
  if (!el) return;
  el.dataset.loadedUrl = url;
  el.src = url;
}

function previewTab() {
  return AppState.tabs.find((tab) => tab.path === PREVIEW_TAB_PATH) ?? null;
}

/** The HTML document a preview starts from (the last previewed one from the preview tab). */
function sourceDocument() {
  const active = activeDocument();
  if (active?.path !== PREVIEW_TAB_PATH) return active;
  return AppState.tabs.find((tab) => tab.path === AppState.previewSourcePath) ?? null;
}

function isHtml(doc) {
  const ext = doc ? fileExtension(doc.path) : "";
  return ext === "html" || ext === "htm";
}

/** Shows the preview tab (added after the others the first time) as the active one. */
function putPreviewTab(name, url) {
  const tab = previewTab();
  if (!tab) {
    addTab(makeTab({ path: PREVIEW_TAB_PATH, name, kind: "preview", mime: "text/html", languageId: "web", url }));
    return;
  }
  tab.name = name;
  tab.url = url;
  setState({ tabs: AppState.tabs, activeTabPath: PREVIEW_TAB_PATH });
}

/** Serves the project (or the HTML document's folder) and shows it in the preview tab. */
async function startWebPreview() {
  const source = sourceDocument();
  let htmlPath = null;
  if (isHtml(source)) {
    if (source.dirty && AppState.settings.autoSaveRun && source === activeDocument()) {
      await act("saveActiveDocument", { silent: true }); // the preview goes on whatever the outcome
    }
    htmlPath = source.path;
    AppState.previewSourcePath = htmlPath;
  }
  const target = previewTarget(AppState.projectRoot, htmlPath);
  if (!target) {
    showToast("Open an HTML file or website folder first.", "error");
    return;
  }
  let info;
  try {
    info = await invokeCommand("start_web_preview", {
      rootDir: target.root,
      entryRel: target.entry,
      port: previewPortOf(AppState.settings.previewPort),
    });
  } catch (err) {
    showToast(`Preview failed: ${errorText(err)}`, "error");
    return;
  }
  setState({ previewUrl: info.url });
  const field = byId("preview-url");
  if (field) field.value = info.url;
  loadFrame(info.url);
  putPreviewTab(`Preview: ${baseName(target.entry)}`, info.url);
  act("showActiveDocument");
  navigate("workspace");
  setPreviewViewport(AppState.settings.previewViewport || FULL_WIDTH);
  setStatus("ready", `Preview: localhost:${info.port}`);
  showToast(`Previewing ${target.entry} on port ${info.port}`, "success");
}

/** Shows the preview pane for the active preview tab; loads the frame only when its address changed. */
function showPreviewPane() {
  byId("web-preview-pane")?.classList.remove("hidden");
  const address = AppState.previewUrl || previewTab()?.url || "";
  const field = byId("preview-url");
  if (field) field.value = address;
  // Coming back to the tab after a reload finds the frame on the reloaded address: the
  // page it shows stays.
  if (address !== "" && !frameShows(frame()?.dataset.loadedUrl, address)) loadFrame(address);
  setPreviewViewport(AppState.previewViewport || AppState.settings.previewViewport || FULL_WIDTH);
}

/** Loads the preview again past any cache; the address field keeps the plain address. */
function reloadWebPreview() {
  if (!AppState.previewUrl) return;
  loadFrame(reloadAddress(AppState.previewUrl, Date.now()));
}

/** After a save of `path`: reloads a running preview when the file is part of a page. */
function reloadAfterSave(path) {
  if (!AppState.previewUrl || !AppState.settings.autoReload) return;
  if (reloadsOnSave(fileExtension(path))) reloadWebPreview();
}

/** Stops the preview server and empties the frame (the tab itself goes with closeTab). */
async function stopWebPreview() {
  byId("web-preview-pane")?.classList.add("hidden");
  const el = frame();
  if (el) {
    delete el.dataset.loadedUrl;
    el.src = "about:blank";
  }
  setState({ previewUrl: null });
  setStatus("ready", "No active process");
  try {
    await invokeCommand("stop_web_preview");
  } catch {
    /* a failed stop is not reported */
  }
}

/** Sets the preview frame's width (a `data-vp` text) and marks its width button. */
function setPreviewViewport(width) {
  AppState.previewViewport = width;
  const el = frame();
  if (el) el.style.width = width;
  for (const button of document.querySelectorAll("#preview-viewports .seg-btn")) {
    button.classList.toggle("active", button.dataset.vp === width);
  }
}

function navigateFromAddressField(event) {
  if (event.key !== "Enter") return;
  event.preventDefault();
  const text = event.currentTarget.value.trim();
  if (!isLocalPreviewAddress(text)) return; // another host: the frame keeps its page
  setState({ previewUrl: text });
  loadFrame(text);
}

/** Preview pane controls. */
export function bindPreviewEvents() {
  byId("btn-preview-web")?.addEventListener("click", () => void startWebPreview());
  byId("btn-preview-reload")?.addEventListener("click", () => reloadWebPreview());
  byId("btn-preview-external")?.addEventListener("click", () => {
    if (AppState.previewUrl) void openInOs(AppState.previewUrl);
  });
  byId("btn-preview-close")?.addEventListener("click", () => void act("closeTab", PREVIEW_TAB_PATH));
  byId("preview-url")?.addEventListener("keydown", navigateFromAddressField);
  for (const button of document.querySelectorAll("#preview-viewports .seg-btn")) {
    button.addEventListener("click", () => setPreviewViewport(button.dataset.vp));
  }
}

provide({ setPreviewViewport, showPreviewPane, startWebPreview, stopWebPreview });
// Save As writes a new file, which the running page does not show yet.
onDocumentSaved(({ path, saveAs }) => {
  if (!saveAs) reloadAfterSave(path);
});
