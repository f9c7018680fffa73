// The page's skeleton: every element id once, the head and body order, the initial
// active, hidden and disabled states, and that start-up keeps all of it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { openHarness } from "./support/harness.mjs";

const IDS = `titlebar titlebar-tabs tb-tab-home tb-tab-active tb-active-icon tb-active-label tb-active-close
tb-update-pill tb-update-count win-min win-max win-close
nav-update-badge mascot-box
view-home btn-home-new-file btn-home-open-file btn-home-open-folder btn-home-hub home-starter-grid
btn-clear-recents home-recent-list btn-sample-hello btn-sample-project btn-sample-velo btn-home-runtimes
home-runtime-summary home-runtime-chips
view-workspace workspace-body ws-left-dock explorer-panel btn-undo-fs btn-open-file btn-open-folder
btn-new-file btn-new-folder btn-refresh-tree explorer-root-label file-tree btn-empty-open-folder
explorer-resize-handle ws-center-col
tabs-bar btn-toggle-explorer btn-save btn-save-as btn-undo btn-redo btn-font-dec btn-font-inc
btn-format-code btn-preview-web btn-run btn-stop btn-cycle-layout btn-zen-mode btn-toggle-output btn-toggle-config
editor-split editor-host editor-placeholder btn-ph-new-file btn-ph-open-file btn-ph-open-folder btn-ph-sample
image-viewer image-meta btn-svg-toggle-code btn-img-zoom-out btn-img-zoom-reset btn-img-zoom-in
btn-media-reveal btn-media-open image-stage image-preview-el binary-viewer binary-name binary-meta
btn-bin-open btn-bin-reveal web-preview-pane preview-url preview-viewports btn-preview-reload
btn-preview-external btn-preview-close preview-canvas preview-iframe
ws-bottom-dock bottom-panel output-resize-handle run-state-badge run-timing btn-copy-output btn-clear-output
tab-output output-console output-stdin-bar output-stdin-input btn-output-stdin-send btn-output-stdin-eof
tab-terminal term-cwd-label btn-term-restart btn-term-stop btn-term-clear terminal-output
terminal-input-bar terminal-input btn-term-send tab-problems
ws-right-dock config-resize-handle config-panel cfg-lang-icon cfg-language cfg-target cfg-cwd cfg-args
btn-save-project-cfg cfg-note
view-hub hub-search hub-cat-select hub-sort-select hub-view-toggle hub-categories btn-hub-learn-more
hub-cards btn-hub-check-updates btn-hub-manage-all hub-runtime-preview-list
view-runtimes btn-check-updates btn-clear-cache runtime-summary-cards runtime-storage-root
btn-change-storage btn-reset-storage btn-open-storage runtime-last-checked runtime-filters
rt-updates-count runtime-progress-bar runtime-list
view-extensions ext-search ext-filters ext-summary ext-cards
view-settings settings-search btn-export-settings btn-import-settings btn-reset-settings settings-nav
settings-sections theme-gallery accent-swatches settings-storage-path btn-settings-change-storage
btn-settings-reset-storage
setting-locale setting-theme setting-ui-style setting-ui-scale setting-compact setting-show-mascot
setting-reopen-last setting-show-statusbar setting-show-status-ram setting-show-status-cpu
setting-show-status-time setting-layout-preset setting-explorer-pos setting-console-pos setting-config-pos
setting-console-font-size setting-toolbar-labels setting-font-ligatures setting-autofocus-stdin
setting-font-family setting-font-size setting-line-height setting-tab-size setting-insert-spaces
setting-word-wrap setting-line-numbers setting-code-folding setting-active-line setting-close-brackets
setting-read-only setting-trim-whitespace setting-final-newline setting-autosave-run setting-autosave-delay
setting-timeout setting-default-target setting-default-args setting-clear-output setting-env-vars
setting-preview-port setting-preview-viewport setting-auto-preview setting-auto-reload
setting-auto-check-updates
view-about btn-check-app-update btn-about-copy-info btn-about-open-data app-update-result app-update-title
app-update-message about-env-platform about-env-runtimes about-env-extensions about-env-theme about-env-storage
status-dot status-version status-lang-wrap status-lang-icon status-runtime status-mid status-cursor
status-indent status-encoding status-eol status-doc-stats status-update-btn status-update-text status-ram
status-cpu status-session-time status-state
details-modal modal-title btn-close-modal modal-body dialog-modal dialog-title dialog-close dialog-message
dialog-input dialog-cancel dialog-ok toast-container`.split(/\s+/);

