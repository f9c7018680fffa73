// Explorer: the open project folder as a tree (a snapshot, read again only on refresh
// or after the explorer's own actions), the open dialogs, and creating, renaming and
// deleting entries, with the last 25 of those actions undoable one by one.
//
// Nothing unsaved is lost without a question: deleting a file whose tab has unsaved
// changes asks first, a rename carries its open tabs to the new path, and undoing a
// create or a delete asks before it removes or replaces content changed since.

import { AppState } from "../core/state.js";
import { invokeCommand, openNativeDialog } from "../core/bridge.js";
import { baseName, byId, errorText, joinPath } from "../core/helpers.js";
import { confirmDialog, promptDialog } from "../core/dialog.js";
import { icon } from "../core/icons.js";
import { showToast } from "../core/toast.js";
import { setState, subscribe } from "../core/store.js";
import { act, provide } from "../core/actions.js";
import { navigate } from "../core/navigation.js";
import { addRecentFolder } from "../core/recent-folders.js";
import { dirtyTabOf } from "../core/tabs.js";
import { holdFileWrites } from "../core/file-writes.js";
import { fileIconFor } from "../rules/file-icons.js";
import { updateCutTextsIn, watchCutTextsIn } from "../widgets/cut-text.js";

const FILE_UNDO_LIMIT = 25;
const UNDO_HINT = " (Ctrl+Alt+Z to undo)";

// ---- dialogs and opening a folder -----------------------------------------------

/** The folder picker; a chosen folder is opened. */
async function openFolderDialog() {
  const path = await openNativeDialog({ directory: true, title: "Open Project Folder", defaultPath: AppState.projectRoot ?? "" });
  if (path) await openFolder(path);
}

/** The file picker; a chosen file opens in a tab. */
async function openFileDialog() {
  const path = await openNativeDialog({ directory: false, title: "Open File", defaultPath: AppState.projectRoot ?? "" });
  if (path) await act("openDocument", path);
}

function showRootLabel(path) {
  const label = byId("explorer-root-label");
  if (!label) return;
  label.textContent = baseName(path);
  label.title = path;
}

/** Opens `path` as the project folder: its tree, the recent list, the Workspace and its run settings. */
export async function openFolder(path) {
  let tree;
  try {
    tree = await invokeCommand("read_project_tree", { path });
  } catch (err) {
    showToast(`Folder error: ${errorText(err)}`, "error");
    return;
  }
  AppState.expandedDirs.add(path);
  setState({ projectRoot: path, tree });
  showRootLabel(path);
  addRecentFolder(path);
  renderTree();
  navigate("workspace");
  await act("applyProjectConfig", path);
}

/** Reads the open folder's tree again and redraws it. */
async function refreshTree() {
  const root = AppState.projectRoot;
  if (!root) return;
  try {
    setState({ tree: await invokeCommand("read_project_tree", { path: root }) });
  } catch (err) {
    showToast(`Refresh error: ${errorText(err)}`, "error");
    return;
  }
  renderTree();
}

// ---- drawing the tree ------------------------------------------------------------

function emptyHint() {
  const hint = document.createElement("div");
  hint.className = "empty-hint";
  const text = document.createElement("p");
  text.textContent = "Open a file or folder to start coding.";
  const button = document.createElement("button");
  button.type = "button";
  button.className = "btn btn-secondary btn-sm";
  button.textContent = "Open Folder";
  button.addEventListener("click", () => void openFolderDialog());
  hint.append(text, button);
  return hint;
}

function actionButton(act, iconName, title) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "tree-action-btn";
  button.dataset.act = act;
  button.title = title;
  button.innerHTML = icon(iconName, 14);
  return button;
}

/** One row of the tree (and, for an expanded folder, the rows below it). */
function renderTreeRow(node, depth, out = []) {
  const expanded = node.is_dir && AppState.expandedDirs.has(node.path);
  const row = document.createElement("div");
  row.className = node.path === AppState.activeTabPath ? "tree-row active" : "tree-row";
  row.style.paddingLeft = `${8 + 13 * depth}px`;
  row.dataset.path = node.path;
  const chevron = document.createElement("span");
  chevron.className = "tree-chevron";
  if (node.is_dir) chevron.innerHTML = icon(expanded ? "chevronDown" : "chevronRight", 14);
  const ico = document.createElement("span");
  ico.className = "tree-ico";
  ico.innerHTML = fileIconFor(node.name, node.is_dir, expanded, 16);
  const label = document.createElement("span");
  label.className = "tree-label";
  label.textContent = node.name;
  const actions = document.createElement("span");
  actions.className = "tree-actions";
  if (node.is_dir) actions.append(actionButton("new-here", "plus", `New file in ${node.name}`));
  actions.append(actionButton("rename", "edit", "Rename"), actionButton("delete", "close", "Delete"));
  row.append(chevron, ico, label, actions);
  row.addEventListener("click", (event) => {
    const action = event.target instanceof Element ? event.target.closest("[data-act]")?.dataset.act : null;
    if (action) {
      event.stopPropagation();
      if (action === "new-here") void createEntryIn(node.path);
      else if (action === "rename") void renameEntry(node);
      else if (action === "delete") void deleteEntry(node);
      return;
    }
    if (node.is_dir) {
      if (AppState.expandedDirs.has(node.path)) AppState.expandedDirs.delete(node.path);
      else AppState.expandedDirs.add(node.path);
      renderTree();
    } else {
      void act("openDocument", node.path);
    }
  });
  out.push(row);
  if (expanded && Array.isArray(node.children)) {
    for (const child of node.children) renderTreeRow(child, depth + 1, out);
  }
  return out;
}

