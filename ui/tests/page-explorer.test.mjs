// The explorer in the real page over the fake shell and an in-memory file system:
// opening a folder, the tree, creating, renaming and deleting, and the undo stack, with
// the questions that keep unsaved or newer work from being lost.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { openHarness } from "./support/harness.mjs";
import {
  answerDialog, callsOf, clickRow, editorText, files, loadWorkbench, openProjectFolder, tabs, takeToasts, toast,
  typeInEditor,
} from "./support/workbench.mjs";

const P = "/home/u/proj";
const FS = {
  [`${P}/`]: null,
  [`${P}/src/`]: null,
  [`${P}/src/deep/`]: null,
  [`${P}/src/util.lua`]: "return {}\n",
  [`${P}/main.lua`]: "print('main')\n",
  [`${P}/Notes.txt`]: "notes\n",
  [`${P}/<b>.txt`]: "markup name\n",
  "/home/u/empty/": null,
};

let h;
before(async () => {
  h = await openHarness();
});
after(async () => {
  await h?.close();
});

const load = (config = {}, storage = {}) => loadWorkbench(h, { fs: FS, openPath: P, ...config }, storage);
const openProject = () => openProjectFolder(h.browser, P, "main.lua");

const rows = () =>
  h.browser.evaluate(() =>
    [...document.querySelectorAll("#file-tree .tree-row")].map((r) => [
      r.style.paddingLeft,
      r.querySelector(".tree-chevron svg") ? "dir" : "file",
      r.querySelector(".tree-label").textContent,
      [...r.querySelectorAll("[data-act]")].map((b) => `${b.dataset.act}:${b.title}`).join(" "),
    ]),
  );

const undoDisabled = () => h.browser.evaluate(() => document.getElementById("btn-undo-fs").disabled);

test("opening a folder reads its tree, labels the root, remembers it and shows the rows as they come", async () => {
  await load({}, { "mirelo.recentFolders": JSON.stringify(["/old/one", P]) });
  await openProject();
  assert.deepEqual((await callsOf(h.browser, "read_project_tree"))[0], { name: "read_project_tree", keys: ["path"], args: { path: P } });
  assert.deepEqual(
    await h.browser.evaluate(() => [document.getElementById("explorer-root-label").textContent, document.getElementById("explorer-root-label").title]),
    ["proj", P],
  );
  assert.deepEqual(JSON.parse(await h.browser.evaluate(() => localStorage.getItem("mirelo.recentFolders"))), [P, "/old/one"]);
  assert.deepEqual(await rows(), [
    ["8px", "dir", "src", "new-here:New file in src rename:Rename delete:Delete"],
    ["8px", "file", "<b>.txt", "rename:Rename delete:Delete"],
    ["8px", "file", "main.lua", "rename:Rename delete:Delete"],
    ["8px", "file", "Notes.txt", "rename:Rename delete:Delete"],
  ]);
  // A folder opens and closes with a click; its children come one level deeper.
  await clickRow(h.browser, `${P}/src`);
  assert.deepEqual((await rows()).slice(0, 3).map((r) => [r[0], r[2]]), [["8px", "src"], ["21px", "deep"], ["21px", "util.lua"]]);
  await clickRow(h.browser, `${P}/src`);
  assert.equal((await rows()).length, 4);
  assert.equal(await h.browser.evaluate(() => document.getElementById("view-workspace").classList.contains("active")), true);
});

test("an empty folder shows no rows and no hint; a folder that cannot be read says so and changes nothing", async () => {
  await load({ openPath: "/home/u/empty" });
  await h.browser.click("#btn-open-folder");
  await h.browser.waitFor(() => document.getElementById("explorer-root-label").textContent === "empty");
  assert.equal(await h.browser.evaluate(() => document.getElementById("file-tree").children.length), 0);

  await load({ openPath: "/nowhere" });
  await h.browser.click("#btn-open-folder");
  assert.equal(await toast(h.browser, "Folder error: Not found: Directory does not exist: /nowhere"), "error");
  assert.equal(await h.browser.evaluate(() => document.querySelector("#file-tree .empty-hint p").textContent), "Open a file or folder to start coding.");
});

