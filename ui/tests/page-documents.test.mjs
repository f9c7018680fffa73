// Editor tabs and documents in the real page over the fake shell and an in-memory file
// system: untitled documents, opening, closing, dirty marks, Save, Save As, auto-save,
// the viewers and the question before the window closes over unsaved work.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { openHarness } from "./support/harness.mjs";
import {
  answerDialog, callsOf, clickRow, dialogShown, editorText, files, loadWorkbench, openProjectFolder, replaceEditorText,
  tabs, toast, typeInEditor,
} from "./support/workbench.mjs";

const PROJECT = "/work/proj";
const FS = {
  [`${PROJECT}/`]: null,
  [`${PROJECT}/a.lua`]: "print(1)\n",
  [`${PROJECT}/b.py`]: "print(2)\n",
  [`${PROJECT}/c.txt`]: "line one\r\nline two\r\n",
};

let h;
before(async () => {
  h = await openHarness();
});
after(async () => {
  await h?.close();
});

const load = (config = {}, settings = null) =>
  loadWorkbench(h, { fs: FS, openPath: PROJECT, ...config }, settings ? { "mirelo.settings.v1": JSON.stringify(settings) } : {});
const openProject = () => openProjectFolder(h.browser, PROJECT, "a.lua");

async function openFile(name) {
  await clickRow(h.browser, `${PROJECT}/${name}`);
  await h.browser.waitFor((n) => document.querySelector("#tabs-bar .tab-item.active .tab-name")?.textContent === n, { args: [name] });
}

const layers = () =>
  h.browser.evaluate(() =>
    ["editor-placeholder", "image-viewer", "binary-viewer"].filter((id) => !document.getElementById(id).classList.contains("hidden")),
  );
const status = () =>
  h.browser.evaluate(() => ["status-eol", "status-encoding", "status-cursor", "status-state"].map((id) => document.getElementById(id).textContent));

test("with no tab only the new-document button shows, over the placeholder, LF and UTF-8", async () => {
  await load();
  const bar = await h.browser.evaluate(() => [...document.getElementById("tabs-bar").children].map((el) => [el.className, el.title]));
  assert.deepEqual(bar, [["tab-add-btn", "New File (Ctrl+N)"]]);
  assert.deepEqual(await layers(), ["editor-placeholder"]);
  assert.deepEqual((await status()).slice(0, 2), ["LF", "UTF-8"]);
  assert.deepEqual(await h.browser.evaluate(() => [document.getElementById("btn-undo").disabled, document.getElementById("btn-redo").disabled]), [true, true]);
});

test("untitled documents are numbered once each; closing activates the left neighbour, or the right one for the first", async () => {
  await load();
  for (let i = 0; i < 3; i += 1) await h.browser.click(".tab-add-btn");
  assert.deepEqual((await tabs(h.browser)).map((t) => [t.name, t.active, t.dirty, t.title]), [
    ["untitled-1.txt", false, null, "Unsaved new file (Ctrl+S to save)"],
    ["untitled-2.txt", false, null, "Unsaved new file (Ctrl+S to save)"],
    ["untitled-3.txt", true, null, "Unsaved new file (Ctrl+S to save)"],
  ]);
  assert.deepEqual(await layers(), []);
  // Closing the active middle tab activates its left neighbour.
  await h.browser.click("#tabs-bar .tab-item:nth-child(2)");
  await h.browser.click("#tabs-bar .tab-item:nth-child(2) .tab-close");
  assert.deepEqual((await tabs(h.browser)).map((t) => [t.name, t.active]), [["untitled-1.txt", true], ["untitled-3.txt", false]]);
  // Closing the active first tab activates the one that was to its right.
  await h.browser.click("#tabs-bar .tab-item:nth-child(1) .tab-close");
  assert.deepEqual((await tabs(h.browser)).map((t) => [t.name, t.active]), [["untitled-3.txt", true]]);
  // Ctrl+N: the number is never reused.
  await h.browser.pressChord(["\uE009", "n"]);
  assert.deepEqual((await tabs(h.browser)).map((t) => t.name), ["untitled-3.txt", "untitled-4.txt"]);
  // A starter with text is dirty from the start, with its language's extension.
  await h.browser.evaluate(() => document.querySelector('#home-starter-grid [data-starter="lua"]').click());
  const last = (await tabs(h.browser)).at(-1);
  assert.deepEqual([last.name, last.active, last.dirty], ["untitled-5.lua", true, "●"]);
  assert.equal(await editorText(h.browser), '-- Hello Lua\nprint("Hello from Quenlow!")\n');
  assert.equal(await h.browser.evaluate(() => document.querySelector("#tabs-bar .tab-dirty").title), "Unsaved changes");
});

