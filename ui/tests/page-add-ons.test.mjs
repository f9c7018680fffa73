// The Extensions view and the editor add-ons in the real editor over the fake shell:
// the view's summary, filters, search, toggles and pins; the marks the TODO highlighter,
// bracket colours and indent guides draw, the tag closer, the snippet list by the
// document's kind, the formatter (one undoable edit, its toasts, Ctrl+Shift+F only while
// it is on), the document stats, and switching an add-on in the view reaching the
// document that is shown.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { openHarness } from "./support/harness.mjs";
import {
  callsOf, clickRow, editorText, loadSettingsView, loadWorkbench, openProjectFolder, replaceEditorText, tabs, takeToasts, toast, typeInEditor,
} from "./support/workbench.mjs";

const PROJECT = "/work/proj";
const FS = {
  [`${PROJECT}/`]: null,
  [`${PROJECT}/marks.lua`]: "-- TODO: one\nlocal s = \"FIXME: two\" -- todo: XTODO: TODO no\n-- BUG: HACK: NOTE:\na[b(c)]\n        x = 1\n\t    y = 2\n",
  [`${PROJECT}/page.html`]: "",
  [`${PROJECT}/code.js`]: "",
  [`${PROJECT}/data.json`]: '{"a":1,"b":[true]}',
  [`${PROJECT}/bad.json`]: "{oops",
  [`${PROJECT}/notes.txt`]: "tidy\r\nline  \n",
  [`${PROJECT}/script.py`]: "",
  [`${PROJECT}/styles.css`]: "",
};

const ALL_MARKING = ["mirelo-todo-highlighter", "mirelo-bracket-colors", "community-indent-guides"];

let h;
before(async () => {
  h = await openHarness();
});
after(async () => {
  await h?.close();
});

async function load(enabledExtensions, extra = {}) {
  const settings = { enabledExtensions, tabSize: 4, insertSpaces: true, autoSave: false, ...extra };
  await loadWorkbench(h, { fs: FS, openPath: PROJECT }, { "mirelo.settings.v1": JSON.stringify(settings) });
  await openProjectFolder(h.browser, PROJECT, "marks.lua");
}

async function openFile(name) {
  await clickRow(h.browser, `${PROJECT}/${name}`);
  await h.browser.waitFor((n) => document.querySelector("#tabs-bar .tab-item.active .tab-name")?.textContent === n, { args: [name] });
  await h.browser.waitFor(() => document.querySelector("#editor-host .cm-content .cm-line"));
}

/** Clicks the button reading `text` inside the element `selector`. */
const press = (selector, text) => h.browser.evaluate((selector, text) => {
  const found = [...(document.querySelector(selector)?.querySelectorAll("button") ?? [])].find((b) => b.textContent.trim() === text);
  found?.click();
  return Boolean(found);
}, selector, text);

/** The text of every element of class `cls` in the editor. */
const marked = (cls) => h.browser.evaluate((c) => [...document.querySelectorAll(`#editor-host .cm-content .${c}`)].map((e) => e.textContent), cls);

/** Per line, the offsets of the characters that carry an indent guide. */
const guides = () => h.browser.evaluate(() => [...document.querySelectorAll("#editor-host .cm-line")].map((line) => {
  const out = [];
  let offset = 0;
  const walk = (node) => {
    if (node.nodeType === Node.TEXT_NODE) {
      if (node.parentElement.closest(".cm-indent-guide")) out.push(offset);
      offset += node.textContent.length;
      return;
    }
    for (const child of node.childNodes) walk(child);
  };
  walk(line);
  return out;
}));

test("the marking add-ons: TODO markers, bracket depths and indent guides", async () => {
  await load(ALL_MARKING);
  await openFile("marks.lua");
  assert.deepEqual(await marked("cm-todo-tag"), ["TODO:"]);
  assert.deepEqual(await marked("cm-fixme-tag"), ["FIXME:", "BUG:"]);
  assert.deepEqual(await marked("cm-hack-tag"), ["HACK:"]);
  assert.deepEqual(await marked("cm-note-tag"), ["NOTE:"]);
  assert.deepEqual(await marked("cm-bracket-d0"), ["[", "]"]);
  assert.deepEqual(await marked("cm-bracket-d1"), ["(", ")"]);
  // Eight spaces: guides on the first and fifth; a tab and four spaces: the tab and index 4.
  assert.deepEqual((await guides()).slice(4, 6), [[0, 4], [0, 4]]);

  // Switched off in the Extensions view: the shown document loses the marks at once.
  await h.browser.click('.nav-item[data-view="extensions"]');
  await h.browser.waitFor(() => document.querySelectorAll("#ext-cards .ext-card").length > 0);
  await h.browser.evaluate(() => {
    for (const id of ["mirelo-todo-highlighter", "mirelo-bracket-colors", "community-indent-guides"]) {
      const check = document.querySelector(`#ext-cards [data-ext="${id}"] .circle-check`);
      check.checked = false;
      check.dispatchEvent(new Event("change"));
    }
  });
  assert.deepEqual(await marked("cm-todo-tag"), []);
  assert.deepEqual(await marked("cm-bracket-d0"), []);
  assert.deepEqual((await guides()).flat(), []);
  assert.deepEqual((await takeToasts(h.browser)).map(([, t]) => t), [
    "TODO & FIXME Highlighter disabled", "Bracket Pair Colorizer disabled", "Visual Indent Guides disabled",
  ]);
});

