// The terminal panel and the web preview pane in the real page with the fake shell:
// terminal events and texts, typed lines and their history, clear, Ctrl+C, the view's
// cap; the preview's served folder, frame address, widths, address field, reload (by
// hand and after saves), showing its tab again, and closing it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { openHarness } from "./support/harness.mjs";
import { callsOf, clickRow, loadWorkbench, openProjectFolder, typeInEditor } from "./support/workbench.mjs";

const SETTINGS = "mirelo.settings.v1";
const RECENT = "mirelo.recentFolders";
const CTRL = "\uE009";

let h;
before(async () => {
  h = await openHarness();
});
after(async () => {
  await h?.close();
});

async function load({ replies = {}, settings = {}, folder = "/proj" } = {}) {
  const storage = { [SETTINGS]: JSON.stringify({ reopenLast: Boolean(folder), ...settings }) };
  if (folder) storage[RECENT] = JSON.stringify([folder]);
  await h.load({ replies: { read_project_tree: { ok: { name: "p", path: folder, is_dir: true, children: [] } }, ...replies } }, { storage });
  await h.browser.waitFor(() => document.querySelector("#editor-host .cm-editor"));
  if (folder) await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "read_project_config"));
}

const calls = (name) => h.browser.evaluate((name) => window.__probe.calls.filter((c) => c.name === name).map((c) => c.args), name);
const emit = (payloads) => h.browser.evaluate((list) => list.forEach((p) => window.__probe.emit("terminal:event", p)), payloads);
const view = () => h.browser.execute(`
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  return [...document.getElementById("terminal-output").children].map((el) => [el.className, el.textContent]);
`);
const type = async (text) => {
  await h.browser.evaluate((text) => {
    document.getElementById("terminal-input").value = text;
    document.getElementById("btn-term-send").click();
  }, text);
};
const label = () => h.browser.evaluate(() => document.getElementById("term-cwd-label").textContent);

test("terminal events, typed lines with CR LF, clear words, history of 80 and the shell started on demand", async () => {
  await load({ replies: { start_terminal: [{ ok: "/proj" }, { err: "Failed to start shell '/bin/sh': denied" }, { ok: "" }], write_terminal: [{ ok: true }, { err: "Broken pipe" }, { ok: true }] } });
  await type("echo <b>hi</b>");
  await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "write_terminal"));
  assert.deepEqual(await calls("start_terminal"), [{ workingDir: "/proj" }], "the first line starts the shell first");
  assert.equal(await label(), "/proj");
  await emit([
    { kind: "started", pid: 42, cwd: "/proj", shell: "/bin/sh" },
    { kind: "output", stream: "stdout", text: "<b>hi</b>\n" },
    { kind: "output", stream: "stderr", text: "oops\n" },
    { text: "no kind" },
  ]);
  assert.equal(await label(), "/bin/sh \u00b7 /proj");
  await type("");
  await type("   ");
  await type("  CLS ");
  assert.deepEqual(await view(), [], "cls clears the view");
  await type("Clear");
  await emit([{ kind: "exited", code: 0 }]);
  await type("ls");
  await h.browser.waitFor(() => window.__probe.calls.filter((c) => c.name === "start_terminal").length === 2);
  await h.browser.waitFor(() => document.getElementById("terminal-output").textContent.includes("[Terminal error] Failed"));
  await type("pwd");
  await h.browser.waitFor(() => window.__probe.calls.filter((c) => c.name === "write_terminal").length === 5);
  assert.deepEqual(await calls("write_terminal"), [
    { data: "echo <b>hi</b>\r\n" }, { data: "\r\n" }, { data: "   \r\n" }, { data: "ls\r\n" }, { data: "pwd\r\n" },
  ]);
  assert.deepEqual((await calls("start_terminal")).length, 3, "after a failed start the next line starts again");
  assert.equal(await label(), "Terminal", "an empty working folder shows the panel's name");
  assert.deepEqual(await view(), [
    ["console-meta", "\n[Terminal exited with code 0]\n"],
    ["console-error", "[Terminal error] Failed to start shell '/bin/sh': denied\n"],
    ["console-stdin", "\u276f ls\n"],
    ["console-stdin", "\u276f pwd\n"],
  ]);
  assert.equal(await h.browser.evaluate(() => document.querySelectorAll("#terminal-output b").length), 0);

  const keys = (list) => h.browser.evaluate((list) => {
    const field = document.getElementById("terminal-input");
    return list.map((key) => {
      const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
      field.dispatchEvent(e);
      return field.value;
    });
  }, list);
  assert.deepEqual(await keys(["ArrowUp", "ArrowUp", "ArrowUp", "ArrowUp", "ArrowUp", "ArrowDown"]), ["pwd", "ls", "Clear", "  CLS ", "echo <b>hi</b>", "  CLS "]);
  for (let i = 1; i <= 81; i += 1) await type(`n${i}`);
  const history = await keys(Array(85).fill("ArrowUp"));
  assert.deepEqual([history[0], history[79], history.at(-1)], ["n81", "n2", "n2"], "the 81st line drops the oldest");
  assert.deepEqual(await h.browser.evaluate(() => window.__probe.errors), []);
});