test("a file opens once, with its preview and language; editing marks it and undoing back clears the mark", async () => {
  await load();
  await openProject();
  await openFile("a.lua");
  assert.deepEqual(await callsOf(h.browser, "read_file_preview"), [{ name: "read_file_preview", keys: ["path"], args: { path: `${PROJECT}/a.lua` } }]);
  assert.deepEqual(await callsOf(h.browser, "detect_language"), [{ name: "detect_language", keys: ["extension"], args: { extension: "lua" } }]);
  assert.equal(await editorText(h.browser), "print(1)\n");
  assert.equal(await h.browser.evaluate(() => document.querySelector('#file-tree .tree-row.active')?.dataset.path), `${PROJECT}/a.lua`);
  await openFile("b.py");
  await openFile("a.lua");
  assert.equal((await callsOf(h.browser, "read_file_preview")).length, 2, "an open path is not read again");
  assert.deepEqual((await tabs(h.browser)).map((t) => [t.name, t.active, t.title]), [
    ["a.lua", true, `${PROJECT}/a.lua`],
    ["b.py", false, `${PROJECT}/b.py`],
  ]);

  await typeInEditor(h.browser, "-- x");
  assert.equal((await tabs(h.browser))[0].dirty, "●");
  assert.equal(await h.browser.evaluate(() => document.getElementById("btn-undo").disabled), false);
  await h.browser.click("#btn-undo");
  await h.browser.waitFor(() => !document.querySelector("#tabs-bar .tab-dirty"));
  assert.equal(await editorText(h.browser), "print(1)\n");
  assert.equal(await h.browser.evaluate(() => document.getElementById("btn-redo").disabled), false);

  // A CRLF file shows CRLF; once edited it is written with LF, and the bar still says CRLF.
  await openFile("c.txt");
  assert.deepEqual((await status()).slice(0, 2), ["CRLF", "UTF-8"]);
  await typeInEditor(h.browser, "0 ");
  await h.browser.click("#btn-save");
  await toast(h.browser, "Saved c.txt");
  assert.equal((await files(h.browser))[`${PROJECT}/c.txt`], "0 line one\nline two\n");
  assert.equal((await status())[0], "CRLF");
  // Each tab keeps its own text and history when switched.
  await h.browser.click("#tabs-bar .tab-item:nth-child(1)");
  assert.equal(await editorText(h.browser), "print(1)\n");
  assert.equal(await h.browser.evaluate(() => document.getElementById("btn-redo").disabled), false);
});

test("closing a dirty tab asks; declining keeps it", async () => {
  await load();
  await openProject();
  await openFile("a.lua");
  await typeInEditor(h.browser, "x");
  await h.browser.click("#tabs-bar .tab-item .tab-close");
  assert.deepEqual(await answerDialog(h.browser, false), { title: "Unsaved changes", message: "Discard unsaved changes in a.lua?" });
  assert.equal((await tabs(h.browser)).length, 1);
  await h.browser.click("#tabs-bar .tab-item .tab-close");
  await answerDialog(h.browser, true);
  await h.browser.waitFor(() => document.querySelectorAll("#tabs-bar .tab-item").length === 0);
  assert.deepEqual(await layers(), ["editor-placeholder"]);
});

test("Save writes the text with trailing blanks trimmed and a final newline; one undo brings the blanks back", async () => {
  await load({}, { trimWhitespace: true, finalNewline: true });
  await openProject();
  await openFile("a.lua");
  await replaceEditorText(h.browser, "local x = 1   \nprint(x)\t");
  await h.browser.click("#btn-save");
  assert.equal(await toast(h.browser, "Saved a.lua"), "success");
  const writes = await callsOf(h.browser, "write_file");
  assert.deepEqual(writes.at(-1), { name: "write_file", keys: ["path", "content"], args: { path: `${PROJECT}/a.lua`, content: "local x = 1\nprint(x)\n" } });
  assert.equal(await editorText(h.browser), "local x = 1\nprint(x)\n");
  assert.equal((await status())[3], "Saved a.lua");
  assert.equal((await tabs(h.browser))[0].dirty, null);
  await h.browser.click("#btn-undo");
  await h.browser.waitFor(() => document.querySelector("#tabs-bar .tab-dirty"));
  assert.equal(await editorText(h.browser), "local x = 1   \nprint(x)\t");
});

test("a failed save keeps the tab dirty and says why", async () => {
  await load({ replies: { write_file: { err: "I/O error: No space left on device" } } });
  await openProject();
  await openFile("a.lua");
  await typeInEditor(h.browser, "x");
  await h.browser.pressChord(["\uE009", "s"]); // Ctrl+S in the editor
  assert.equal(await toast(h.browser, "Save failed: I/O error: No space left on device"), "error");
  assert.equal((await tabs(h.browser))[0].dirty, "●");
});

