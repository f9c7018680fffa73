// The run console, the terminal and the web preview in the real desktop window, on real
// commands: a project folder opened by the page, a Lua hello to its finished line, input
// typed into a running Python program, a busy loop stopped, a shell command's output in
// the Terminal tab, and the folder's page served into the preview frame.
// MIRELO_BINARY names the program.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openRealWindow, reopenWithFolder } from "../../tools/real-window.mjs";

const binary = process.env.MIRELO_BINARY;
const skip = !binary && "MIRELO_BINARY not set";
const LONG = { timeout: 60_000 };

let win;
let browser;
let root;

/** Points the project's run settings at `entry` in `language` (read again by each run). */
function runSettings(language, entry) {
  writeFileSync(join(root, ".mirelo", "project.toml"),
    `schema_version = 1\nname = "proj"\nlanguage = "${language}"\n\n[run]\ntarget = "project"\nentry = "${entry}"\nworking_directory = "."\narguments = []\n`);
}

before(async () => {
  if (!binary) return;
  root = mkdtempSync(join(tmpdir(), "quenlow-console-"));
  mkdirSync(join(root, ".mirelo"));
  writeFileSync(join(root, "hello.lua"), 'print("hello from lua")\n');
  writeFileSync(join(root, "busy.lua"), "print('spinning')\nwhile true do end\n");
  writeFileSync(join(root, "ask.py"), 'name = input("name? ")\nprint("got " + name)\n');
  writeFileSync(join(root, "flood.lua"), "local line = string.rep('x', 39)\nfor i = 1, 53000 do print(line) end\n");
  writeFileSync(join(root, "index.html"), "<!doctype html><title>site</title><p>served \u2713</p>");
  runSettings("lua", "hello.lua");
  win = await openRealWindow(binary);
  browser = win.browser;
  await reopenWithFolder(browser, root, { clearOutput: true, autoFocusStdin: false });
});