test("create: the prompt, the command, the new file opened, the toast with its undo hint; a taken name fails", async () => {
  await load();
  await openProject();
  await h.browser.click("#btn-new-file");
  assert.deepEqual(await answerDialog(h.browser, "lib/new.lua"), { title: "New File", message: "New file name (e.g. script.lua, note.txt):" });
  assert.equal(await toast(h.browser, "Created lib/new.lua (Ctrl+Alt+Z to undo)"), "success");
  assert.deepEqual((await callsOf(h.browser, "create_fs_entry"))[0], {
    name: "create_fs_entry", keys: ["path", "isDir"], args: { path: `${P}/lib/new.lua`, isDir: false },
  });
  await h.browser.waitFor(() => document.querySelector("#tabs-bar .tab-item.active .tab-name")?.textContent === "new.lua");
  assert.equal(await undoDisabled(), false);
  // A folder row's own action creates inside it.
  await clickRow(h.browser, `${P}/src`, "new-here");
  await answerDialog(h.browser, "main.lua");
  await toast(h.browser, "Created main.lua (Ctrl+Alt+Z to undo)");
  assert.equal((await files(h.browser))[`${P}/src/main.lua`], "");
  // The same name again fails and leaves the stack as it was.
  await h.browser.click("#btn-new-file");
  await answerDialog(h.browser, "main.lua");
  assert.equal(await toast(h.browser, `Create failed: Invalid path: Already exists: ${P}/main.lua`), "error");
  // Blanks only: nothing happens.
  await h.browser.click("#btn-new-folder");
  assert.deepEqual(await answerDialog(h.browser, "   "), { title: "New Folder", message: "New folder name:" });
  assert.equal((await callsOf(h.browser, "create_fs_entry")).length, 3);
  // Undo: the newest create goes (the folder row's file), then the first.
  await h.browser.pressChord(["\uE009", "\uE00A", "z"]); // Ctrl+Alt+Z
  await toast(h.browser, "Undid create main.lua");
  assert.equal((await files(h.browser))[`${P}/src/main.lua`], undefined);
  await h.browser.click("#btn-undo-fs");
  await toast(h.browser, "Undid create new.lua");
  assert.equal((await tabs(h.browser)).length, 0, "the created file's tab closes with it");
  assert.deepEqual(
    (await callsOf(h.browser, "delete_fs_entry")).map((c) => [c.keys, c.args]),
    [[["path"], { path: `${P}/src/main.lua` }], [["path"], { path: `${P}/lib/new.lua` }]],
  );
  assert.equal(await undoDisabled(), true);
  await h.browser.pressChord(["\uE009", "\uE00A", "z"]);
  assert.equal(await toast(h.browser, "Nothing to undo"), "info");
});

test("rename carries the open tab, unsaved changes and all, to the new path; undoing brings it back", async () => {
  await load();
  await openProject();
  await clickRow(h.browser, `${P}/main.lua`);
  await h.browser.waitFor(() => document.querySelector("#tabs-bar .tab-item.active"));
  await typeInEditor(h.browser, "-- edited\n");
  await clickRow(h.browser, `${P}/main.lua`, "rename");
  assert.deepEqual(await answerDialog(h.browser, "app.lua"), { title: "Rename", message: "Rename to:" });
  assert.equal(await toast(h.browser, "Renamed to app.lua (Ctrl+Alt+Z to undo)"), "success");
  assert.deepEqual((await callsOf(h.browser, "rename_fs_entry"))[0], {
    name: "rename_fs_entry", keys: ["from", "to"], args: { from: `${P}/main.lua`, to: `${P}/app.lua` },
  });
  assert.deepEqual((await tabs(h.browser)).map((t) => [t.name, t.active, t.dirty, t.title]), [["app.lua", true, "●", `${P}/app.lua`]]);
  await h.browser.click("#btn-save");
  await toast(h.browser, "Saved app.lua");
  const after = await files(h.browser);
  assert.equal(after[`${P}/app.lua`], "-- edited\nprint('main')\n");
  assert.equal(after[`${P}/main.lua`], undefined, "the old file is not written again");
  // The same name, or blanks, do nothing.
  await clickRow(h.browser, `${P}/app.lua`, "rename");
  await answerDialog(h.browser, "app.lua");
  assert.equal((await callsOf(h.browser, "rename_fs_entry")).length, 1);
  // Undo renames back, and the tab follows.
  await h.browser.click("#btn-undo-fs");
  assert.equal(await toast(h.browser, "Undid rename → main.lua"), "success");
  assert.deepEqual((await tabs(h.browser)).map((t) => [t.name, t.title]), [["main.lua", `${P}/main.lua`]]);
  // A renamed folder moves the tabs below it.
  await clickRow(h.browser, `${P}/src`);
  await clickRow(h.browser, `${P}/src/util.lua`);
  await h.browser.waitFor(() => document.querySelectorAll("#tabs-bar .tab-item").length === 2);
  await clickRow(h.browser, `${P}/src`, "rename");
  await answerDialog(h.browser, "lib");
  await toast(h.browser, "Renamed to lib (Ctrl+Alt+Z to undo)");
  assert.deepEqual((await tabs(h.browser)).map((t) => t.title), [`${P}/main.lua`, `${P}/lib/util.lua`]);
  // Renaming onto a taken name fails; so does undoing a rename whose old name was taken since.
  await clickRow(h.browser, `${P}/lib`, "rename");
  await answerDialog(h.browser, "main.lua");
  assert.equal(await toast(h.browser, `Rename failed: Invalid path: Destination already exists: ${P}/main.lua`), "error");
  await h.browser.evaluate((p) => window.__probe.fs.dirs.add(`${p}/src`), P);
  await h.browser.click("#btn-undo-fs");
  assert.equal(await toast(h.browser, `Undo failed: Invalid path: Destination already exists: ${P}/src`), "error");
});