test("Save on an untitled document asks where (Save As); the tab becomes the chosen file", async () => {
  await load({ savePath: `${PROJECT}/new.lua` });
  await openProject();
  await h.browser.click(".tab-add-btn");
  await typeInEditor(h.browser, "print('hi')");
  await h.browser.click("#btn-save");
  assert.equal(await toast(h.browser, "Saved as new.lua"), "success");
  const saveDialog = await h.browser.evaluate(() => window.__probe.windowCalls.filter((c) => c.startsWith("save ")));
  assert.deepEqual(saveDialog, [`save ${JSON.stringify({ defaultPath: `${PROJECT}/untitled-1.txt`, title: "Save As" })}`]);
  assert.equal((await files(h.browser))[`${PROJECT}/new.lua`], "print('hi')");
  assert.deepEqual((await tabs(h.browser)).map((t) => [t.name, t.active, t.dirty, t.title]), [["new.lua", true, null, `${PROJECT}/new.lua`]]);
  // The tree was read again and shows the new file.
  await h.browser.waitFor((p) => document.querySelector(`#file-tree .tree-row[data-path="${p}/new.lua"]`), { args: [PROJECT] });
  // The editor keeps its state under the new name: the typing can still be undone.
  assert.equal(await h.browser.evaluate(() => document.getElementById("btn-undo").disabled), false);
  await h.browser.click("#btn-undo");
  assert.equal(await editorText(h.browser), "");
  assert.equal((await tabs(h.browser))[0].dirty, "●");
});

test("Save As cancelled writes nothing and the document stays untitled", async () => {
  await load({ savePath: null });
  await h.browser.click(".tab-add-btn");
  await h.browser.click("#btn-save-as");
  await h.browser.waitFor(() => window.__probe.windowCalls.some((c) => c.startsWith("save ")));
  assert.equal((await callsOf(h.browser, "write_file")).length, 0);
  assert.equal((await tabs(h.browser))[0].name, "untitled-1.txt");
});

test("auto-save: each edit restarts the one timer; when it fires the active dirty document is saved silently", async () => {
  await load({}, { autoSaveDelay: 7 });
  await openProject();
  await openFile("a.lua");
  // A fake clock for the auto-save timer: 7-second timeouts are held until released.
  await h.browser.execute(`
    const realSet = window.setTimeout.bind(window), realClear = window.clearTimeout.bind(window);
    window.__held = new Map(); let next = 1e6;
    window.setTimeout = (fn, ms, ...rest) => {
      if (ms !== 7000) return realSet(fn, ms, ...rest);
      const id = next++; window.__held.set(id, fn); return id;
    };
    window.clearTimeout = (id) => { if (!window.__held.delete(id)) realClear(id); };
  `);
  await typeInEditor(h.browser, "a");
  await typeInEditor(h.browser, "b");
  assert.equal(await h.browser.evaluate(() => window.__held.size), 1, "the second edit replaced the first timer");
  assert.equal((await callsOf(h.browser, "write_file")).length, 0);
  await h.browser.evaluate(() => {
    for (const fn of window.__held.values()) fn();
    window.__held.clear();
  });
  await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "write_file"));
  assert.equal((await files(h.browser))[`${PROJECT}/a.lua`], "abprint(1)\n");
  await h.browser.waitFor(() => document.getElementById("status-state").textContent === "Saved a.lua");
  assert.deepEqual(await h.browser.evaluate(() => window.__toasts.filter(([, t]) => t.startsWith("Saved"))), [], "silent: no toast");
  // An edit and then a save by hand: the timer firing afterwards finds the document clean
  // and writes nothing.
  await typeInEditor(h.browser, "c");
  assert.equal(await h.browser.evaluate(() => window.__held.size), 1);
  await h.browser.click("#btn-save");
  await toast(h.browser, "Saved a.lua");
  assert.equal((await callsOf(h.browser, "write_file")).length, 2);
  await h.browser.evaluate(() => {
    for (const fn of window.__held.values()) fn();
    window.__held.clear();
  });
  await new Promise((r) => setTimeout(r, 300));
  assert.equal((await callsOf(h.browser, "write_file")).length, 2);
});

