// Settings in the real page: the stored record, every change applied, themes and
// accents, export, import, reset, the Settings filter and the interface languages.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { openHarness } from "./support/harness.mjs";

const KEY = "mirelo.settings.v1";

let h;
before(async () => {
  h = await openHarness();
});
after(async () => {
  await h?.close();
});

const ready = () => h.browser.waitFor(() => document.querySelector("#editor-host .cm-editor") && document.documentElement.dataset.theme);

/** Shows the Settings view (which loads when first shown) and waits until it has drawn. */
async function openSettings() {
  await h.browser.click('.nav-item[data-view="settings"]');
  await h.browser.waitFor(() => document.querySelector("#theme-gallery .theme-pill"));
}

/** A fresh page with the Settings view shown, so that its controls show the record. */
async function fresh(config = {}, storage = {}) {
  await h.load(config, { storage });
  await ready();
  await openSettings();
}

/** Loads the page again over the same storage, as a restart does, and shows Settings. */
async function restart() {
  await h.browser.navigate(`${h.server.url}/`);
  await ready();
  await openSettings();
}

/** Sets a Settings control as the user does and lets its change event run. */
const setControl = (id, value) =>
  h.browser.evaluate((id, value) => {
    const el = document.getElementById(id);
    if (el.type === "checkbox") el.checked = value;
    else el.value = value;
    el.dispatchEvent(new Event("change", { bubbles: true }));
    return el.type === "checkbox" ? el.checked : el.value;
  }, id, value);

const stored = () => h.browser.evaluate((key) => JSON.parse(localStorage.getItem(key)), KEY);
const storedText = () => h.browser.evaluate((key) => localStorage.getItem(key), KEY);
const lastToast = () => h.browser.evaluate(() => {
  const el = document.getElementById("toast-container").lastElementChild;
  return el ? [el.className, el.textContent] : null;
});
const errors = () => h.browser.evaluate(() => window.__probe.errors);

test("a stored record shows at start, is not written back, and every change is saved over it", async () => {
  const record = { theme: "dracula", fontSize: 18, locale: "vi", showMascot: false, futureKey: { keep: [1] } };
  await fresh({}, { [KEY]: JSON.stringify(record) });
  const shown = await h.browser.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    lang: document.documentElement.lang,
    select: document.getElementById("setting-theme").value,
    size: document.getElementById("setting-font-size").value,
    mascot: document.getElementById("mascot-box").classList.contains("hidden"),
    nav: document.querySelector('.nav-item[data-view="settings"] [data-i18n]').textContent,
    editorFont: getComputedStyle(document.querySelector(".cm-content")).fontSize,
  }));
  assert.deepEqual(shown, { theme: "dracula", lang: "vi", select: "dracula", size: "18", mascot: true, nav: "Cài đặt", editorFont: "18px" });
  assert.equal(await storedText(), JSON.stringify(record));

  assert.equal(await setControl("setting-font-size", "40"), "28");
  assert.equal(await setControl("setting-word-wrap", true), true);
  const saved = await stored();
  assert.equal(saved.fontSize, 28);
  assert.equal(saved.wordWrap, true);
  assert.deepEqual(saved.futureKey, { keep: [1] });
  assert.equal(Object.keys(saved).length, 48);

  await restart();
  const again = await h.browser.evaluate(() => ({
    size: document.getElementById("setting-font-size").value,
    wrap: document.getElementById("setting-word-wrap").checked,
    wrapping: document.querySelector(".cm-content").classList.contains("cm-lineWrapping"),
  }));
  assert.deepEqual(again, { size: "28", wrap: true, wrapping: true });
  assert.deepEqual(await errors(), []);
});