after(async () => {
  await win?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

const consoleText = () => browser.evaluate(() => document.getElementById("output-console").textContent);
const waitConsole = (text) => browser.waitFor((text) => document.getElementById("output-console").textContent.includes(text), { ...LONG, args: [text] });
const badge = () => browser.evaluate(() => document.getElementById("run-state-badge").textContent);
const pieces = () => browser.evaluate(() => [...document.querySelectorAll("#output-console span")].map((el) => [el.className, el.textContent]));

test("a Lua hello runs to its finished line", { skip }, async () => {
  await browser.click("#btn-run");
  await waitConsole("Process finished");
  const shown = await pieces();
  assert.ok(shown.some(([cls, text]) => cls === "console-meta" && text.startsWith("\u25b6 Running ")), JSON.stringify(shown));
  assert.ok(shown.some(([cls, text]) => cls === "" && text === "hello from lua\n"), JSON.stringify(shown));
  assert.match(shown.at(-1)[1], /^\n\u2713 Process finished with exit code 0 in \d+\.\d\ds\n$/);
  await browser.waitFor(() => document.getElementById("run-state-badge").textContent === "Completed");
  assert.match(await browser.evaluate(() => document.getElementById("run-timing").textContent), /^Exit 0 \u00b7 \d+\.\d\ds$/);
});

test("input typed into a running Python program reaches it and is echoed", { skip }, async () => {
  const installed = await browser.execute(`
    try { await window.__MIRELO__.invoke("install_language", { languageId: "python" }); return "ok"; }
    catch (err) { return String(err); }
  `);
  assert.equal(installed, "ok");
  runSettings("python", "ask.py");
  await browser.evaluate(() => {
    const select = document.getElementById("cfg-language");
    select.value = "python";
    select.dispatchEvent(new Event("change"));
  });
  await browser.click("#btn-run");
  await browser.waitFor(() => document.getElementById("run-state-badge").textContent === "Running" && !document.getElementById("output-stdin-input").disabled, LONG);
  await browser.evaluate(() => {
    document.getElementById("output-stdin-input").value = "Ada";
    document.getElementById("btn-output-stdin-send").click();
  });
  await waitConsole("Process finished");
  const text = await consoleText();
  assert.ok(text.includes("\u276f Ada\n"), text);
  assert.ok(text.includes("got Ada\n"), text);
  assert.ok(text.includes("\u2713 Process finished with exit code 0"), text);
});

test("Stop ends a busy loop", { skip }, async () => {
  runSettings("lua", "busy.lua");
  await browser.evaluate(() => {
    document.getElementById("cfg-language").value = "lua";
  });
  await browser.click("#btn-run");
  await waitConsole("spinning");
  await browser.click("#btn-stop");
  await waitConsole("Process finished");
  assert.match(await consoleText(), /\u2715 Process finished with exit code -?\d+ \(cancelled\) in \d+\.\d\ds\n$/);
  await browser.waitFor(() => document.getElementById("run-state-badge").textContent === "Failed");
  assert.equal(await browser.evaluate(() => document.getElementById("btn-run").disabled), false);
});

test("2 MiB of output streams to the truncation notice; scrolled back, the earlier output is drawn", { skip }, async () => {
  runSettings("lua", "flood.lua");
  await browser.click("#btn-run");
  // An unoptimised, instrumented build takes its time over 52,000 messages.
  await browser.waitFor(() => document.getElementById("output-console").textContent.includes("Process finished"), { timeout: 180_000 });
  const r = await browser.execute(`
    const consoleEl = document.getElementById("output-console");
    const spans = consoleEl.querySelectorAll("span");
    const drawn = (b) => getComputedStyle(b.firstElementChild).display !== "none";
    const blocks = [...consoleEl.children];
    const middle = blocks[Math.floor(blocks.length / 2)];
    consoleEl.scrollTop = middle.offsetTop - consoleEl.offsetTop;
    const t0 = performance.now();
    while (!drawn(middle) && performance.now() - t0 < 10000) await new Promise((r) => setTimeout(r, 20));
    // Blocks far from the end keep their text without an element per piece: count the lines in the text.
    return { pieces: spans.length, notice: [...spans].find((el) => el.textContent.includes("Output truncated"))?.className,
             lines: consoleEl.textContent.split("\\n").filter((text) => text === "x".repeat(39)).length,
             after: drawn(middle), height: middle.getBoundingClientRect().height };
  `);
  // 2 MiB of 40-byte lines, then the notice in the error colour.
  assert.equal(r.lines, Math.ceil((2 * 1024 * 1024) / 40));
  assert.equal(r.notice, "console-stderr");
  // Whether the middle waited to be drawn depends on how fast the output came (blocks
  // that one frame puts in above its last one wait); scrolled into view it is drawn.
  assert.equal(r.after, true);
  assert.ok(r.height > 256 * 12, `a drawn block of 256 lines is ${r.height} px tall`);
});

test("a command typed into the Terminal tab shows its output", { skip }, async () => {
  await browser.click('.bottom-tab[data-bottom-tab="terminal"]');
  await browser.waitFor(() => document.getElementById("terminal-output").textContent.includes("started in"), LONG);
  // The label shows the shell and its folder from the started event, then the folder the command answered.
  assert.ok((await browser.evaluate(() => document.getElementById("term-cwd-label").textContent)).endsWith(root));
  // Events reach the page in batches: a listener that throws (here one registered after
  // the page's own) stops neither the page's listener nor the events after it.
  await browser.execute(`
    window.__seen = [];
    await window.__MIRELO__.event.listen("terminal:event", (e) => { window.__seen.push(e.payload.kind); throw new Error("listener fails"); });
    return null;
  `);
  await browser.evaluate(() => {
    document.getElementById("terminal-input").value = 'echo "$((6*7))-$PWD"; echo second';
    document.getElementById("btn-term-send").click();
  });
  await browser.waitFor((dir) => document.getElementById("terminal-output").textContent.includes(`42-${dir}\nsecond\n`), { ...LONG, args: [root] });
  assert.ok((await browser.evaluate(() => document.getElementById("terminal-output").textContent)).includes('\u276f echo "$((6*7))-$PWD"; echo second\n'));
  assert.ok((await browser.evaluate(() => window.__seen)).includes("output"));
  await browser.click("#btn-term-stop");
  await browser.waitFor(() => document.getElementById("terminal-output").textContent.includes("[Terminal stopped]"));
});

test("the project's page is served into the preview frame", { skip }, async () => {
  await browser.execute(`
    const frame = document.getElementById("preview-iframe");
    window.__framed = [];
    frame.addEventListener("load", () => window.__framed.push(frame.getAttribute("src")));
    document.getElementById("btn-preview-web").click();
    return null;
  `);
  const url = await browser.waitFor(() => (window.__framed ?? []).find((src) => src.startsWith("http://127.0.0.1:")), LONG);
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/index\.html$/);
  assert.equal(await browser.evaluate(() => document.getElementById("preview-url").value), url);
  // The frame's own document is the served page.
  const frameEl = await browser.command("POST", "/element", { using: "css selector", value: "#preview-iframe" });
  await browser.command("POST", "/frame", { id: frameEl });
  let shown;
  try {
    shown = await browser.waitFor(() => document.body?.textContent.includes("served") && [document.title, document.body.textContent], LONG);
  } finally {
    await browser.command("POST", "/frame/parent", {});
  }
  assert.deepEqual(shown, ["site", "served \u2713"]);
  const port = new URL(url).port;
  assert.equal(await browser.evaluate(() => document.getElementById("status-state").textContent), `Preview: localhost:${port}`);
});