test("pictures and binary files open in their viewers; zoom stays within 0.25 and 5", async () => {
  const png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
  await load({
    replies: {
      read_file_preview: { ok: { kind: "image", path: "/pics/dot.png", mime: "image/png", size_bytes: 70, content: null, base64_data: png, line_ending: null, encoding: null } },
    },
    openPath: "/pics/dot.png",
  });
  await h.browser.click("#btn-open-file");
  await h.browser.waitFor(() => document.getElementById("image-meta").textContent.includes("px"));
  assert.deepEqual(await layers(), ["image-viewer"]);
  assert.equal(await h.browser.evaluate(() => document.getElementById("image-meta").textContent), "dot.png · 1×1 px · 70 B");
  assert.equal(await h.browser.evaluate(() => document.getElementById("status-runtime").textContent), "Image (PNG)");
  assert.equal(await h.browser.evaluate(() => document.getElementById("btn-svg-toggle-code").classList.contains("hidden")), true);
  for (let i = 0; i < 17; i += 1) await h.browser.evaluate(() => document.getElementById("btn-img-zoom-in").click());
  assert.equal(await h.browser.evaluate(() => document.getElementById("image-preview-el").style.transform), "scale(5)");
  for (let i = 0; i < 30; i += 1) await h.browser.evaluate(() => document.getElementById("btn-img-zoom-out").click());
  assert.equal(await h.browser.evaluate(() => document.getElementById("image-preview-el").style.transform), "scale(0.25)");
  // Save does nothing for a picture.
  await h.browser.click("#btn-save");
  assert.equal((await callsOf(h.browser, "write_file")).length, 0);

  // Another tab and back: zoom starts again at 1.
  await h.browser.click(".tab-add-btn");
  await h.browser.click("#tabs-bar .tab-item:nth-child(1)");
  assert.equal(await h.browser.evaluate(() => document.getElementById("image-preview-el").style.transform), "");

  await load({
    replies: {
      read_file_preview: { ok: { kind: "binary", path: "/bin/blob.dat", mime: "application/octet-stream", size_bytes: 2048, content: null, base64_data: null, line_ending: null, encoding: null } },
      reveal_in_os: [{ ok: null }, { err: "Not found: Path does not exist: /bin/blob.dat" }],
    },
    openPath: "/bin/blob.dat",
  });
  await h.browser.click("#btn-open-file");
  await h.browser.waitFor(() => document.querySelectorAll("#tabs-bar .tab-item").length === 1);
  assert.deepEqual(await layers(), ["binary-viewer"]);
  assert.deepEqual(
    await h.browser.evaluate(() => [document.getElementById("binary-name").textContent, document.getElementById("binary-meta").textContent, document.getElementById("status-runtime").textContent]),
    ["blob.dat", "application/octet-stream · 2.0 KB — binary file cannot be edited as text.", "Binary (2.0 KB)"],
  );
  // Its buttons: open with the default program, show in the file manager (a failure is its text alone).
  await h.browser.click("#btn-bin-open");
  await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "open_path_in_os"));
  assert.deepEqual(await callsOf(h.browser, "open_path_in_os"), [{ name: "open_path_in_os", keys: ["path"], args: { path: "/bin/blob.dat" } }]);
  await h.browser.click("#btn-bin-reveal");
  await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "reveal_in_os"));
  assert.deepEqual(await callsOf(h.browser, "reveal_in_os"), [{ name: "reveal_in_os", keys: ["path"], args: { path: "/bin/blob.dat" } }]);
  await h.browser.click("#btn-bin-reveal");
  assert.equal(await toast(h.browser, "Not found: Path does not exist: /bin/blob.dat"), "error");
});

test("an SVG shows as a picture and, on Edit SVG Code, as text in the editor that saves", async () => {
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="2"/>';
  await load({
    replies: {
      read_file_preview: { ok: { kind: "svg", path: "/pics/box.svg", mime: "image/svg+xml", size_bytes: svg.length, content: svg, base64_data: Buffer.from(svg).toString("base64"), line_ending: "LF", encoding: "UTF-8" } },
    },
    openPath: "/pics/box.svg",
  });
  await h.browser.click("#btn-open-file");
  await h.browser.waitFor(() => document.getElementById("image-meta").textContent.includes("px"));
  assert.deepEqual(await layers(), ["image-viewer"]);
  assert.equal(await h.browser.evaluate(() => document.getElementById("image-meta").textContent), `box.svg · 4×2 px · ${svg.length} B`);
  assert.equal(await h.browser.evaluate(() => document.getElementById("status-runtime").textContent), "Image (SVG)");
  await h.browser.click("#btn-svg-toggle-code");
  assert.deepEqual(await layers(), []);
  assert.equal(await editorText(h.browser), svg);
  await typeInEditor(h.browser, "<!-- x -->");
  await h.browser.click("#btn-save");
  await toast(h.browser, "Saved box.svg");
  assert.deepEqual((await callsOf(h.browser, "write_file")).map((c) => c.args), [{ path: "/pics/box.svg", content: `<!-- x -->${svg}` }]);
});

test("an open failure is one toast and adds no tab", async () => {
  await load({ replies: { read_file_preview: { err: "Not found: File not found: /gone.lua" } }, openPath: "/gone.lua" });
  await h.browser.click("#btn-open-file");
  assert.equal(await toast(h.browser, "Open failed: Not found: File not found: /gone.lua"), "error");
  assert.equal((await tabs(h.browser)).length, 0);
});

test("the window asks before closing over unsaved work, from its button and from the window manager", async () => {
  await load();
  await openProject();
  // Nothing dirty: the close button closes at once, and no guard was set.
  await h.browser.click("#win-close");
  await h.browser.waitFor(() => window.__probe.windowCalls.includes("close"));
  assert.equal(await h.browser.evaluate(() => window.__probe.windowCalls.some((c) => c.startsWith("setCloseGuard"))), false);

  await openFile("a.lua");
  await typeInEditor(h.browser, "x");
  await h.browser.waitFor(() => window.__probe.windowCalls.includes("setCloseGuard on"));
  await h.browser.evaluate(() => window.__probe.windowCalls.splice(0));
  // The window manager's close request reaches the guard: it asks, and Cancel keeps the window.
  await h.browser.evaluate(() => window.__probe.closeGuard());
  assert.deepEqual(await dialogShown(h.browser), { title: "Unsaved changes", message: "Discard unsaved changes in a.lua and close Quenlow?" });
  await answerDialog(h.browser, false);
  await h.browser.click("#win-close");
  await answerDialog(h.browser, false);
  assert.equal(await h.browser.evaluate(() => window.__probe.windowCalls.includes("close")), false);
  // Two dirty documents are both named; OK closes.
  await h.browser.click(".tab-add-btn");
  await typeInEditor(h.browser, "y");
  await h.browser.evaluate(() => window.__probe.closeGuard());
  assert.equal((await dialogShown(h.browser)).message, "Discard unsaved changes in 2 documents (a.lua, untitled-1.txt) and close Quenlow?");
  await answerDialog(h.browser, true);
  await h.browser.waitFor(() => window.__probe.windowCalls.includes("close"));
  // Once nothing is dirty the guard is lifted.
  await h.browser.click("#tabs-bar .tab-item:nth-child(2) .tab-close");
  await answerDialog(h.browser, true);
  await h.browser.click("#btn-save");
  await h.browser.waitFor(() => window.__probe.windowCalls.includes("setCloseGuard off"));
});

