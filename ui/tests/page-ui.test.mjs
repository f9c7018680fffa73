// Toasts, the page's own dialog, the global keys and the failure convention, in the
// real page (the page's own modules imported beside its bundle, on the same document).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { openHarness } from "./support/harness.mjs";

let h;
before(async () => {
  h = await openHarness();
  await h.load({ replies: { open_path_in_os: { err: "Path does not exist: /nope" } } });
  await h.browser.waitFor(() => document.querySelector("#editor-host .cm-editor"));
});
after(async () => {
  await h?.close();
});

test("toasts stack as plain text and each goes 3.5 s after it came", async () => {
  const r = await h.browser.execute(`
    const { showToast } = await import("/__src/core/toast.js");
    const container = document.getElementById("toast-container");
    const gone = new Map();
    new MutationObserver((records) => {
      for (const rec of records) for (const n of rec.removedNodes) gone.set(n.textContent, performance.now());
    }).observe(container, { childList: true });
    const t0 = performance.now();
    showToast("<b>first</b>");
    await new Promise((r) => setTimeout(r, 1000));
    const t1 = performance.now();
    showToast("second", "error");
    const shown = [...container.children].map((el) => [el.className, el.textContent, el.children.length]);
    const deadline = performance.now() + 8000;
    while (container.children.length > 0 && performance.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    return { shown, first: gone.get("<b>first</b>") - t0, second: gone.get("second") - t1, left: container.children.length };
  `);
  assert.deepEqual(r.shown, [["toast info", "<b>first</b>", 0], ["toast error", "second", 0]]);
  for (const lifetime of [r.first, r.second]) {
    // Never early; late only by the time a busy machine takes to run a timer.
    assert.ok(lifetime >= 3490 && lifetime < 5000, `lifetime ${lifetime}`);
  }
  assert.equal(r.left, 0);
});

test("confirm resolves true on OK and false on Cancel, the close button and the backdrop", async () => {
  const open = (title) => h.browser.execute(`
    const { confirmDialog } = await import("/__src/core/dialog.js");
    window.__answer = undefined;
    confirmDialog("Delete <b>x</b>?", ${JSON.stringify(title)}).then((v) => (window.__answer = v));
    const el = (id) => document.getElementById(id);
    return { hidden: el("dialog-modal").classList.contains("hidden"), title: el("dialog-title").textContent,
             message: el("dialog-message").textContent, ok: el("dialog-ok").textContent,
             inputShown: !el("dialog-input").classList.contains("hidden") };
  `);
  const answer = () => h.browser.waitFor(() => window.__answer !== undefined && { value: window.__answer });
  const shown = await open("Delete File");
  assert.deepEqual(shown, { hidden: false, title: "Delete File", message: "Delete <b>x</b>?", ok: "Confirm", inputShown: false });
  await h.browser.click("#dialog-ok");
  assert.deepEqual(await answer(), { value: true });
  assert.equal(await h.browser.evaluate(() => document.getElementById("dialog-modal").classList.contains("hidden")), true);

  for (const dismiss of ["#dialog-cancel", "#dialog-close"]) {
    await open("Confirm");
    await h.browser.click(dismiss);
    assert.deepEqual(await answer(), { value: false }, dismiss);
  }
  await open("Confirm");
  await h.browser.evaluate(() => document.getElementById("dialog-modal").dispatchEvent(new MouseEvent("click", { bubbles: true })));
  assert.deepEqual(await answer(), { value: false });
  // A click inside the card is not a click on the backdrop.
  await open("Confirm");
  await h.browser.click("#dialog-message");
  assert.equal(await h.browser.evaluate(() => window.__answer), null);
  await h.browser.click("#dialog-ok");
  assert.deepEqual(await answer(), { value: true });
});

test("prompt gives the trimmed text on OK and Enter, null on Escape and Cancel", async () => {
  const open = () => h.browser.execute(`
    const { promptDialog } = await import("/__src/core/dialog.js");
    window.__answer = undefined;
    promptDialog("New name:", "draft.lua").then((v) => (window.__answer = v));
    await new Promise((r) => setTimeout(r, 50));
    const input = document.getElementById("dialog-input");
    return { value: input.value, focused: document.activeElement === input,
             selected: input.selectionEnd - input.selectionStart, title: document.getElementById("dialog-title").textContent,
             ok: document.getElementById("dialog-ok").textContent };
  `);
  const answer = () => h.browser.waitFor(() => window.__answer !== undefined && { value: window.__answer });
  const type = (text) => h.browser.evaluate((t) => { document.getElementById("dialog-input").value = t; }, text);

  assert.deepEqual(await open(), { value: "draft.lua", focused: true, selected: 9, title: "Input", ok: "OK" });
  await type("  main.lua  ");
  await h.browser.click("#dialog-ok");
  assert.deepEqual(await answer(), { value: "main.lua" });

  await open();
  await type("   ");
  await h.browser.pressChord(["\uE007"]); // Enter
  assert.deepEqual(await answer(), { value: "" });

  await open();
  await h.browser.pressChord(["\uE00C"]); // Escape
  assert.deepEqual(await answer(), { value: null });

  await open();
  await h.browser.click("#dialog-cancel");
  assert.deepEqual(await answer(), { value: null });
});