const HIDDEN = `tb-update-pill nav-update-badge btn-format-code image-viewer btn-svg-toggle-code binary-viewer
web-preview-pane tab-terminal tab-problems rt-updates-count runtime-progress-bar app-update-result
status-doc-stats status-update-btn status-ram status-cpu status-session-time details-modal dialog-modal`.split(/\s+/);

const DISABLED = `btn-undo-fs btn-undo btn-redo btn-stop output-stdin-input btn-output-stdin-send
btn-output-stdin-eof`.split(/\s+/);

let h;
before(async () => {
  h = await openHarness();
});
after(async () => {
  await h?.close();
});

/** Facts about the served markup, read without running its script. */
async function staticMarkup() {
  return h.browser.evaluate(async () => {
    const text = await (await fetch("/index.html")).text();
    const doc = new DOMParser().parseFromString(text, "text/html");
    const ids = [...doc.querySelectorAll("[id]")].map((el) => el.id);
    const head = [...doc.head.children].map((el) =>
      el.tagName === "META"
        ? el.hasAttribute("charset") ? `meta charset=${el.getAttribute("charset")}` : `meta ${el.name}=${el.content}`
        : el.tagName === "LINK" ? `link ${el.rel} ${el.getAttribute("href")}` : `${el.tagName.toLowerCase()} ${el.textContent}`,
    );
    const body = [...doc.body.children].map((el) => el.id || el.className || el.tagName.toLowerCase());
    const script = doc.body.lastElementChild;
    const hasId = (id) => doc.getElementById(id);
    return {
      lang: doc.documentElement.lang,
      ids,
      head,
      body,
      lastScript: script.tagName === "SCRIPT" ? `${script.type} ${script.getAttribute("src")}` : null,
      scripts: doc.querySelectorAll("script").length,
      styleElements: doc.querySelectorAll("style").length,
      inlineHandlers: [...doc.querySelectorAll("*")].filter((el) => [...el.attributes].some((a) => a.name.startsWith("on"))).length,
      hidden: ids.filter((id) => hasId(id).classList.contains("hidden")),
      disabled: ids.filter((id) => hasId(id).disabled === true),
      active: [...doc.querySelectorAll(".active")].map((el) => el.id || `${el.classList[0]}|${Object.entries(el.dataset)[0].join("=")}`),
      dragRegions: [...doc.querySelectorAll("[data-drag-region]")].map((el) => el.id || el.className),
      badge: hasId("run-state-badge").className + " " + hasId("run-state-badge").textContent,
      statusDot: hasId("status-dot").className,
      srcs: [...doc.querySelectorAll("img[src]")].map((el) => el.getAttribute("src")),
    };
  });
}

test("the markup holds every id once, in the documented order of head and body", async () => {
  await h.load({});
  const m = await staticMarkup();
  assert.equal(m.ids.length, 248);
  assert.deepEqual([...m.ids].sort(), [...IDS].sort());
  assert.equal(new Set(m.ids).size, m.ids.length);
  assert.equal(m.lang, "en");
  assert.deepEqual(m.head, [
    "meta charset=UTF-8",
    "meta viewport=width=device-width, initial-scale=1.0",
    "title Quenlow — Code. Run. Learn. Explore.",
    "link stylesheet ./styles.css",
  ]);
  assert.deepEqual(m.body, ["window-frame", "details-modal", "dialog-modal", "toast-container", "script"]);
  assert.equal(m.lastScript, "module ./app.js");
  assert.equal(m.scripts, 1);
  assert.equal(m.styleElements, 0);
  assert.equal(m.inlineHandlers, 0);
  assert.deepEqual(new Set(m.srcs), new Set(["./assets/logo.png", "./assets/mascot.png"]));
  assert.deepEqual(m.dragRegions, ["titlebar", "tb-brand", "tb-logo", "tb-name", "titlebar-tabs", "tb-right"]);
});