test("the tag closer: start tags in markup documents only, and only while it is on", async () => {
  await load([]);
  await openFile("page.html");
  for (const ch of "<div>") await typeInEditor(h.browser, ch);
  assert.equal(await editorText(h.browser), "<div>", "no closer without the add-on");
  await load(["community-auto-close-tag"]);
  await openFile("page.html");
  // Keys arrive one at a time: the closer looks at the ">" typed on its own.
  const type = async (text) => {
    for (const ch of text) await typeInEditor(h.browser, ch);
  };
  await type('<div class="box">');
  assert.equal(await editorText(h.browser), '<div class="box"></div>');
  // The cursor sits between the tags: what is typed next goes inside.
  await typeInEditor(h.browser, "hi");
  assert.equal(await editorText(h.browser), '<div class="box">hi</div>');
  for (const typed of ["<br>", "<img src=x>", "<p/>"]) {
    await replaceEditorText(h.browser, "");
    await type(typed);
    assert.equal(await editorText(h.browser), typed);
  }
  await openFile("code.js");
  await type("<div>");
  assert.equal(await editorText(h.browser), "<div>");
});

/** Types `word` and waits for the completion list; resolves with its labels. */
async function completionsAfter(word) {
  await typeInEditor(h.browser, word);
  return h.browser.waitFor(() => {
    const items = [...document.querySelectorAll(".cm-tooltip-autocomplete li .cm-completionLabel")];
    return items.length ? items.map((i) => i.textContent) : null;
  });
}

test("snippets: the list of the document's kind, js for the others; a chosen one inserts its template", async () => {
  await load([]);
  await openFile("code.js");
  await typeInEditor(h.browser, "con");
  await new Promise((done) => setTimeout(done, 300));
  assert.equal(await h.browser.evaluate(() => document.querySelector(".cm-tooltip-autocomplete")), null, "no completion without the add-on");
  await load(["mirelo-snippets"]);
  await openFile("script.py");
  const py = await completionsAfter("ma");
  assert.ok(py.includes("main") && !py.includes("clg"), JSON.stringify(py));
  await openFile("code.js");
  assert.deepEqual(await completionsAfter("clg"), ["clg"]);
  await new Promise((done) => setTimeout(done, 150)); // the list takes keys after a short delay
  await h.browser.pressChord(["\uE007"]); // Enter takes the completion
  assert.equal(await editorText(h.browser), "console.log(value);");
  await openFile("styles.css");
  const css = await completionsAfter("f");
  assert.ok(css.includes("fn") && css.includes("forof"), JSON.stringify(css));
});

test("format: JSON by the indent, other text cleaned; toasts; one undoable edit; Ctrl+Shift+F only while on", async () => {
  await load(["community-json-formatter"]);
  assert.equal(await h.browser.evaluate(() => document.getElementById("btn-format-code").classList.contains("hidden")), false);
  await openFile("data.json");
  await h.browser.click("#btn-format-code");
  assert.equal(await toast(h.browser, "Formatted document"), "success");
  assert.equal(await editorText(h.browser), '{\n    "a": 1,\n    "b": [\n        true\n    ]\n}\n');
  assert.equal((await tabs(h.browser)).find((t) => t.active).dirty !== null, true, "the tab is dirty");
  await h.browser.click("#btn-format-code");
  assert.equal(await toast(h.browser, "Already formatted"), "info");
  await h.browser.click("#btn-undo");
  assert.equal(await editorText(h.browser), '{"a":1,"b":[true]}');

  await openFile("bad.json");
  await h.browser.pressChord(["\uE009", "\uE008", "f"]);
  const failure = await h.browser.waitFor(() => window.__toasts.find(([, t]) => t.startsWith("Format failed: ")) ?? null);
  assert.equal(failure[0], "error");
  assert.equal(await editorText(h.browser), "{oops");

  await openFile("notes.txt");
  await h.browser.pressChord(["\uE009", "\uE008", "f"]);
  await toast(h.browser, "Formatted document");
  assert.equal(await editorText(h.browser), "tidy\nline\n");
});