/** Redraws the tree from the snapshot (the hint when there is none). */
function renderTree() {
  const container = byId("file-tree");
  if (!container) return;
  const root = AppState.tree;
  if (!root || !Array.isArray(root.children)) {
    container.replaceChildren(emptyHint());
    return;
  }
  const rows = [];
  for (const child of root.children) renderTreeRow(child, 0, rows);
  container.replaceChildren(...rows);
  // A name its row cuts has its whole text as its tooltip.
  updateCutTextsIn(container, ".tree-label");
}


// ---- the undo stack --------------------------------------------------------------

function updateUndoFsButton() {
  const button = byId("btn-undo-fs");
  if (button) button.disabled = AppState.fileUndoStack.length === 0;
}

/** Remembers an action; the oldest goes once more than 25 are kept. */
function pushFileUndo(entry) {
  AppState.fileUndoStack.push(entry);
  while (AppState.fileUndoStack.length > FILE_UNDO_LIMIT) AppState.fileUndoStack.shift();
  updateUndoFsButton();
}

// ---- the actions -----------------------------------------------------------------

/** New file or folder: in the open folder, else (a file) an untitled document. */
async function newEntryAtRoot({ folder: isDir = false } = {}) {
  if (!AppState.projectRoot) {
    if (isDir) showToast("Open a project folder first to create a folder.", "error");
    else act("newUntitledDocument");
    return;
  }
  await createEntryIn(AppState.projectRoot, { folder: isDir });
}

/** Asks for a name and creates a file or folder in `folder`; a new file opens. */
async function createEntryIn(folder, { folder: isDir = false } = {}) {
  const answer = isDir
    ? await promptDialog("New folder name:", "", "New Folder")
    : await promptDialog("New file name (e.g. script.lua, note.txt):", "", "New File");
  if (!answer) return;
  const path = joinPath(folder, answer);
  try {
    await invokeCommand("create_fs_entry", { path, isDir });
  } catch (err) {
    showToast(`Create failed: ${errorText(err)}`, "error");
    return;
  }
  pushFileUndo({ type: "create", path, isDir });
  AppState.expandedDirs.add(folder);
  await refreshTree();
  if (!isDir) await act("openDocument", path);
  showToast(`Created ${answer}${UNDO_HINT}`, "success");
}

/** The folder a node sits in: its path without its name and the separators before it. */
function parentOfNode(node) {
  return node.path.slice(0, node.path.length - node.name.length).replace(/[/\\]+$/, "");
}

function moveExpandedDirs(from, to) {
  for (const dir of [...AppState.expandedDirs]) {
    if (dir === from || dir.startsWith(`${from}/`) || dir.startsWith(`${from}\\`)) {
      AppState.expandedDirs.delete(dir);
      AppState.expandedDirs.add(to + dir.slice(from.length));
    }
  }
}

/**
 * Renames `from` to `to` on disk and moves its open tabs along. The rename waits for a
 * save of the entry (or of a file below it) that is on its way, and the saves asked for
 * while it runs go to the new name, so the edits end in the renamed file.
 */
async function renameOnDisk(from, to) {
  const release = await holdFileWrites(from);
  let renamedTo = null;
  try {
    await invokeCommand("rename_fs_entry", { from, to });
    renamedTo = to;
    act("moveOpenTabs", from, to);
  } finally {
    release(renamedTo);
  }
}

/** Asks for a new name and renames the entry; its open tabs follow it. */
async function renameEntry(node) {
  const answer = await promptDialog("Rename to:", node.name, "Rename");
  if (!answer || answer === node.name) return;
  const from = node.path;
  const to = joinPath(parentOfNode(node), answer);
  try {
    await renameOnDisk(from, to);
  } catch (err) {
    showToast(`Rename failed: ${errorText(err)}`, "error");
    return;
  }
  pushFileUndo({ type: "rename", from, to });
  moveExpandedDirs(from, to);
  await refreshTree();
  showToast(`Renamed to ${answer}${UNDO_HINT}`, "success");
}