test("stored text that is not a record, or values of the wrong kind, give the defaults (numbers the nearest allowed value) without breaking the page", async () => {
  for (const text of ["not json", "null", "[1,2]"]) {
    await fresh({}, { [KEY]: text });
    assert.equal(await h.browser.evaluate(() => document.documentElement.dataset.theme), "light", text);
    assert.equal(await storedText(), text, "nothing is written until the first change");
  }
  const broken = {
    theme: 7, locale: "xx", explorerPos: "top", consolePos: 1, fontSize: "huge", tabSize: 0,
    uiScale: 250, enabledExtensions: "all", lineHeight: null, accent: "url(x)", fontFamily: "</style>",
  };
  await fresh({}, { [KEY]: JSON.stringify(broken) });
  const page = await h.browser.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    lang: document.documentElement.lang,
    explorerDock: document.getElementById("explorer-panel").parentElement.id,
    outputDock: document.getElementById("bottom-panel").parentElement.id,
    bodyFont: getComputedStyle(document.body).fontSize,
    accent: document.documentElement.style.getPropertyValue("--accent"),
    code: document.documentElement.style.getPropertyValue("--font-code"),
    indent: document.getElementById("status-indent").textContent,
    controls: ["setting-theme", "setting-font-size", "setting-tab-size", "setting-line-height"].map((id) => document.getElementById(id).value),
  }));
  assert.deepEqual(page, {
    theme: "light", lang: "en", explorerDock: "ws-left-dock", outputDock: "ws-bottom-dock", bodyFont: "14px",
    accent: "", code: '"JetBrains Mono", monospace', indent: "Spaces: 2", controls: ["light", "14", "2", "1.62"],
  });
  assert.deepEqual(await errors(), []);
});