test("Ctrl+C without a selection restarts the shell and keeps the view; with one it copies; restart, stop and the cap", async () => {
  await load({ replies: { start_terminal: { ok: "/proj" }, stop_terminal: [{ err: "no shell" }, { ok: true }] } });
  await h.browser.click('.bottom-tab[data-bottom-tab="terminal"]');
  await h.browser.waitFor(() => document.activeElement?.id === "terminal-input");
  await emit([{ kind: "output", stream: "stdout", text: "before\n" }]);
  await h.browser.pressChord([CTRL, "c"]);
  await h.browser.waitFor(() => window.__probe.calls.filter((c) => c.name === "start_terminal").length === 2);
  assert.deepEqual(await view(), [["", "before\n"], ["console-meta", "^C\n"]]);
  assert.equal((await calls("stop_terminal")).length, 1);

  await h.browser.evaluate(() => {
    const field = document.getElementById("terminal-input");
    field.value = "selected";
    field.setSelectionRange(0, 4);
  });
  await h.browser.pressChord([CTRL, "c"]);
  assert.equal((await calls("stop_terminal")).length, 1, "a selection copies instead");

  await h.browser.click("#btn-term-stop");
  await h.browser.waitFor(() => document.getElementById("terminal-output").textContent.includes("[Terminal stopped]"));
  await h.browser.click("#btn-term-restart");
  await h.browser.waitFor(() => window.__probe.calls.filter((c) => c.name === "start_terminal").length === 3);
  assert.deepEqual(await view(), [], "a restart empties the view");

  // The cap: 130 pieces of 1,000 characters leave the newest 120; one piece past the cap empties the view.
  const capped = await h.browser.execute(`
    for (let i = 0; i < 130; i += 1) window.__probe.emit("terminal:event", { kind: "output", stream: "stdout", text: String(i % 10).repeat(999) + "\\n" });
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const el = document.getElementById("terminal-output");
    const first = { n: el.children.length, chars: el.textContent.length, head: el.firstChild.textContent[0], tail: el.lastChild.textContent[0] };
    window.__probe.emit("terminal:event", { kind: "output", stream: "stdout", text: "x" });
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const second = { n: el.children.length, chars: el.textContent.length };
    window.__probe.emit("terminal:event", { kind: "output", stream: "stderr", text: "y".repeat(120001) });
    window.__probe.emit("terminal:event", { kind: "output", stream: "stderr", text: "" });
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return { first, second, third: el.children.length === 1 && el.textContent === "" };
  `);
  assert.deepEqual(capped.first, { n: 120, chars: 120_000, head: "0", tail: "9" });
  assert.deepEqual(capped.second, { n: 120, chars: 119_001 });
  assert.equal(capped.third, true);
  await h.browser.click("#btn-term-clear");
  assert.deepEqual(await view(), []);
});

const PAGE_URL = () => `${h.server.url}/__blank`;
const frame = () => h.browser.evaluate(() => {
  const el = document.getElementById("preview-iframe");
  return { src: el.getAttribute("src"), loaded: el.dataset.loadedUrl ?? null, width: el.style.width, field: document.getElementById("preview-url").value,
    active: [...document.querySelectorAll("#preview-viewports .seg-btn.active")].map((b) => b.dataset.vp),
    status: document.getElementById("status-state").textContent };
});
const lastToast = () => h.browser.evaluate(() => {
  const el = document.getElementById("toast-container").lastElementChild;
  return el ? [el.className, el.textContent] : null;
});