/** Deletes the entry after asking (a file with unsaved changes in its tab says so). */
async function deleteEntry(node) {
  const dirty = node.is_dir ? null : dirtyTabOf(node.path);
  const question = dirty
    ? `Delete "${node.name}"? Its tab has unsaved changes, which will be lost.`
    : `Delete "${node.name}"?`;
  if (!(await confirmDialog(question, "Delete"))) return;
  let kept = null;
  if (!node.is_dir) {
    try {
      kept = (await invokeCommand("read_file", { path: node.path }))?.content ?? null;
    } catch {
      kept = null;
    }
  }
  try {
    await invokeCommand("delete_fs_entry", { path: node.path });
  } catch (err) {
    showToast(`Delete failed: ${errorText(err)}`, "error");
    return;
  }
  if (typeof kept === "string") pushFileUndo({ type: "delete", path: node.path, content: kept });
  act("closeTabsOfPath", node.path);
  await refreshTree();
  showToast(typeof kept === "string" ? `Deleted ${node.name}${UNDO_HINT}` : `Deleted ${node.name}`, "success");
}

// ---- undoing ---------------------------------------------------------------------

/**
 * What is at `path` now: { exists: false }, { exists: true, text } for a text file,
 * { exists: true, text: null } for anything else (a folder, a picture, a binary file).
 */
async function entryNow(path) {
  try {
    const preview = await invokeCommand("read_file_preview", { path });
    return { exists: true, text: typeof preview?.content === "string" ? preview.content : null };
  } catch {
    // Not a file: maybe a folder, which only the tree can tell.
    try {
      const tree = await invokeCommand("read_project_tree", { path });
      return { exists: true, text: null, children: tree?.children?.length ?? 0 };
    } catch {
      return { exists: false };
    }
  }
}

/** Undoing a create removes the entry; content put into it since is removed only after asking. */
async function undoCreate(entry) {
  const now = await entryNow(entry.path);
  const changed = entry.isDir ? (now.children ?? 0) > 0 : now.text !== "" || dirtyTabOf(entry.path) !== null;
  if (now.exists && changed) {
    const what = entry.isDir ? "has content since it was created" : "has changed since it was created";
    if (!(await confirmDialog(`"${baseName(entry.path)}" ${what}. Delete it anyway?`, "Undo"))) return false;
  }
  await invokeCommand("delete_fs_entry", { path: entry.path });
  act("closeTabsOfPath", entry.path);
  showToast(`Undid create ${baseName(entry.path)}`, "success");
  return true;
}

/** Undoing a delete writes the kept text again; a file made there since is replaced only after asking. */
async function undoDelete(entry) {
  const now = await entryNow(entry.path);
  const replaces = now.exists && now.text !== entry.content;
  const dirty = dirtyTabOf(entry.path);
  if (replaces || dirty) {
    const question = `"${baseName(entry.path)}" has been created again since it was deleted. Replace it with the deleted text?`;
    if (!(await confirmDialog(question, "Undo"))) return false;
  }
  await invokeCommand("write_file", { path: entry.path, content: entry.content });
  showToast(`Restored ${baseName(entry.path)}`, "success");
  act("reloadOpenDocument", entry.path, entry.content);
  await act("openDocument", entry.path);
  return true;
}

/**
 * Undoes the newest remembered action. An undo the user declines (it would have removed
 * or replaced newer content) goes back onto the stack; a failed one is used up.
 */
async function undoFileAction() {
  const entry = AppState.fileUndoStack.pop();
  updateUndoFsButton();
  if (!entry) {
    showToast("Nothing to undo", "info");
    return;
  }
  let done = true;
  try {
    if (entry.type === "rename") {
      await renameOnDisk(entry.to, entry.from);
      moveExpandedDirs(entry.to, entry.from);
      showToast(`Undid rename → ${baseName(entry.from)}`, "success");
    } else if (entry.type === "delete") {
      done = await undoDelete(entry);
    } else if (entry.type === "create") {
      done = await undoCreate(entry);
    }
  } catch (err) {
    showToast(`Undo failed: ${errorText(err)}`, "error");
  }
  if (!done) {
    AppState.fileUndoStack.push(entry);
    updateUndoFsButton();
    return;
  }
  if (AppState.projectRoot) await refreshTree();
}

/** Explorer controls. */
export function bindExplorerEvents() {
  watchCutTextsIn(byId("file-tree"), ".tree-label");
  const on = (id, handler) => byId(id)?.addEventListener("click", handler);
  on("btn-undo-fs", () => void undoFileAction());
  on("btn-open-file", () => void openFileDialog());
  on("btn-open-folder", () => void openFolderDialog());
  on("btn-empty-open-folder", () => void openFolderDialog());
  on("btn-new-file", () => void newEntryAtRoot());
  on("btn-new-folder", () => void newEntryAtRoot({ folder: true }));
  on("btn-refresh-tree", () => void refreshTree());
  updateUndoFsButton();
}

provide({ openFileDialog, openFolder, openFolderDialog, refreshTree, undoFileAction });
subscribe("tabChosen", () => renderTree());