test("a file renamed to another kind is marked up by that kind's grammar once it has loaded", async () => {
  await load();
  await openProject();
  await clickRow(h.browser, `${P}/Notes.txt`);
  await h.browser.waitFor(() => document.querySelector("#tabs-bar .tab-item.active .tab-name")?.textContent === "Notes.txt");
  await typeInEditor(h.browser, "local s = 'x'\n");
  const marked = () => h.browser.evaluate(() =>
    [...document.querySelectorAll("#editor-host .cm-line span")].some((el) => el.textContent === "'x'"));
  assert.equal(await marked(), false, "plain text has no marks");
  await clickRow(h.browser, `${P}/Notes.txt`, "rename");
  await answerDialog(h.browser, "notes.lua");
  await toast(h.browser, "Renamed to notes.lua (Ctrl+Alt+Z to undo)");
  await h.browser.waitFor(() =>
    [...document.querySelectorAll("#editor-host .cm-line span")].some((el) => el.textContent === "'x'"));
  assert.equal(await editorText(h.browser), "local s = 'x'\nnotes\n", "the text and its unsaved change stay");
});

test("a renamed file takes the run language of its new name, in the run, the language field and the status bar", async () => {
  const languages = [
    { id: "lua", name: "Lua", version: "5.4", installed: true, installed_version: "5.4.6" },
    { id: "python", name: "Python", version: "3.12", installed: true, installed_version: null },
  ];
  // file, new name, language before, language after
  const cases = [
    ["main.lua", "main.py", "lua", "python"],
    ["Notes.txt", "notes.py", "lua", "python"],
    ["src/util.lua", "util.lua.py", "lua", "python"],
  ];
  for (const [file, name, before, renamed] of cases) {
    await load({ replies: { list_languages: { ok: languages }, start_run: [{ ok: "run-1" }] } });
    await openProject();
    await h.browser.waitFor(() => document.getElementById("cfg-language").options.length === 2);
    if (file.includes("/")) await clickRow(h.browser, `${P}/${file.slice(0, file.indexOf("/"))}`);
    await clickRow(h.browser, `${P}/${file}`);
    await h.browser.waitFor(() => document.querySelector("#tabs-bar .tab-item.active"));
    const shown = () => h.browser.evaluate(() => [document.getElementById("cfg-language").value, document.getElementById("status-runtime").textContent]);
    const statusOf = { lua: "Lua v5.4.6", python: "Python v3.12" };
    assert.deepEqual(await shown(), [before, statusOf[before]], file);
    await clickRow(h.browser, `${P}/${file}`, "rename");
    await answerDialog(h.browser, name);
    await toast(h.browser, `Renamed to ${name} (Ctrl+Alt+Z to undo)`);
    assert.deepEqual((await callsOf(h.browser, "detect_language")).at(-1).args, { extension: "py" }, file);
    await h.browser.waitFor((want) => document.getElementById("cfg-language").value === want, { args: [renamed] });
    assert.deepEqual(await shown(), [renamed, statusOf[renamed]], file);
    await h.browser.click("#btn-run");
    await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "start_run"));
    const [run] = await callsOf(h.browser, "start_run");
    const renamedPath = `${P}/${file.includes("/") ? `${file.slice(0, file.lastIndexOf("/"))}/` : ""}${name}`;
    assert.deepEqual([run.args.request.language_id, run.args.request.file_path], [renamed, renamedPath], file);
  }
  // Undoing the rename gives the old name's language back.
  await h.browser.evaluate(() => window.__probe.emit("runner:event", { kind: "finished", run_id: "run-1", exit_code: 0, duration_ms: 1, cancelled: false, reason: null }));
  await h.browser.click("#btn-undo-fs");
  await toast(h.browser, "Undid rename → util.lua");
  await h.browser.waitFor(() => document.getElementById("cfg-language").value === "lua");
  assert.equal(await h.browser.evaluate(() => document.getElementById("status-runtime").textContent), "Lua v5.4.6");
});