test("a dialog opened over another dismisses the first and answers only for itself", async () => {
  const r = await h.browser.execute(`
    const { confirmDialog, promptDialog } = await import("/__src/core/dialog.js");
    const answers = [];
    confirmDialog("first").then((v) => answers.push(["first", v]));
    promptDialog("second", "x").then((v) => answers.push(["second", v]));
    await new Promise((r) => setTimeout(r, 20));
    document.getElementById("dialog-ok").click();
    document.getElementById("dialog-ok").click();
    await new Promise((r) => setTimeout(r, 20));
    return answers;
  `);
  assert.deepEqual(r, [["first", false], ["second", "x"]]);
});

test("swallowed keys never reach the editor; Ctrl+B and Ctrl+J reach their buttons", async () => {
  // The placeholder lies over the editor until a document is shown.
  await h.browser.evaluate(() => document.getElementById("editor-placeholder").classList.add("hidden"));
  await h.browser.click("#editor-host .cm-content");
  await h.browser.evaluate(() => {
    window.__seen = [];
    window.__clicks = [];
    document.querySelector("#editor-host .cm-content").addEventListener("keydown", (e) => {
      window.__seen.push(`${e.ctrlKey ? "Ctrl+" : ""}${e.metaKey ? "Meta+" : ""}${e.altKey ? "Alt+" : ""}${e.shiftKey ? "Shift+" : ""}${e.key}`);
    });
    for (const id of ["btn-toggle-explorer", "btn-toggle-output"]) {
      document.getElementById(id).addEventListener("click", () => window.__clicks.push(id));
    }
  });
  const CTRL = "\uE009", SHIFT = "\uE008", ALT = "\uE00A", META = "\uE03D", F12 = "\uE03C";
  for (const chord of [[F12], [CTRL, SHIFT, "i"], [CTRL, SHIFT, "j"], [CTRL, SHIFT, "c"], [META, ALT, "i"], [CTRL, "u"]]) {
    await h.browser.pressChord(chord);
  }
  await h.browser.pressChord([CTRL, "b"]);
  await h.browser.pressChord([CTRL, "j"]);
  const r = await h.browser.evaluate(() => ({
    seen: window.__seen.filter((k) => !/^(Ctrl\+|Meta\+|Alt\+|Shift\+)*(Control|Shift|Alt|Meta)$/.test(k)),
    clicks: window.__clicks,
  }));
  assert.deepEqual(r.seen, ["Ctrl+b", "Ctrl+j"]);
  assert.deepEqual(r.clicks, ["btn-toggle-explorer", "btn-toggle-output"]);
  assert.equal(await h.browser.evaluate(() => document.activeElement.classList.contains("cm-content")), true);
  await h.browser.evaluate(() => document.getElementById("editor-placeholder").classList.remove("hidden"));
});

test("the context menu is suppressed everywhere, text fields included", async () => {
  const r = await h.browser.evaluate(() =>
    ["terminal-input", "output-console", "titlebar"].map((id) => {
      const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      document.getElementById(id).dispatchEvent(e);
      return e.defaultPrevented;
    }),
  );
  assert.deepEqual(r, [true, true, true]);
});

test("a failed command shows the back-end's text unchanged; openInOs sends only the path", async () => {
  const r = await h.browser.execute(`
    const { openInOs } = await import("/__src/core/helpers.js");
    const before = window.__probe.calls.length;
    await openInOs("");
    await openInOs("/nope");
    const toast = [...document.querySelectorAll("#toast-container .toast")].pop();
    return { calls: window.__probe.calls.slice(before), toast: toast && [toast.className, toast.textContent] };
  `);
  assert.deepEqual(r.calls, [{ name: "open_path_in_os", keys: ["path"], args: { path: "/nope" } }]);
  assert.deepEqual(r.toast, ["toast error", "Path does not exist: /nope"]);
});

test("the page's policy blocks inline script and remote images and allows loopback images", async () => {
  const r = await h.browser.execute(`
    window.__inlineRan = false;
    const before = window.__probe.violations.length;
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true";
    document.body.appendChild(s);
    const remote = new Image(); remote.src = "http://example.invalid/x.png";
    const loop = new Image(); loop.src = "http://127.0.0.1:9/x.png";
    await new Promise((r) => setTimeout(r, 300));
    return { ran: window.__inlineRan, violations: window.__probe.violations.slice(before) };
  `);
  assert.equal(r.ran, false);
  assert.deepEqual(r.violations.map((v) => v.split(" ")[0]).sort(), ["img-src", "script-src-elem"]);
  assert.ok(r.violations.some((v) => v.includes("example.invalid")));
});