test("preview: the project's index.html on the chosen port, widths, address rules and reload", async () => {
  const url = PAGE_URL();
  const port = Number(new URL(url).port);
  await load({ settings: { previewPort: 8123, previewViewport: "768px" }, replies: { start_web_preview: { ok: { url, port, root: "/proj" } } } });
  await h.browser.click("#btn-preview-web");
  await h.browser.waitFor(() => document.getElementById("preview-iframe").dataset.loadedUrl);
  assert.deepEqual(await calls("start_web_preview"), [{ rootDir: "/proj", entryRel: "index.html", port: 8123 }]);
  assert.deepEqual(await frame(), { src: url, loaded: url, width: "768px", field: url, active: ["768px"], status: `Preview: localhost:${port}` });
  assert.deepEqual(await lastToast(), ["toast success", `Previewing index.html on port ${port}`]);

  await h.browser.evaluate(() => document.querySelector('#preview-viewports .seg-btn[data-vp="390px"]').click());
  assert.deepEqual((await frame()).active, ["390px"]);
  assert.equal((await frame()).width, "390px");

  const enter = (text) => h.browser.evaluate((text) => {
    const field = document.getElementById("preview-url");
    field.value = text;
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
  }, text);
  await enter("http://example.com/");
  assert.equal((await frame()).src, url, "another host is ignored");
  const typed = `  http://localhost:${port}/__blank?x=1 `;
  await enter(typed);
  assert.equal((await frame()).src, typed.trim());

  const before = Date.now();
  await h.browser.evaluate(() => document.getElementById("btn-preview-reload").click());
  const reloaded = await frame();
  const match = /^(.*)&_r=(\d+)$/.exec(reloaded.src);
  assert.ok(match, reloaded.src);
  assert.equal(match[1], typed.trim());
  assert.ok(Number(match[2]) >= before - 5000);
  assert.equal(reloaded.loaded, reloaded.src);

  // Port 0 sends null (automatic); no HTML document and no folder: nothing is served.
  await load({ settings: { previewPort: 0 }, replies: { start_web_preview: { ok: { url, port, root: "/proj" } } } });
  await h.browser.click("#btn-preview-web");
  await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "start_web_preview"));
  assert.deepEqual(await calls("start_web_preview"), [{ rootDir: "/proj", entryRel: "index.html", port: null }]);
  await load({ folder: null });
  await h.browser.click("#btn-preview-web");
  assert.deepEqual(await lastToast(), ["toast error", "Open an HTML file or website folder first."]);
  assert.deepEqual(await calls("start_web_preview"), []);
  assert.deepEqual(await h.browser.evaluate(() => window.__probe.errors), []);
});