// ---- edits typed while a write is pending ------------------------------------------

const LANGUAGE_LIST = [{ id: "lua", name: "Lua", version: "5.4", installed: true, installed_version: "5.4.6" }];
const heldWrites = () => h.browser.evaluate(() => window.__probe.held.filter((c) => c.name === "write_file").length);
const releaseWrites = () => h.browser.evaluate(() => window.__probe.release("write_file"));
const guardOn = () =>
  h.browser.evaluate(() => window.__probe.windowCalls.filter((c) => c.startsWith("setCloseGuard")).at(-1) === "setCloseGuard on");

/** Holds timeouts of `ms` until `window.__fireHeld()` runs them (the auto-save timer). */
const holdTimeouts = (ms) =>
  h.browser.execute(`
    const realSet = window.setTimeout.bind(window), realClear = window.clearTimeout.bind(window);
    const held = new Map(); let next = 1e6;
    window.setTimeout = (fn, delay, ...rest) => {
      if (delay !== ${ms}) return realSet(fn, delay, ...rest);
      const id = next++; held.set(id, fn); return id;
    };
    window.clearTimeout = (id) => { if (!held.delete(id)) realClear(id); };
    window.__fireHeld = () => { const due = [...held.values()]; held.clear(); due.forEach((fn) => fn()); };
  `);

// What starts the write of a.lua: the Save button, the auto-save timer, a run.
const SAVE_TRIGGERS = {
  button: { settings: null, start: () => h.browser.click("#btn-save") },
  "auto-save": {
    settings: { autoSaveDelay: 9 },
    prepare: () => holdTimeouts(9000),
    start: () => h.browser.evaluate(() => window.__fireHeld()),
  },
  run: { settings: null, start: () => h.browser.click("#btn-run") },
};

/**
 * Opens a.lua over a shell that holds every write, types "A" and starts its write the
 * way `how` (one of SAVE_TRIGGERS) does; resolves once that write is held.
 */
async function startHeldSave(how) {
  await load({ hold: ["write_file"], replies: { list_languages: { ok: LANGUAGE_LIST }, start_run: { ok: "run-1" } } }, how.settings);
  await openProject();
  await openFile("a.lua");
  await how.prepare?.();
  await typeInEditor(h.browser, "A");
  await how.start();
  await h.browser.waitFor(() => window.__probe.held.length === 1);
}

/** Deletes the character before the cursor, as Backspace does. */
const backspace = () =>
  h.browser.evaluate(() => {
    document.querySelector("#editor-host .cm-content").focus();
    document.execCommand("delete");
  });

test("edits typed while a save is written stay unsaved: the tab stays dirty and closing it or the window asks", async () => {
  // What starts the write, whether what is typed meanwhile is deleted again, the text then.
  const cases = [
    ["button", false, "ABprint(1)\n"],
    ["auto-save", false, "ABprint(1)\n"],
    ["run", false, "ABprint(1)\n"],
    ["button", true, "Aprint(1)\n"],
  ];
  for (const [trigger, deleted, text] of cases) {
    const how = SAVE_TRIGGERS[trigger];
    const label = `${trigger}${deleted ? ", deleted again" : ""}`;
    await startHeldSave(how);
    assert.equal((await callsOf(h.browser, "write_file")).at(-1).args.content, "Aprint(1)\n", label);
    await typeInEditor(h.browser, "B");
    if (deleted) await backspace();
    assert.equal(await releaseWrites(), 1, label);
    await h.browser.waitFor((p) => window.__probe.fs.files.get(p) === "Aprint(1)\n", { args: [`${PROJECT}/a.lua`] });
    await h.browser.waitFor(() => document.getElementById("status-state").textContent !== "Ready");
    if (trigger === "run") await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "start_run"));
    assert.equal(await editorText(h.browser), text, label);
    if (deleted) {
      // The text is what was written again: clean, and closing asks nothing.
      assert.equal((await tabs(h.browser))[0].dirty, null, label);
      assert.equal(await guardOn(), false, label);
      await h.browser.click("#tabs-bar .tab-item .tab-close");
      await h.browser.waitFor(() => document.querySelectorAll("#tabs-bar .tab-item").length === 0);
      continue;
    }
    assert.equal((await tabs(h.browser))[0].dirty, "●", label);
    // The window's guard is up and asks.
    assert.equal(await guardOn(), true, label);
    await h.browser.evaluate(() => window.__probe.closeGuard());
    assert.deepEqual(await answerDialog(h.browser, false), { title: "Unsaved changes", message: "Discard unsaved changes in a.lua and close Quenlow?" }, label);
    // Closing the tab asks.
    await h.browser.click("#tabs-bar .tab-item .tab-close");
    assert.deepEqual(await answerDialog(h.browser, false), { title: "Unsaved changes", message: "Discard unsaved changes in a.lua?" }, label);
    assert.equal((await tabs(h.browser)).length, 1, label);
    // Saving again writes the typed text; only then is the tab clean and the guard down.
    await h.browser.click("#btn-save");
    await h.browser.waitFor(() => window.__probe.held.length === 1);
    await releaseWrites();
    await h.browser.waitFor(() => !document.querySelector("#tabs-bar .tab-dirty"));
    assert.equal((await files(h.browser))[`${PROJECT}/a.lua`], text, label);
    await h.browser.waitFor(() => window.__probe.windowCalls.filter((c) => c.startsWith("setCloseGuard")).at(-1) === "setCloseGuard off");
  }
});