test("a read-only editor: no command edits the document, Format included; Save writes the text as it stands", async () => {
  await load(["community-json-formatter"], { trimWhitespace: true, finalNewline: true });
  await loadSettingsView(h.browser);
  await openFile("notes.txt");
  await typeInEditor(h.browser, "x  ");
  const text = "x  tidy\nline  \n";
  assert.equal(await editorText(h.browser), text);
  const setReadOnly = (on) => h.browser.evaluate((on) => {
    const box = document.getElementById("setting-read-only");
    box.checked = on;
    box.dispatchEvent(new Event("change", { bubbles: true }));
  }, on);
  await setReadOnly(true);
  const refusal = "The editor is read-only: the document was not formatted";
  const commands = [
    ["Format button", () => h.browser.click("#btn-format-code"), refusal],
    ["Ctrl+Shift+F", () => h.browser.pressChord(["\uE009", "\uE008", "f"]), refusal],
    ["typing", () => typeInEditor(h.browser, "y"), null],
    ["Undo", () => h.browser.click("#btn-undo"), null],
  ];
  for (const [label, run, said] of commands) {
    await takeToasts(h.browser);
    await run();
    if (said) assert.equal(await toast(h.browser, said), "info", label);
    else await new Promise((done) => setTimeout(done, 150));
    assert.equal(await editorText(h.browser), text, label);
    assert.equal((await tabs(h.browser)).find((t) => t.active).dirty, "●", label);
  }
  // Saving writes the text as it stands: the whitespace rules would edit the document.
  await h.browser.click("#btn-save");
  await toast(h.browser, "Saved notes.txt");
  assert.equal((await callsOf(h.browser, "write_file")).at(-1).args.content, text);
  assert.equal(await editorText(h.browser), text);
  assert.equal((await tabs(h.browser)).find((t) => t.active).dirty, null);
  // Editable again, Format edits it.
  await setReadOnly(false);
  await h.browser.click("#btn-format-code");
  await toast(h.browser, "Formatted document");
  assert.equal(await editorText(h.browser), "x  tidy\nline\n");
});

test("with the formatter off, Ctrl+Shift+F does nothing and the Format button is hidden", async () => {
  await load([]);
  assert.equal(await h.browser.evaluate(() => document.getElementById("btn-format-code").classList.contains("hidden")), true);
  await openFile("data.json");
  await h.browser.pressChord(["\uE009", "\uE008", "f"]);
  await new Promise((done) => setTimeout(done, 200));
  assert.equal(await editorText(h.browser), '{"a":1,"b":[true]}');
  assert.deepEqual(await takeToasts(h.browser), []);
});

test("the selection's other occurrences are highlighted", async () => {
  await load(["community-highlight-word"]);
  await openFile("marks.lua");
  // Select the first line's TODO as the mouse would.
  await h.browser.evaluate(() => {
    document.querySelector("#editor-host .cm-content").focus();
    const walker = document.createTreeWalker(document.querySelector("#editor-host .cm-line"), NodeFilter.SHOW_TEXT);
    let node = walker.nextNode();
    while (node && !node.textContent.includes("TODO")) node = walker.nextNode();
    const at = node.textContent.indexOf("TODO");
    const range = document.createRange();
    range.setStart(node, at);
    range.setEnd(node, at + 4);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  });
  const matches = await h.browser.waitFor(() => {
    const found = [...document.querySelectorAll("#editor-host .cm-selectionMatch")].map((e) => e.textContent);
    return found.length ? found : null;
  });
  // The others, also inside a longer word (XTODO:), in the same case only.
  assert.deepEqual(matches, ["TODO", "TODO"]);
});

test("document stats in the status bar while the add-on is on", async () => {
  const stats = () => h.browser.evaluate(() => {
    const el = document.getElementById("status-doc-stats");
    return [el.classList.contains("hidden"), el.textContent];
  });
  await load(["mirelo-word-stats"]);
  await openFile("page.html");
  await typeInEditor(h.browser, "one two\n  three ");
  assert.deepEqual(await stats(), [false, "3w \u00b7 16c"]);
  await h.browser.evaluate(() => {
    document.querySelector("#editor-host .cm-content").focus();
    document.execCommand("selectAll");
  });
  await h.browser.waitFor(() => document.getElementById("status-doc-stats").textContent.endsWith(" sel"));
  assert.deepEqual(await stats(), [false, "3w \u00b7 16c \u00b7 16 sel"]);
  await load([]);
  await openFile("page.html");
  assert.equal((await stats())[0], true);
});