test("preview with documents: the open HTML file served, reload on saving page files only, the tab shown again, closing stops it", async () => {
  const url = PAGE_URL();
  const port = Number(new URL(url).port);
  await loadWorkbench(h, {
    fs: { "/site/": null, "/site/index.html": "<p>hi</p>", "/site/style.css": "p{}", "/site/main.lua": "print(1)\n" },
    openPath: "/site",
    replies: { start_web_preview: { ok: { url, port, root: "/site" } }, stop_web_preview: { err: "no preview" } },
  }, { [SETTINGS]: JSON.stringify({ autoReload: true, autoPreview: false }) });
  await openProjectFolder(h.browser, "/site", "index.html");
  const open = async (path, name) => {
    await clickRow(h.browser, path);
    await h.browser.waitFor((n) => document.querySelector("#tabs-bar .tab-item.active .tab-name")?.textContent === n, { args: [name] });
  };
  const saveEdited = async (path, name) => {
    await open(path, name);
    await typeInEditor(h.browser, " ");
    const before = (await callsOf(h.browser, "write_file")).length;
    await h.browser.click("#btn-save");
    await h.browser.waitFor((n) => window.__probe.calls.filter((c) => c.name === "write_file").length > n, { args: [before] });
  };

  await open("/site/index.html", "index.html");
  await h.browser.click("#btn-preview-web");
  await h.browser.waitFor(() => document.getElementById("preview-iframe").dataset.loadedUrl);
  assert.deepEqual((await calls("start_web_preview")).at(-1), { rootDir: "/site", entryRel: "index.html", port: null });
  const tab = () => h.browser.evaluate(() => document.querySelector("#tabs-bar .tab-item.active .tab-name")?.textContent);
  assert.equal(await tab(), "Preview: index.html");
  assert.equal(await h.browser.evaluate(() => document.getElementById("web-preview-pane").classList.contains("hidden")), false);

  // Saving a style sheet reloads the frame; saving a Lua file does not.
  await saveEdited("/site/main.lua", "main.lua");
  assert.equal((await frame()).loaded, url);
  await saveEdited("/site/style.css", "style.css");
  assert.match((await frame()).loaded, new RegExp(`^${url.replace(/[.?]/g, "\\$&")}\\?_r=\\d+$`));
  assert.equal(await h.browser.evaluate(() => document.getElementById("preview-url").value), url);

  // Showing the preview tab again does not load the frame again.
  const reloaded = (await frame()).loaded;
  await h.browser.evaluate(() => [...document.querySelectorAll("#tabs-bar .tab-item")].find((t) => t.textContent.includes("Preview:")).click());
  await h.browser.waitFor(() => !document.getElementById("web-preview-pane").classList.contains("hidden"));
  assert.equal((await frame()).loaded, reloaded);

  // Closing the preview stops the server (its failure is not shown), empties the frame and removes the tab.
  await h.browser.click("#btn-preview-close");
  await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "stop_web_preview"));
  await h.browser.waitFor(() => ![...document.querySelectorAll("#tabs-bar .tab-item")].some((t) => t.textContent.includes("Preview:")));
  const closed = await frame();
  assert.deepEqual([closed.src, closed.loaded, closed.status], ["about:blank", null, "No active process"]);
  assert.equal(await h.browser.evaluate(() => document.getElementById("web-preview-pane").classList.contains("hidden")), true);
  assert.equal(await h.browser.evaluate(() => [...document.getElementById("toast-container").children].some((t) => t.textContent.includes("no preview"))), false);
  assert.deepEqual(await h.browser.evaluate(() => window.__probe.errors), []);
});

test("preview and saving: Save of a page file reloads the frame, Save As of one does not", async () => {
  const url = PAGE_URL();
  const port = Number(new URL(url).port);
  await loadWorkbench(h, {
    fs: { "/site/": null, "/site/index.html": "<p>hi</p>", "/site/style.css": "p{}" },
    openPath: "/site",
    savePath: "/site/copy.css",
    replies: { start_web_preview: { ok: { url, port, root: "/site" } } },
  }, { [SETTINGS]: JSON.stringify({ autoReload: true, autoPreview: false }) });
  await openProjectFolder(h.browser, "/site", "index.html");
  const activeName = () => h.browser.evaluate(() => document.querySelector("#tabs-bar .tab-item.active .tab-name")?.textContent);
  const writes = () => callsOf(h.browser, "write_file").then((list) => list.length);
  await clickRow(h.browser, "/site/index.html");
  await h.browser.waitFor(() => document.querySelector("#tabs-bar .tab-item.active .tab-name")?.textContent === "index.html");
  await h.browser.click("#btn-preview-web");
  await h.browser.waitFor(() => document.getElementById("preview-iframe").dataset.loadedUrl);
  assert.equal((await frame()).loaded, url);

  await clickRow(h.browser, "/site/style.css");
  await h.browser.waitFor(() => document.querySelector("#tabs-bar .tab-item.active .tab-name")?.textContent === "style.css");
  await typeInEditor(h.browser, " ");
  let before = await writes();
  await h.browser.click("#btn-save-as");
  await h.browser.waitFor((n) => window.__probe.calls.filter((c) => c.name === "write_file").length > n, { args: [before] });
  await h.browser.waitFor(() => document.querySelector("#tabs-bar .tab-item.active .tab-name")?.textContent === "copy.css");
  assert.equal(await activeName(), "copy.css");
  assert.equal((await frame()).loaded, url);

  await typeInEditor(h.browser, " ");
  before = await writes();
  await h.browser.click("#btn-save");
  await h.browser.waitFor((n) => window.__probe.calls.filter((c) => c.name === "write_file").length > n, { args: [before] });
  await h.browser.waitFor((u) => document.getElementById("preview-iframe").dataset.loadedUrl !== u, { args: [url] });
  assert.match((await frame()).loaded, new RegExp(`^${url.replace(/[.?]/g, "\\$&")}\\?_r=\\d+$`));
  assert.deepEqual(await h.browser.evaluate(() => window.__probe.errors), []);
});