test("Save As keeps what is typed while the write is pending, with the cursor and the undo history", async () => {
  // A new document, and a file saved under another name.
  const cases = [
    ["untitled", null, "new.lua", "one", " two", "one two", "lua"],
    ["a.lua", "a.lua", "copy.py", "-- ", "x", "-- xprint(1)\n", "python"],
  ];
  for (const [label, file, target, before, meanwhile, text, mode] of cases) {
    await load({ hold: ["write_file"], savePath: `${PROJECT}/${target}` });
    await openProject();
    if (file) await openFile(file);
    else await h.browser.click(".tab-add-btn");
    await typeInEditor(h.browser, before);
    await h.browser.click("#btn-save-as");
    await h.browser.waitFor(() => window.__probe.held.length === 1);
    const written = (await callsOf(h.browser, "write_file")).at(-1).args;
    // Past the editor's grouping delay, so that this typing is an undo step of its own.
    await new Promise((r) => setTimeout(r, 600));
    await typeInEditor(h.browser, meanwhile);
    await releaseWrites();
    assert.equal(await toast(h.browser, `Saved as ${target}`), "success", label);
    assert.equal((await files(h.browser))[`${PROJECT}/${target}`], written.content, label);
    assert.equal(await editorText(h.browser), text, label);
    assert.deepEqual((await tabs(h.browser)).map((t) => [t.name, t.active, t.dirty]), [[target, true, "●"]], label);
    // The cursor is where the typing left it, not at the start of a rebuilt document.
    const column = text.split("\n")[0].length - (file ? "print(1)".length : 0) + 1;
    assert.equal(await h.browser.evaluate(() => document.getElementById("status-cursor").textContent), `Ln 1, Col ${column}`, label);
    // The editor's grammar follows the new name.
    await h.browser.waitFor((m) => document.querySelector("#editor-host .cm-content").dataset.language === m, { args: [mode] });
    // Undo goes back through the typing, to the text that was written: clean again.
    await h.browser.click("#btn-undo");
    await h.browser.waitFor((w) => [...document.querySelectorAll("#editor-host .cm-line")].map((l) => l.textContent).join("\n") === w, { args: [written.content] });
    await h.browser.waitFor(() => !document.querySelector("#tabs-bar .tab-dirty"));
    // Closing the window now asks nothing.
    await h.browser.waitFor(() => window.__probe.windowCalls.filter((c) => c.startsWith("setCloseGuard")).at(-1) !== "setCloseGuard on");
  }
});

// ---- one write of a file at a time -------------------------------------------------

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const writesSent = async () => (await callsOf(h.browser, "write_file")).map((c) => c.args);
const SAVE_AGAIN = {
  button: () => h.browser.click("#btn-save"),
  "Ctrl+S": () => h.browser.pressChord(["\uE009", "s"]),
};

test("saves asked for while a write of the file is on its way wait for it; then only the newest text goes", async () => {
  // What starts the first write, what saves again twice while it is on its way, and how
  // many "Saved" toasts that makes (one per write that a Save button or key asked for).
  const cases = [
    ["button", "button", 2],
    ["auto-save", "Ctrl+S", 1],
  ];
  for (const [first, again, savedToasts] of cases) {
    const how = SAVE_TRIGGERS[first];
    const label = `${first}, then ${again}`;
    await startHeldSave(how);
    await typeInEditor(h.browser, "B");
    await SAVE_AGAIN[again]();
    await typeInEditor(h.browser, "C");
    await SAVE_AGAIN[again]();
    await pause(200);
    assert.deepEqual(await writesSent(), [{ path: `${PROJECT}/a.lua`, content: "Aprint(1)\n" }], label);
    assert.equal(await releaseWrites(), 1, label);
    // The first write has returned: the newest text goes now, the one in between never.
    await h.browser.waitFor(() => window.__probe.held.length === 1);
    assert.equal((await files(h.browser))[`${PROJECT}/a.lua`], "Aprint(1)\n", label);
    assert.deepEqual((await writesSent()).map((w) => w.content), ["Aprint(1)\n", "ABCprint(1)\n"], label);
    assert.equal((await tabs(h.browser))[0].dirty, "●", label);
    await releaseWrites();
    await h.browser.waitFor(() => !document.querySelector("#tabs-bar .tab-dirty"));
    assert.equal((await files(h.browser))[`${PROJECT}/a.lua`], "ABCprint(1)\n", label);
    await pause(200);
    assert.equal((await writesSent()).length, 2, label);
    assert.equal(await h.browser.evaluate(() => window.__toasts.filter(([, t]) => t === "Saved a.lua").length), savedToasts, label);
  }
});