// Theme id, then the page's --bg-panel, --accent and --text, and the editor's background and gutter.
const THEME_COLOURS = [
  ["light", "#fafaff", "#6757f5", "#171a45", "#ffffff", "#fafbff"],
  ["github-light", "#ffffff", "#0969da", "#1f2328", "#ffffff", "#f6f8fa"],
  ["solarized-light", "#fdf6e3", "#268bd2", "#46585e", "#fdf6e3", "#eee8d5"],
  ["ocean", "#f5fbfd", "#0891b2", "#123142", "#f9fcfd", "#eef7fa"],
  ["dark", "#1e2133", "#7f71ff", "#eef0ff", "#1d2033", "#191c2d"],
  ["github-dark", "#0d1117", "#2f81f7", "#e6edf3", "#0d1117", "#0d1117"],
  ["jetbrains-darcula", "#2b2b2b", "#6897bb", "#d0d7df", "#2b2b2b", "#313335"],
  ["jetbrains-mono", "#1e1f22", "#3574f0", "#dfe1e5", "#1e1f22", "#1e1f22"],
  ["one-dark", "#282c34", "#61afef", "#d7dae0", "#282c34", "#282c34"],
  ["dracula", "#282a36", "#bd93f9", "#f8f8f2", "#282a36", "#282a36"],
  ["tokyo-night", "#1a1b26", "#7aa2f7", "#c0caf5", "#1a1b26", "#16161e"],
  ["catppuccin-mocha", "#1e1e2e", "#cba6f7", "#cdd6f4", "#1e1e2e", "#181825"],
  ["nord", "#2e3440", "#88c0d0", "#eceff4", "#2e3440", "#2e3440"],
  ["monokai", "#272822", "#a6e22e", "#f8f8f2", "#272822", "#272822"],
  ["midnight", "#0f1119", "#8b7cff", "#f1f3ff", "#090b10", "#07080d"],
];
const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(", ")})`;
/** The contrast ratio of two "rgb(r, g, b)" colours. */
function contrast(a, b) {
  const luminance = (text) => {
    const [r, g, bl] = text.match(/\d+/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test("each theme sets the root attribute, the page palette and the editor colours, and marks its gallery pill", async () => {
  await fresh();
  await openSettings();
  const gallery = await h.browser.evaluate(() =>
    [...document.querySelectorAll("#theme-gallery .theme-pill")].map((p) => [p.dataset.theme, p.textContent, p.querySelectorAll(".theme-dot").length]));
  assert.deepEqual(gallery.map((g) => g[0]), THEME_COLOURS.map((c) => c[0]));
  assert.deepEqual(gallery[8], ["one-dark", "One Dark Pro", 3]);
  for (const [id, panel, accent, text, editorBg, gutterBg] of THEME_COLOURS) {
    await setControl("setting-theme", id);
    const seen = await h.browser.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      return {
        attr: document.documentElement.dataset.theme,
        panel: root.getPropertyValue("--bg-panel").trim(),
        accent: root.getPropertyValue("--accent").trim(),
        text: root.getPropertyValue("--text").trim(),
        editorBg: getComputedStyle(document.querySelector(".cm-editor")).backgroundColor,
        gutterBg: getComputedStyle(document.querySelector(".cm-gutters")).backgroundColor,
        active: [...document.querySelectorAll("#theme-gallery .theme-pill.active")].map((p) => p.dataset.theme),
        onAccent: getComputedStyle(document.querySelector(".nav-item.active")).color,
        scheme: getComputedStyle(document.documentElement).colorScheme,
      };
    });
    const { onAccent, ...palette } = seen;
    const scheme = ["light", "github-light", "solarized-light", "ocean"].includes(id) ? "light" : "dark";
    assert.deepEqual(palette, { attr: id, panel, accent, text, editorBg: rgb(editorBg), gutterBg: rgb(gutterBg), active: [id], scheme }, id);
    // Text on the accent fill stays readable.
    assert.ok(contrast(onAccent, rgb(accent)) >= 3, `${id}: ${onAccent} on ${accent}`);
    assert.equal((await stored()).theme, id);
  }
  // The gallery chooses too.
  await h.browser.click('#theme-gallery .theme-pill[data-theme="nord"]');
  assert.equal(await h.browser.evaluate(() => document.getElementById("setting-theme").value), "nord");
  assert.equal(await h.browser.evaluate(() => document.documentElement.dataset.theme), "nord");
});

test("an accent swatch overrides the theme's accent until clicked again or a theme is chosen", async () => {
  await fresh();
  await openSettings();
  const accentState = () => h.browser.evaluate(() => ({
    accent: document.documentElement.style.getPropertyValue("--accent"),
    hover: document.documentElement.style.getPropertyValue("--accent-hover"),
    active: [...document.querySelectorAll("#accent-swatches .swatch.active")].map((s) => s.dataset.accent),
    computed: getComputedStyle(document.documentElement).getPropertyValue("--accent").trim(),
  }));
  await h.browser.click('#accent-swatches .swatch[data-accent="#e11d48"]');
  assert.deepEqual(await accentState(), {
    accent: "#e11d48", hover: "color-mix(in srgb, #e11d48 85%, #000)", active: ["#e11d48"], computed: "#e11d48",
  });
  assert.equal((await stored()).accent, "#e11d48");
  await h.browser.click('#accent-swatches .swatch[data-accent="#e11d48"]');
  assert.deepEqual(await accentState(), { accent: "", hover: "", active: [], computed: "#6757f5" });
  await h.browser.click('#accent-swatches .swatch[data-accent="#0d9488"]');
  await setControl("setting-theme", "github-dark");
  assert.deepEqual(await accentState(), { accent: "", hover: "", active: [], computed: "#2f81f7" });
  assert.equal((await stored()).accent, "");
  // A stored accent in capitals still marks its swatch.
  await fresh({}, { [KEY]: JSON.stringify({ accent: "#0F9D6E" }) });
  assert.deepEqual((await accentState()).active, ["#0f9d6e"]);
});

test("Follow System takes the operating system's scheme and follows its changes", async () => {
  await fresh();
  await h.browser.cdp("Emulation.setEmulatedMedia", { features: [{ name: "prefers-color-scheme", value: "dark" }] });
  try {
    await setControl("setting-theme", "system");
    const look = () => h.browser.evaluate(() => ({
      attr: document.documentElement.dataset.theme,
      editor: getComputedStyle(document.querySelector(".cm-editor")).backgroundColor,
      active: document.querySelectorAll("#theme-gallery .theme-pill.active").length,
    }));
    assert.deepEqual(await look(), { attr: "dark", editor: rgb("#1d2033"), active: 0 });
    await h.browser.cdp("Emulation.setEmulatedMedia", { features: [{ name: "prefers-color-scheme", value: "light" }] });
    await h.browser.waitFor(() => document.documentElement.dataset.theme === "light");
    assert.deepEqual(await look(), { attr: "light", editor: rgb("#ffffff"), active: 0 });
    // Under a chosen theme the scheme no longer matters.
    await setControl("setting-theme", "nord");
    await h.browser.cdp("Emulation.setEmulatedMedia", { features: [{ name: "prefers-color-scheme", value: "dark" }] });
    await new Promise((r) => setTimeout(r, 100));
    assert.equal((await look()).attr, "nord");
  } finally {
    await h.browser.cdp("Emulation.setEmulatedMedia", { features: [] });
  }
});

test("the look and editor options apply at each change", async () => {
  await fresh();
  await setControl("setting-ui-scale", "110");
  await setControl("setting-ui-style", "sharp");
  await setControl("setting-compact", true);
  await setControl("setting-show-statusbar", false);
  await setControl("setting-toolbar-labels", false);
  await setControl("setting-console-font-size", "16.5");
  await setControl("setting-font-family", '"Consolas", monospace');
  await setControl("setting-line-height", "2");
  await setControl("setting-font-ligatures", false);
  await setControl("setting-tab-size", "2");
  await setControl("setting-insert-spaces", false);
  await setControl("setting-line-numbers", false);
  await setControl("setting-code-folding", false);
  await setControl("setting-read-only", true);
  await setControl("setting-default-target", "project");
  const look = await h.browser.evaluate(() => {
    const root = document.documentElement;
    const scroller = document.querySelector(".cm-scroller");
    return {
      body: getComputedStyle(document.body).fontSize,
      style: root.dataset.uiStyle, density: root.dataset.density,
      classes: ["hide-statusbar", "compact-toolbar"].map((c) => root.classList.contains(c)),
      statusbar: getComputedStyle(document.querySelector(".statusbar")).display,
      console: getComputedStyle(document.getElementById("output-console")).fontSize,
      code: root.style.getPropertyValue("--font-code"),
      lineHeight: scroller.style.lineHeight, family: scroller.style.fontFamily, ligatures: scroller.style.fontVariantLigatures,
      indent: document.getElementById("status-indent").textContent,
      gutters: document.querySelectorAll(".cm-lineNumbers, .cm-foldGutter").length,
      readOnly: document.querySelector(".cm-content").getAttribute("aria-readonly"),
      target: document.getElementById("cfg-target").value,
    };
  });
  assert.deepEqual(look, {
    body: "14px", style: "sharp", density: "compact", classes: [true, true], statusbar: "none", console: "16.5px",
    code: '"Consolas", monospace', lineHeight: "2", family: "Consolas, monospace", ligatures: "none",
    indent: "Tabs: 2", gutters: 0, readOnly: "true", target: "project",
  });
  await setControl("setting-ui-scale", "90");
  assert.equal(await h.browser.evaluate(() => getComputedStyle(document.body).fontSize), "12px");
  // The Run Configuration's target follows the default at every apply, whichever setting changed.
  await h.browser.evaluate(() => {
    const target = document.getElementById("cfg-target");
    target.value = "file";
    target.dispatchEvent(new Event("change"));
  });
  await setControl("setting-clear-output", false);
  assert.equal(await h.browser.evaluate(() => document.getElementById("cfg-target").value), "project");
});

test("number controls fall back and clamp before they are saved", async () => {
  await fresh();
  const cases = [
    ["setting-font-size", "abc", "fontSize", 14], ["setting-font-size", "9", "fontSize", 11],
    ["setting-timeout", "1", "timeoutSecs", 5], ["setting-timeout", "0", "timeoutSecs", 30],
    ["setting-preview-port", "70000", "previewPort", 65535], ["setting-preview-port", "0", "previewPort", 0],
    ["setting-autosave-delay", "61", "autoSaveDelay", 60], ["setting-console-font-size", "", "consoleFontSize", 12.5],
  ];
  for (const [id, raw, key, expected] of cases) {
    assert.equal(await setControl(id, raw), String(expected), `${id} ${raw}`);
    assert.equal((await stored())[key], expected, `${key} ${raw}`);
  }
  await setControl("setting-default-args", "--verbose -n 2");
  await setControl("setting-env-vars", "A=1\nB=2");
  const saved = await stored();
  assert.deepEqual([saved.defaultArgs, saved.envVars], ["--verbose -n 2", "A=1\nB=2"]);
});

test("the time limit's field names its range and says so when a typed value is brought into it", async () => {
  await fresh();
  const label = await h.browser.evaluate(() =>
    document.getElementById("setting-timeout").closest(".setting-row").querySelector(".setting-label").textContent);
  assert.equal(label, "Execution timeout (5\u2013300 seconds)");
  const cases = [
    // typed, saved, the notice (null: none)
    ["2", 5, "Execution timeout must be 5\u2013300 seconds: set to 5."],
    ["900", 300, "Execution timeout must be 5\u2013300 seconds: set to 300."],
    ["45", 45, null],
    ["5", 5, null],
  ];
  for (const [typed, saved, notice] of cases) {
    await h.browser.evaluate(() => document.getElementById("toast-container").replaceChildren());
    assert.equal(await setControl("setting-timeout", typed), String(saved), typed);
    assert.equal((await stored()).timeoutSecs, saved, typed);
    assert.deepEqual(await lastToast(), notice === null ? null : ["toast info", notice], typed);
  }
  assert.deepEqual(await errors(), []);
});

test("the editor font steps by one within 11 to 28 px from the keys", async () => {
  await fresh({}, { [KEY]: JSON.stringify({ fontSize: 27 }) });
  await h.browser.pressChord(["\uE009", "="]);
  assert.deepEqual(await lastToast(), ["toast info", "Editor font: 28px"]);
  await h.browser.pressChord(["\uE009", "="]);
  assert.deepEqual(await lastToast(), ["toast info", "Editor font: 28px"]);
  assert.equal((await stored()).fontSize, 28);
  await fresh({}, { [KEY]: JSON.stringify({ fontSize: 11 }) });
  await h.browser.pressChord(["\uE009", "-"]);
  assert.deepEqual(await lastToast(), ["toast info", "Editor font: 11px"]);
  await h.browser.pressChord(["\uE009", "\uE008", "+"]);
  assert.equal((await stored()).fontSize, 12);
  assert.equal(await h.browser.evaluate(() => getComputedStyle(document.querySelector(".cm-content")).fontSize), "12px");
});

test("export writes the record indented by two spaces to the chosen file", async () => {
  await fresh({ savePath: "/tmp/out/mirelo-settings.json" }, { [KEY]: JSON.stringify({ theme: "nord", extra: 1 }) });
  await openSettings();
  await h.browser.click("#btn-export-settings");
  await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "write_file"));
  const r = await h.browser.evaluate(() => ({
    dialog: window.__probe.windowCalls.filter((c) => c.startsWith("save")),
    call: window.__probe.calls.find((c) => c.name === "write_file"),
  }));
  assert.deepEqual(r.dialog, ['save {"defaultPath":"mirelo-settings.json","title":"Export Settings"}']);
  assert.deepEqual(r.call.keys, ["path", "content"]);
  assert.equal(r.call.args.path, "/tmp/out/mirelo-settings.json");
  const written = JSON.parse(r.call.args.content);
  assert.equal(r.call.args.content, JSON.stringify(written, null, 2));
  assert.equal(written.theme, "nord");
  assert.equal(written.extra, 1);
  assert.equal(Object.keys(written).length, 48);
  await h.browser.waitFor(() => document.getElementById("toast-container").textContent.includes("Settings exported"));
  assert.deepEqual(await lastToast(), ["toast success", "Settings exported"]);

  await fresh({ savePath: "/nope/s.json", replies: { write_file: { err: "Failed to write '/nope/s.json': denied" } } });
  await openSettings();
  await h.browser.click("#btn-export-settings");
  await h.browser.waitFor(() => document.getElementById("toast-container").textContent.includes("Export failed"));
  assert.deepEqual(await lastToast(), ["toast error", "Export failed: Failed to write '/nope/s.json': denied"]);

  await fresh({ savePath: null });
  await openSettings();
  await h.browser.click("#btn-export-settings");
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(await h.browser.evaluate(() => window.__probe.calls.filter((c) => c.name === "write_file").length), 0);
});

const fileReply = (content) => ({ ok: { path: "/tmp/s.json", content, line_ending: "LF", encoding: "UTF-8", size_bytes: content.length } });

test("import replaces the settings with the file's over the defaults; a bad file changes nothing", async () => {
  const before = { fontSize: 20, theme: "dracula", locale: "ja" };
  const importOnce = async (reply) => {
    await fresh({ openPath: "/tmp/s.json", replies: { read_file: reply } }, { [KEY]: JSON.stringify(before) });
    await openSettings();
    await h.browser.click("#btn-import-settings");
    await h.browser.waitFor(() => document.getElementById("toast-container").children.length > 0);
    return {
      toast: await lastToast(),
      saved: await stored(),
      theme: await h.browser.evaluate(() => document.documentElement.dataset.theme),
      call: await h.browser.evaluate(() => window.__probe.calls.find((c) => c.name === "read_file")),
      dialog: await h.browser.evaluate(() => window.__probe.windowCalls.filter((c) => c.startsWith("open"))),
    };
  };

  const good = await importOnce(fileReply(JSON.stringify({ theme: "nord", fontSize: 99 })));
  assert.deepEqual(good.toast, ["toast success", "Settings imported"]);
  assert.deepEqual(good.dialog, ['open {"directory":false,"multiple":false,"title":"Import Settings JSON"}']);
  assert.deepEqual(good.call.args, { path: "/tmp/s.json" });
  assert.equal(good.theme, "nord");
  assert.equal(good.saved.theme, "nord");
  assert.equal(good.saved.fontSize, 28, "out of range: the nearest allowed size");
  assert.equal(good.saved.locale, "en", "what the file leaves out is the default, not the earlier value");

  for (const [reply, text] of [
    [fileReply("{ not json"), /^Import failed: .*JSON/],
    [fileReply("[1, 2]"), /^Import failed: the file does not hold a settings object$/],
    [fileReply("null"), /^Import failed: the file does not hold a settings object$/],
    [{ err: "File not found: /tmp/s.json" }, /^Import failed: File not found: \/tmp\/s\.json$/],
  ]) {
    const bad = await importOnce(reply);
    assert.equal(bad.toast[0], "toast error");
    assert.match(bad.toast[1], text);
    assert.deepEqual(bad.saved, before, "the stored settings stay as they were");
    assert.equal(bad.theme, "dracula");
  }
});

test("an import reads a file that starts with a byte-order mark and names the keys that are no setting", async () => {
  // The file's text, the toast, what the stored record then holds of the keys named.
  const cases = [
    ["\uFEFF" + JSON.stringify({ theme: "nord", fontSize: 16 }, null, 2), ["toast success", "Settings imported"], { theme: "nord", fontSize: 16 }],
    [JSON.stringify({ fontsize: 20, Theme: "dracula", fontSize: 16 }),
      ["toast info", "Settings imported; could not take fontsize, Theme, which keep their defaults"],
      { fontsize: undefined, Theme: undefined, theme: "light", fontSize: 16 }],
    ['\uFEFF{"tabSize":"4","theme":"nord","font-size":18,"__proto__":{"polluted":true}}',
      ["toast info", "Settings imported; could not take tabSize, font-size, __proto__, which keep their defaults"],
      { tabSize: 4, theme: "nord", "font-size": undefined, fontSize: 14, polluted: undefined }],
  ];
  for (const [text, toast, kept] of cases) {
    await fresh({ openPath: "/tmp/s.json", replies: { read_file: fileReply(text) } }, { [KEY]: JSON.stringify({ theme: "monokai" }) });
    await openSettings();
    await h.browser.click("#btn-import-settings");
    await h.browser.waitFor(() => document.getElementById("toast-container").children.length > 0);
    assert.deepEqual(await lastToast(), toast, text);
    const saved = await stored();
    assert.deepEqual(Object.fromEntries(Object.keys(kept).map((key) => [key, saved[key]])), kept, text);
    assert.equal(await h.browser.evaluate(() => document.documentElement.dataset.theme), kept.theme ?? "light", text);
  }
  assert.deepEqual(await errors(), []);
});

test("an import keeps what it can: numbers come within range, typed fonts and colours stay, the message names the rest", async () => {
  await fresh({ openPath: "/tmp/s.json", replies: { read_file: fileReply(JSON.stringify({
    timeoutSecs: 600, fontSize: 30, uiScale: 250, fontFamily: "Fira Code, monospace", accent: "tomato",
    theme: "no-such-theme", tabSize: "4", locale: "ja", readOnly: "yes",
  })) } });
  await openSettings();
  await h.browser.click("#btn-import-settings");
  await h.browser.waitFor(() => document.getElementById("toast-container").children.length > 0);
  assert.deepEqual(await lastToast(), ["toast info", "Settings imported; could not take theme, tabSize, readOnly, which keep their defaults"]);
  const saved = await stored();
  assert.deepEqual(
    [saved.timeoutSecs, saved.fontSize, saved.uiScale, saved.fontFamily, saved.accent, saved.theme, saved.tabSize, saved.locale, saved.readOnly],
    [300, 28, 110, "Fira Code, monospace", "tomato", "light", 4, "ja", false],
  );
  const page = await h.browser.evaluate(() => ({
    code: document.documentElement.style.getPropertyValue("--font-code"),
    accent: getComputedStyle(document.documentElement).getPropertyValue("--accent").trim(),
    editorFont: getComputedStyle(document.querySelector("#editor-host .cm-scroller")).fontFamily,
    lang: document.documentElement.lang,
    controls: ["setting-timeout", "setting-font-size", "setting-ui-scale"].map((id) => document.getElementById(id).value),
  }));
  assert.deepEqual(page, {
    code: "Fira Code, monospace", accent: "tomato", editorFont: '"Fira Code", monospace', lang: "ja", controls: ["300", "28", "110"],
  });
  // A record the page stored itself is loaded by the same rules after a restart.
  await restart();
  assert.equal(await h.browser.evaluate(() => document.getElementById("setting-timeout").value), "300");
  // The kept family is a choice of the font selector, shown as the chosen one; it goes
  // once one of the selector's own is chosen.
  const fonts = () => h.browser.evaluate(() => {
    const select = document.getElementById("setting-font-family");
    return { value: select.value, shown: select.selectedOptions[0]?.textContent, count: select.options.length };
  });
  assert.deepEqual(await fonts(), { value: "Fira Code, monospace", shown: "Fira Code, monospace", count: 5 });
  await setControl("setting-font-family", '"Consolas", monospace');
  assert.deepEqual(await fonts(), { value: '"Consolas", monospace', shown: "Consolas", count: 4 });
  assert.deepEqual(await errors(), []);
});

test("reset asks first and then puts every setting back", async () => {
  await fresh({}, { [KEY]: JSON.stringify({ theme: "monokai", tabSize: 8, futureKey: 1 }) });
  await openSettings();
  await h.browser.click("#btn-reset-settings");
  const dialog = await h.browser.evaluate(() => [document.getElementById("dialog-title").textContent, document.getElementById("dialog-message").textContent]);
  assert.deepEqual(dialog, ["Reset Settings", "Reset all Quenlow preferences to defaults?"]);
  await h.browser.click("#dialog-cancel");
  await new Promise((r) => setTimeout(r, 100));
  assert.equal((await stored()).theme, "monokai");
  await h.browser.click("#btn-reset-settings");
  await h.browser.click("#dialog-ok");
  await h.browser.waitFor(() => document.documentElement.dataset.theme === "light");
  const saved = await stored();
  assert.equal(saved.tabSize, 4);
  assert.equal(saved.futureKey, undefined);
  assert.equal(Object.keys(saved).length, 47);
  assert.deepEqual(await lastToast(), ["toast success", "Settings reset to defaults"]);
  assert.equal(await h.browser.evaluate(() => document.getElementById("setting-tab-size").value), "4");
});

test("the filter shows matching rows of every tab together; clearing it or a tab click returns to the tab", async () => {
  await fresh();
  await openSettings();
  await h.browser.click('#settings-nav [data-st-tab="runner"]');
  const type = (text) => h.browser.evaluate((text) => {
    const box = document.getElementById("settings-search");
    box.value = text;
    box.dispatchEvent(new Event("input", { bubbles: true }));
  }, text);
  const state = () => h.browser.evaluate(() => ({
    sections: [...document.querySelectorAll("[data-st-section]")]
      .filter((s) => getComputedStyle(s).display !== "none").map((s) => s.dataset.stSection),
    rows: [...document.querySelectorAll("[data-st-section] [data-search]")]
      .filter((r) => r.offsetParent !== null).map((r) => (r.querySelector("[id^=setting-]") ?? r.querySelector("[id]"))?.id),
    search: document.getElementById("settings-search").value,
    cards: [...document.querySelectorAll("[data-st-section] .settings-card")]
      .filter((c) => c.offsetParent !== null).map((c) => c.querySelector("h3")?.textContent),
  }));
  await type("  FONT ");
  assert.deepEqual(await state(), {
    sections: ["layout", "editor"],
    rows: ["setting-console-font-size", "setting-font-ligatures", "setting-font-family", "setting-font-size"],
    search: "  FONT ",
    // A card of a shown tab with no matching row is not shown, header and all.
    cards: ["Workspace & Console Style", "Typography & Layout"],
  });
  // The visible text counts as well as the keywords.
  await type("packages folder");
  assert.deepEqual((await state()).rows, ["settings-storage-path"]);
  // So do the choices of a drop-down list, chosen or not, in any letter case.
  for (const [query, rows] of [
    ["desktop", ["setting-preview-viewport"]],
    ["1280", ["setting-preview-viewport"]],
    ["CRISP", ["setting-ui-style"]],
    ["sharp", ["setting-ui-style"]],
  ]) {
    await type(query);
    assert.deepEqual((await state()).rows, rows, query);
  }
  await type("");
  const cleared = await state();
  assert.deepEqual(cleared.sections, ["runner"]);
  assert.equal(cleared.rows.length, 5);
  assert.equal(cleared.cards.length, await h.browser.evaluate(() =>
    document.querySelectorAll('[data-st-section="runner"] .settings-card').length));
  await type("theme");
  await h.browser.click('#settings-nav [data-st-tab="preview"]');
  const clicked = await state();
  assert.deepEqual(clicked.sections, ["preview"]);
  assert.equal(clicked.search, "");
  assert.equal(clicked.rows.length, 4);
});

test("choosing a language translates the static texts; texts the page wrote stay", async () => {
  await fresh();
  const texts = () => h.browser.evaluate(() => ({
    lang: document.documentElement.lang,
    nav: document.querySelector('.nav-item[data-view="workspace"] [data-i18n]').textContent,
    placeholder: document.getElementById("settings-search").placeholder,
    title: document.getElementById("btn-cycle-layout").title,
    option: document.querySelector('#setting-ui-style option[value="glass"]').textContent,
    tab: document.getElementById("tb-active-label").textContent,
    editorCard: document.querySelector('[data-st-section="editor"] h3').textContent,
    console: document.getElementById("output-console").textContent,
    folder: document.getElementById("explorer-root-label").textContent,
    state: document.getElementById("status-state").textContent,
  }));
  await setControl("setting-locale", "ja");
  assert.deepEqual(await texts(), {
    lang: "ja", nav: "ワークスペース", placeholder: "設定を絞り込み...", title: "ワークスペースのレイアウトを切り替え",
    option: "すりガラス", tab: "設定", editorCard: "Typography & Layout",
    console: "準備完了。ファイルを開いて実行をクリックしてください。", folder: "フォルダーが開かれていません", state: "待機中",
  });
  await setControl("setting-locale", "zh");
  assert.equal((await texts()).console, "就绪。打开文件并点击运行。");
  // Once the page has written its own content there, a language change leaves it.
  await h.browser.evaluate(() => {
    document.getElementById("output-console").textContent = "hello from my program\n";
    document.getElementById("explorer-root-label").textContent = "my-project";
    document.getElementById("status-state").textContent = "Running...";
  });
  await setControl("setting-locale", "vi");
  const vi = await texts();
  assert.deepEqual([vi.nav, vi.console, vi.folder, vi.state], ["Không gian làm việc", "hello from my program\n", "my-project", "Running..."]);
  await setControl("setting-locale", "en");
  assert.equal((await texts()).nav, "Workspace");
  assert.deepEqual(await errors(), []);
});