test("extensions: summary, filters, search, toggles saved and applied, pins", async () => {
  await loadWorkbench(h, {}, { "mirelo.settings.v1": JSON.stringify({ enabledExtensions: ["mirelo-todo-highlighter", "community-highlight-word"], bookmarkedExtensions: ["ext-git", "ext-ruff", "ext-eslint"] }) });
  await h.browser.click('.nav-item[data-view="extensions"]');
  await h.browser.waitFor(() => document.querySelectorAll("#ext-cards .ext-card").length === 14);
  const summary = () => h.browser.evaluate(() => document.getElementById("ext-summary").textContent);
  assert.equal(await summary(), "2 active \u00b7 14/14 shown");
  const first = await h.browser.evaluate(() => {
    const card = document.querySelector("#ext-cards .ext-card");
    return [card.querySelector(".ext-title").textContent, card.querySelector(".ext-meta").textContent, card.querySelector(".badge").textContent,
      [...card.querySelectorAll(".ext-tag")].map((t) => t.textContent), card.querySelector(".ext-foot").textContent, card.querySelector(".circle-check").checked];
  });
  assert.deepEqual(first, ["TODO & FIXME Highlighter", "Quenlow Official \u00b7 v1.0.0 \u00b7 Built-in", "Official",
    ["editor", "comments", "productivity"], "Enabled in editor", true]);
  const titles = () => h.browser.evaluate(() => [...document.querySelectorAll("#ext-cards .ext-title")].map((t) => t.textContent));
  await h.browser.evaluate(() => {
    const s = document.getElementById("ext-search");
    s.value = "linter";
    s.dispatchEvent(new Event("input"));
  });
  assert.deepEqual(await titles(), ["ESLint", "Ruff Python Linter"]);
  await h.browser.evaluate(() => {
    const s = document.getElementById("ext-search");
    s.value = "";
    s.dispatchEvent(new Event("input"));
    document.querySelector('#ext-filters [data-ext-filter="installed"]').click();
  });
  assert.deepEqual(await titles(), ["TODO & FIXME Highlighter", "Selection Word Highlighter", "ESLint", "Git Supercharged", "Ruff Python Linter"]);
  assert.equal(await summary(), "2 active \u00b7 5/14 shown");

  // Enabling the formatter: saved last in the list, applied (the Format button shows), a toast.
  await h.browser.evaluate(() => document.querySelector('#ext-filters [data-ext-filter="all"]').click());
  await h.browser.evaluate(() => {
    const check = document.querySelector('#ext-cards [data-ext="community-json-formatter"] .circle-check');
    check.checked = true;
    check.dispatchEvent(new Event("change"));
  });
  const stored = () => h.browser.evaluate(() => JSON.parse(localStorage.getItem("mirelo.settings.v1")));
  assert.deepEqual((await stored()).enabledExtensions, ["mirelo-todo-highlighter", "community-highlight-word", "community-json-formatter"]);
  assert.equal(await h.browser.evaluate(() => document.getElementById("btn-format-code").classList.contains("hidden")), false);
  assert.equal(await toast(h.browser, "Quick Code & JSON Formatter enabled"), "info");
  assert.equal(await summary(), "3 active \u00b7 14/14 shown");

  await press('#ext-cards [data-ext="ext-prettier"]', "Pin");
  assert.deepEqual((await stored()).bookmarkedExtensions, ["ext-git", "ext-ruff", "ext-eslint", "ext-prettier"]);
  assert.equal(await h.browser.evaluate(() => document.querySelector('#ext-cards [data-ext="ext-prettier"] .btn-primary')?.textContent), "Pinned");
  await press('#ext-cards [data-ext="ext-git"]', "Pinned");
  assert.deepEqual((await stored()).bookmarkedExtensions, ["ext-ruff", "ext-eslint", "ext-prettier"]);
  await press('#ext-cards [data-ext="ext-ruff"]', "Official Site");
  await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "open_path_in_os"));
  assert.deepEqual((await callsOf(h.browser, "open_path_in_os")).map((c) => c.args.path), ["https://docs.astral.sh/ruff/"]);
  await h.browser.evaluate(() => {
    const s = document.getElementById("ext-search");
    s.value = "no such thing";
    s.dispatchEvent(new Event("input"));
  });
  assert.equal(await h.browser.evaluate(() => document.querySelector("#ext-cards .empty-state-box")?.textContent), "No extensions match this filter.");
  assert.deepEqual(await h.browser.evaluate(() => window.__probe.errors), []);
});