test("when the write on its way fails, the text waiting behind it still goes, and the tab is clean only once it lands", async () => {
  await load({ hold: ["write_file"], replies: { write_file: [{ err: "I/O error: No space left on device" }, { ok: null }] } });
  await openProject();
  await openFile("a.lua");
  await typeInEditor(h.browser, "A");
  await h.browser.click("#btn-save");
  await h.browser.waitFor(() => window.__probe.held.length === 1);
  await typeInEditor(h.browser, "B");
  await h.browser.click("#btn-save");
  await releaseWrites();
  assert.equal(await toast(h.browser, "Save failed: I/O error: No space left on device"), "error");
  await h.browser.waitFor(() => window.__probe.held.length === 1);
  assert.deepEqual((await writesSent()).map((w) => w.content), ["Aprint(1)\n", "ABprint(1)\n"]);
  assert.equal((await tabs(h.browser))[0].dirty, "●");
  await releaseWrites();
  assert.equal(await toast(h.browser, "Saved a.lua"), "success");
  await h.browser.waitFor(() => !document.querySelector("#tabs-bar .tab-dirty"));
  assert.equal(await h.browser.evaluate(() => window.__toasts.filter(([kind]) => kind === "error").length), 1);
});

/** Opens `rel` (below the project) from the tree, unfolding its folder first. */
async function openBelow(rel) {
  const parts = rel.split("/");
  if (parts.length > 1) await clickRow(h.browser, `${PROJECT}/${parts[0]}`);
  await clickRow(h.browser, `${PROJECT}/${rel}`);
  await h.browser.waitFor((n) => document.querySelector("#tabs-bar .tab-item.active .tab-name")?.textContent === n, { args: [parts.at(-1)] });
}

test("a rename waits for the save on its way; a save asked for meanwhile goes to the new name, never the old", async () => {
  // The open file, the entry renamed (the file or its folder), the new name, where the
  // file is then, and whether its tab was closed before the rename.
  const cases = [
    ["a.lua", "a.lua", "renamed.lua", "renamed.lua", false],
    ["src/m.lua", "src", "lib", "lib/m.lua", false],
    ["a.lua", "a.lua", "renamed.lua", "renamed.lua", true],
  ];
  for (const [file, entry, name, after, closed] of cases) {
    const label = `${entry} → ${name}${closed ? ", tab closed" : ""}`;
    const from = `${PROJECT}/${file}`;
    const to = `${PROJECT}/${after}`;
    await load({ fs: { ...FS, [`${PROJECT}/src/m.lua`]: "print(1)\n" }, hold: ["write_file"] });
    await openProject();
    await openBelow(file);
    await typeInEditor(h.browser, "A");
    await h.browser.click("#btn-save");
    await h.browser.waitFor(() => window.__probe.held.length === 1);
    if (closed) {
      await h.browser.click("#tabs-bar .tab-item .tab-close");
      await answerDialog(h.browser, true);
      await h.browser.waitFor(() => document.querySelectorAll("#tabs-bar .tab-item").length === 0);
    }
    else await typeInEditor(h.browser, "B");
    await clickRow(h.browser, `${PROJECT}/${entry}`, "rename");
    await answerDialog(h.browser, name);
    if (!closed) await h.browser.click("#btn-save");
    await pause(200);
    assert.equal((await callsOf(h.browser, "rename_fs_entry")).length, 0, `${label}: the rename waits`);
    assert.equal((await writesSent()).length, 1, `${label}: one write on its way`);
    await releaseWrites();
    await toast(h.browser, `Renamed to ${name} (Ctrl+Alt+Z to undo)`);
    const text = closed ? "Aprint(1)\n" : "ABprint(1)\n";
    if (!closed) {
      await h.browser.waitFor(() => window.__probe.held.length === 1);
      await releaseWrites();
      await h.browser.waitFor(() => document.querySelector("#tabs-bar .tab-item") && !document.querySelector("#tabs-bar .tab-dirty"));
      assert.deepEqual((await tabs(h.browser)).map((t) => [t.name, t.active, t.dirty, t.title]), [[after.split("/").at(-1), true, null, to]], label);
    }
    await pause(200);
    assert.deepEqual(await writesSent(), [{ path: from, content: "Aprint(1)\n" }, ...(closed ? [] : [{ path: to, content: text }])], label);
    const disk = await files(h.browser);
    assert.equal(disk[to], text, label);
    assert.equal(from in disk, false, `${label}: the old name is not made again`);
  }
});