test("the markup starts in its documented state", async () => {
  const m = await staticMarkup();
  assert.deepEqual([...m.hidden].sort(), [...HIDDEN].sort());
  assert.deepEqual([...m.disabled].sort(), [...DISABLED].sort());
  assert.deepEqual(m.active.sort(), [
    "bottom-tab|bottomTab=output",
    "cat-btn|cat=all",
    "filter-btn|extFilter=all",
    "filter-btn|rtFilter=all",
    "nav-item|view=workspace",
    "seg-btn|hubView=grid",
    "seg-btn|vp=100%",
    "st-section|stSection=appearance",
    "st-tab|stTab=appearance",
    "tb-tab-active",
    "view-workspace",
  ]);
  assert.equal(m.badge, "run-badge idle Idle");
  assert.equal(m.statusDot, "status-dot ready");
});

test("the Settings controls show the default settings", async () => {
  const values = await h.browser.evaluate(() =>
    Object.fromEntries(
      [...document.querySelectorAll("[id^='setting-']")].map((el) => [el.id, el.type === "checkbox" ? el.checked : el.value]),
    ),
  );
  assert.equal(Object.keys(values).length, 44);
  assert.deepEqual(values, {
    "setting-locale": "en", "setting-theme": "light", "setting-ui-style": "rounded", "setting-ui-scale": "100",
    "setting-compact": false, "setting-show-mascot": true, "setting-reopen-last": false,
    "setting-show-statusbar": true, "setting-show-status-ram": false, "setting-show-status-cpu": false,
    "setting-show-status-time": true, "setting-layout-preset": "classic", "setting-explorer-pos": "left",
    "setting-console-pos": "bottom", "setting-config-pos": "right", "setting-console-font-size": "12.5",
    "setting-toolbar-labels": true, "setting-font-ligatures": true, "setting-autofocus-stdin": false,
    "setting-font-family": '"JetBrains Mono", monospace', "setting-font-size": "14", "setting-line-height": "1.62",
    "setting-tab-size": "4", "setting-insert-spaces": true, "setting-word-wrap": false,
    "setting-line-numbers": true, "setting-code-folding": true, "setting-active-line": true,
    "setting-close-brackets": true, "setting-read-only": false, "setting-trim-whitespace": false,
    "setting-final-newline": false, "setting-autosave-run": true, "setting-autosave-delay": "0",
    "setting-timeout": "30", "setting-default-target": "file", "setting-default-args": "",
    "setting-clear-output": true, "setting-env-vars": "", "setting-preview-port": "0",
    "setting-preview-viewport": "100%", "setting-auto-preview": true, "setting-auto-reload": true,
    "setting-auto-check-updates": false,
  });
});

test("after start-up every id is still there once, icons are drawn and the editor exists", async () => {
  await h.load({});
  await h.browser.waitFor(() => document.querySelector("#editor-host .cm-editor"));
  const r = await h.browser.evaluate(() => ({
    ids: [...document.querySelectorAll("[id]")].map((el) => el.id),
    emptyIcons: [...document.querySelectorAll("[data-icon]")].filter((el) => !el.querySelector("svg")).length,
    windowButtons: ["win-min", "win-max", "win-close", "tb-active-close"].map((id) => Boolean(document.querySelector(`#${id} svg`))),
    editors: document.querySelectorAll(".cm-editor").length,
  }));
  assert.equal(r.ids.length, 248);
  assert.deepEqual([...r.ids].sort(), [...IDS].sort());
  assert.equal(r.emptyIcons, 0);
  assert.deepEqual(r.windowButtons, [true, true, true, true]);
  assert.equal(r.editors, 1);
});
