// Steps the file and document tests take in the page, as the user takes them: typing
// into the editor, answering the page's dialog, reading the toasts and the calls.

/**
 * Loads the page over the fake shell with `config` and local `storage`, waits for the
 * editor and starts recording toasts.
 */
export async function loadWorkbench(h, config = {}, storage = {}) {
  await h.load(config, { storage });
  await h.browser.waitFor(() => document.querySelector("#editor-host .cm-editor"));
  await recordToasts(h.browser);
}

/**
 * Shows Settings once, so that it loads (a view loads when first shown) and its
 * controls follow the settings from then on, then goes back to the view shown before.
 */
export async function loadSettingsView(browser) {
  const before = await browser.evaluate(() => document.querySelector(".nav-item.active")?.dataset.view ?? null);
  await browser.click('.nav-item[data-view="settings"]');
  await browser.waitFor(() => document.querySelector("#theme-gallery .theme-pill"));
  if (before && before !== "settings") await browser.click(`.nav-item[data-view="${before}"]`);
}

/** Opens the fake shell's folder through the Open Folder button; waits for the row of `file`. */
export async function openProjectFolder(browser, root, file) {
  await browser.click("#btn-open-folder");
  await browser.waitFor((path) => document.querySelector(`#file-tree .tree-row[data-path="${path}"]`), { args: [`${root}/${file}`] });
}

/** Starts recording every toast the page shows (kind and text) into window.__toasts. */
export async function recordToasts(browser) {
  await browser.execute(`
    window.__toasts = [];
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) window.__toasts.push([n.className.replace("toast ", ""), n.textContent]);
    }).observe(document.getElementById("toast-container"), { childList: true });
  `);
}

/** Toasts shown since recording started (and forgets them). */
export async function takeToasts(browser) {
  return browser.evaluate(() => window.__toasts.splice(0));
}

/** Waits for a toast with exactly `text`; resolves with its kind. */
export async function toast(browser, text) {
  try {
    return await browser.waitFor((t) => {
      const hit = window.__toasts.find(([, shown]) => shown === t);
      return hit ? hit[0] : null;
    }, { args: [text] });
  } catch {
    const shown = await browser.evaluate(() => window.__toasts);
    throw new Error(`no toast "${text}"; shown: ${JSON.stringify(shown)}`);
  }
}

/** Waits for the page's dialog; resolves with its title and message. */
export async function dialogShown(browser) {
  return browser.waitFor(() => {
    const modal = document.getElementById("dialog-modal");
    if (modal.classList.contains("hidden")) return null;
    return { title: document.getElementById("dialog-title").textContent, message: document.getElementById("dialog-message").textContent };
  });
}

/** Answers the open dialog: a text for a prompt, true for OK, false for Cancel. */
export async function answerDialog(browser, answer) {
  const shown = await dialogShown(browser);
  await browser.evaluate((value) => {
    if (typeof value === "string") document.getElementById("dialog-input").value = value;
    document.getElementById(value === false ? "dialog-cancel" : "dialog-ok").click();
  }, answer);
  return shown;
}

/** Types `text` at the cursor of the editor, as keyboard input does. */
export async function typeInEditor(browser, text) {
  await browser.evaluate((t) => {
    const content = document.querySelector("#editor-host .cm-content");
    content.focus();
    document.execCommand("insertText", false, t);
  }, text);
}

/** Replaces the editor's whole text, as select-all and typing do. */
export async function replaceEditorText(browser, text) {
  await browser.evaluate((t) => {
    const content = document.querySelector("#editor-host .cm-content");
    content.focus();
    document.execCommand("selectAll");
    document.execCommand("insertText", false, t);
  }, text);
}

/** The editor's text as shown (lines joined by line feeds). */
export async function editorText(browser) {
  return browser.evaluate(() =>
    [...document.querySelectorAll("#editor-host .cm-content .cm-line")].map((l) => l.textContent).join("\n"),
  );
}

/** The calls of one command (name, argument keys, arguments) made so far. */
export async function callsOf(browser, name) {
  return browser.evaluate((n) => window.__probe.calls.filter((c) => c.name === n), name);
}

/** The tab bar: each tab's name, whether active and dirty, and its tooltip. */
export async function tabs(browser) {
  return browser.evaluate(() =>
    [...document.querySelectorAll("#tabs-bar .tab-item")].map((el) => ({
      name: el.querySelector(".tab-name").textContent,
      active: el.classList.contains("active"),
      dirty: el.querySelector(".tab-dirty")?.textContent ?? null,
      title: el.title,
    })),
  );
}

/** Clicks the tree row of `path` (its action button `act` when given). */
export async function clickRow(browser, path, act = null) {
  await browser.waitFor((p) => document.querySelector(`#file-tree .tree-row[data-path="${CSS.escape(p)}"]`), { args: [path] });
  await browser.evaluate(
    (p, a) => {
      const row = document.querySelector(`#file-tree .tree-row[data-path="${CSS.escape(p)}"]`);
      (a ? row.querySelector(`[data-act="${a}"]`) : row.querySelector(".tree-label")).click();
    },
    path,
    act,
  );
}

/** The files of the fake file system (path → text). */
export async function files(browser) {
  return browser.evaluate(() => Object.fromEntries(window.__probe.fs.files));
}