test("delete asks, keeps the text for undo, closes the file's tab; undo writes the text again and opens it", async () => {
  await load();
  await openProject();
  await clickRow(h.browser, `${P}/Notes.txt`);
  await h.browser.waitFor(() => document.querySelector("#tabs-bar .tab-item.active"));
  await clickRow(h.browser, `${P}/Notes.txt`, "delete");
  assert.deepEqual(await answerDialog(h.browser, false), { title: "Delete", message: 'Delete "Notes.txt"?' });
  assert.equal((await callsOf(h.browser, "delete_fs_entry")).length, 0);
  await clickRow(h.browser, `${P}/Notes.txt`, "delete");
  await answerDialog(h.browser, true);
  assert.equal(await toast(h.browser, "Deleted Notes.txt (Ctrl+Alt+Z to undo)"), "success");
  assert.deepEqual((await callsOf(h.browser, "read_file"))[0], { name: "read_file", keys: ["path"], args: { path: `${P}/Notes.txt` } });
  assert.deepEqual((await callsOf(h.browser, "delete_fs_entry"))[0].keys, ["path"]);
  assert.equal((await tabs(h.browser)).length, 0);
  await h.browser.click("#btn-undo-fs");
  assert.equal(await toast(h.browser, "Restored Notes.txt"), "success");
  assert.deepEqual((await callsOf(h.browser, "write_file")).at(-1), {
    name: "write_file", keys: ["path", "content"], args: { path: `${P}/Notes.txt`, content: "notes\n" },
  });
  await h.browser.waitFor(() => document.querySelector("#tabs-bar .tab-item.active .tab-name")?.textContent === "Notes.txt");
  assert.equal(await editorText(h.browser), "notes\n");

  // A folder leaves no undo entry, and its toast no hint.
  await clickRow(h.browser, `${P}/src`, "delete");
  await answerDialog(h.browser, true);
  assert.equal(await toast(h.browser, "Deleted src"), "success");
  assert.equal(await undoDisabled(), true);
});

test("deleting a file whose tab has unsaved changes says so first", async () => {
  await load();
  await openProject();
  await clickRow(h.browser, `${P}/main.lua`);
  await h.browser.waitFor(() => document.querySelector("#tabs-bar .tab-item.active"));
  await typeInEditor(h.browser, "x");
  await clickRow(h.browser, `${P}/main.lua`, "delete");
  assert.deepEqual(await answerDialog(h.browser, false), {
    title: "Delete",
    message: 'Delete "main.lua"? Its tab has unsaved changes, which will be lost.',
  });
  assert.deepEqual((await tabs(h.browser)).map((t) => t.dirty), ["●"]);
  assert.equal((await files(h.browser))[`${P}/main.lua`], "print('main')\n");
});