test("a save asked for while a rename runs follows it: to the new name, or to the old one when the rename fails", async () => {
  // The name asked for (b.py is taken) and where the edits are written.
  const cases = [
    ["renamed.lua", "renamed.lua", null],
    ["b.py", "a.lua", `Rename failed: Invalid path: Destination already exists: ${PROJECT}/b.py`],
  ];
  for (const [name, writtenTo, failure] of cases) {
    await load({ hold: ["rename_fs_entry"] });
    await openProject();
    await openFile("a.lua");
    await typeInEditor(h.browser, "AB");
    await clickRow(h.browser, `${PROJECT}/a.lua`, "rename");
    await answerDialog(h.browser, name);
    await h.browser.waitFor(() => window.__probe.held.length === 1);
    await h.browser.click("#btn-save");
    await pause(200);
    assert.deepEqual(await writesSent(), [], `${name}: the write waits for the rename`);
    await h.browser.evaluate(() => window.__probe.release("rename_fs_entry"));
    await h.browser.waitFor(() => document.querySelector("#tabs-bar .tab-item") && !document.querySelector("#tabs-bar .tab-dirty"));
    if (failure) assert.equal(await toast(h.browser, failure), "error");
    assert.deepEqual(await writesSent(), [{ path: `${PROJECT}/${writtenTo}`, content: "ABprint(1)\n" }], name);
    const disk = await files(h.browser);
    assert.deepEqual([disk[`${PROJECT}/${writtenTo}`], disk[`${PROJECT}/b.py`]], ["ABprint(1)\n", "print(2)\n"], name);
    assert.equal(`${PROJECT}/a.lua` in disk, writtenTo === "a.lua", name);
    assert.deepEqual((await tabs(h.browser)).map((t) => [t.name, t.dirty]), [[writtenTo, null]], name);
  }
});

// ---- the save rules and the cursor -------------------------------------------------

const HOME = () => h.browser.pressChord(["\uE009", "\uE011"]); // Ctrl+Home: the start of the text

test("Save's rules change only what they trim or add: the cursor stays, and the next key lands where it was", async () => {
  const trim = { trimWhitespace: true };
  const newline = { finalNewline: true };
  const both = { trimWhitespace: true, finalNewline: true };
  // What saves, the rules, what is typed (HOME moves to the start), what is written, the
  // cursor after the save and the text once "Z" is typed next.
  const cases = [
    ["button", trim, ["x = 1   \ny = 2"], "x = 1\ny = 2", "Ln 2, Col 6", "x = 1\ny = 2Z"],
    ["button", newline, ["x = 1   \ny = 2"], "x = 1   \ny = 2\n", "Ln 2, Col 6", "x = 1   \ny = 2Z\n"],
    ["button", both, ["x = 1   \ny = 2\t "], "x = 1\ny = 2\n", "Ln 2, Col 6", "x = 1\ny = 2Z\n"],
    ["button", both, ["\ny = 2   ", HOME, "x = 1"], "x = 1\ny = 2\n", "Ln 1, Col 6", "x = 1Z\ny = 2\n"],
    ["auto-save", both, ["x = 1   \ny = 2"], "x = 1\ny = 2\n", "Ln 2, Col 6", "x = 1\ny = 2Z\n"],
    ["run", both, ["x = 1   \ny = 2"], "x = 1\ny = 2\n", "Ln 2, Col 6", "x = 1\ny = 2Z\n"],
  ];
  for (const [trigger, rules, steps, written, cursor, next] of cases) {
    const how = SAVE_TRIGGERS[trigger];
    const label = `${trigger} ${JSON.stringify(rules)} ${JSON.stringify(steps)}`;
    await load({ replies: { list_languages: { ok: LANGUAGE_LIST }, start_run: { ok: "run-1" } } }, { ...rules, ...how.settings });
    await openProject();
    await openFile("a.lua");
    await how.prepare?.();
    for (const [i, step] of steps.entries()) {
      if (typeof step === "function") await step();
      else if (i === 0) await replaceEditorText(h.browser, step);
      else await typeInEditor(h.browser, step);
    }
    await how.start();
    await h.browser.waitFor((p) => window.__probe.fs.files.get(p) !== "print(1)\n", { args: [`${PROJECT}/a.lua`] });
    assert.equal((await files(h.browser))[`${PROJECT}/a.lua`], written, label);
    if (trigger === "run") await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "start_run"));
    else await h.browser.waitFor(() => document.getElementById("status-state").textContent === "Saved a.lua");
    assert.equal(await editorText(h.browser), written, label);
    assert.equal(await h.browser.evaluate(() => document.getElementById("status-cursor").textContent), cursor, label);
    assert.equal((await tabs(h.browser))[0].dirty, null, label);
    await typeInEditor(h.browser, "Z");
    assert.equal(await editorText(h.browser), next, label);
  }
});