test("undoing a create or a delete asks before removing or replacing newer content", async () => {
  await load();
  await openProject();
  // A created file that was written to since.
  await h.browser.click("#btn-new-file");
  await answerDialog(h.browser, "fresh.lua");
  await toast(h.browser, "Created fresh.lua (Ctrl+Alt+Z to undo)");
  await h.browser.evaluate((p) => window.__probe.fs.files.set(`${p}/fresh.lua`, "work\n"), P);
  await h.browser.click("#btn-undo-fs");
  assert.deepEqual(await answerDialog(h.browser, false), { title: "Undo", message: '"fresh.lua" has changed since it was created. Delete it anyway?' });
  assert.equal((await files(h.browser))[`${P}/fresh.lua`], "work\n");
  assert.equal(await undoDisabled(), false, "a declined undo stays on the stack");
  await h.browser.click("#btn-undo-fs");
  await answerDialog(h.browser, true);
  await toast(h.browser, "Undid create fresh.lua");
  assert.equal((await files(h.browser))[`${P}/fresh.lua`], undefined);

  // A created folder with something put in it since.
  await h.browser.click("#btn-new-folder");
  await answerDialog(h.browser, "box");
  await toast(h.browser, "Created box (Ctrl+Alt+Z to undo)");
  await h.browser.evaluate((p) => window.__probe.fs.files.set(`${p}/box/kept.txt`, "kept\n"), P);
  await h.browser.click("#btn-undo-fs");
  assert.equal((await answerDialog(h.browser, false)).message, '"box" has content since it was created. Delete it anyway?');
  assert.equal((await files(h.browser))[`${P}/box/kept.txt`], "kept\n");

  // A deleted file made again since with other text.
  await load({ fs: { [`${P}/`]: null, [`${P}/a.txt`]: "old\n" } });
  await h.browser.click("#btn-open-folder");
  await clickRow(h.browser, `${P}/a.txt`, "delete");
  await answerDialog(h.browser, true);
  await toast(h.browser, "Deleted a.txt (Ctrl+Alt+Z to undo)");
  await h.browser.evaluate((p) => window.__probe.fs.files.set(`${p}/a.txt`, "new\n"), P);
  await h.browser.click("#btn-undo-fs");
  assert.deepEqual(await answerDialog(h.browser, false), {
    title: "Undo",
    message: '"a.txt" has been created again since it was deleted. Replace it with the deleted text?',
  });
  assert.equal((await files(h.browser))[`${P}/a.txt`], "new\n");
  await h.browser.click("#btn-undo-fs");
  await answerDialog(h.browser, true);
  await toast(h.browser, "Restored a.txt");
  assert.equal((await files(h.browser))[`${P}/a.txt`], "old\n");
});

test("the stack keeps the newest 25 actions: after 26 the 26th undo says there is nothing to undo", async () => {
  await load();
  await openProject();
  for (let i = 1; i <= 26; i += 1) {
    await h.browser.click("#btn-new-folder");
    await answerDialog(h.browser, `d${i}`);
    await toast(h.browser, `Created d${i} (Ctrl+Alt+Z to undo)`);
  }
  await takeToasts(h.browser);
  for (let i = 26; i >= 2; i -= 1) {
    await h.browser.click("#btn-undo-fs");
    await toast(h.browser, `Undid create d${i}`);
  }
  assert.equal(await undoDisabled(), true);
  await h.browser.pressChord(["\uE009", "\uE00A", "z"]);
  await toast(h.browser, "Nothing to undo");
  assert.equal(await h.browser.evaluate((p) => window.__probe.fs.dirs.has(`${p}/d1`), P), true, "the oldest stays");
});

test("without a folder: New File makes an untitled document, New Folder is refused, Refresh does nothing", async () => {
  await load();
  await h.browser.click("#btn-new-folder");
  assert.equal(await toast(h.browser, "Open a project folder first to create a folder."), "error");
  await h.browser.click("#btn-new-file");
  assert.deepEqual((await tabs(h.browser)).map((t) => t.name), ["untitled-1.txt"]);
  await h.browser.click("#btn-refresh-tree");
  assert.equal((await callsOf(h.browser, "read_project_tree")).length, 0);
});

test("a failed refresh keeps the old rows and says why", async () => {
  await load();
  await openProject();
  await h.browser.evaluate((p) => window.__probe.fs.dirs.delete(p), P);
  await h.browser.click("#btn-refresh-tree");
  assert.equal(await toast(h.browser, `Refresh error: Not found: Directory does not exist: ${P}`), "error");
  assert.equal((await rows()).length, 4);
});
