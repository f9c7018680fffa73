// The Workspace layout in the real page: presets and their cycle, dock placement,
// the resize bars and their limits, the panel toggles and focus mode.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { openHarness } from "./support/harness.mjs";
import { loadSettingsView } from "./support/workbench.mjs";

const KEY = "mirelo.settings.v1";
const CTRL = "\uE009";
const SHIFT = "\uE008";

let h;
before(async () => {
  h = await openHarness({ width: 1440, height: 920 });
});
after(async () => {
  await h?.close();
});

async function fresh(storage = {}) {
  await h.load({}, { storage });
  await h.browser.waitFor(() => document.querySelector("#editor-host .cm-editor") && document.documentElement.dataset.theme);
  await loadSettingsView(h.browser);
}

const setControl = (id, value) =>
  h.browser.evaluate((id, value) => {
    const el = document.getElementById(id);
    el.value = value;
    el.dispatchEvent(new Event("change", { bubbles: true }));
  }, id, value);

/** Where each panel and bar is: its dock (or parent), its classes, and whether it shows. */
const placement = () => h.browser.evaluate(() => {
  const where = (id) => {
    const el = document.getElementById(id);
    return { in: el.parentElement.id, at: [...el.parentElement.children].indexOf(el), cls: el.className, shown: el.getBoundingClientRect().width > 0 };
  };
  const ids = ["explorer-panel", "explorer-resize-handle", "config-panel", "config-resize-handle", "bottom-panel", "output-resize-handle"];
  return Object.fromEntries(ids.map((id) => [id, where(id)]));
});
const docks = async () => {
  const p = await placement();
  return { explorer: p["explorer-panel"].in, config: p["config-panel"].in, output: p["bottom-panel"].in };
};
const settingsNow = () => h.browser.evaluate((key) => {
  const s = JSON.parse(localStorage.getItem(key) ?? "{}");
  return [s.layoutPreset, s.explorerPos, s.consolePos, s.configPos, document.getElementById("setting-layout-preset").value];
}, KEY);
const lastToast = () => h.browser.evaluate(() => document.getElementById("toast-container").lastElementChild?.textContent);

test("the layout button cycles the four presets and wraps; custom goes to classic", async () => {
  await fresh();
  assert.deepEqual(await docks(), { explorer: "ws-left-dock", config: "ws-right-dock", output: "ws-bottom-dock" });
  const expected = [
    ["explorer-right", "right", "bottom", "left", { explorer: "ws-right-dock", config: "ws-left-dock", output: "ws-bottom-dock" }],
    ["terminal-right", "left", "right", "bottom", { explorer: "ws-left-dock", config: "ws-bottom-dock", output: "ws-right-dock" }],
    ["swapped", "right", "right", "bottom", { explorer: "ws-right-dock", config: "ws-bottom-dock", output: "ws-right-dock" }],
    ["classic", "left", "bottom", "right", { explorer: "ws-left-dock", config: "ws-right-dock", output: "ws-bottom-dock" }],
  ];
  for (const [preset, explorer, output, config, where] of expected) {
    await h.browser.click("#btn-cycle-layout");
    assert.deepEqual(await settingsNow(), [preset, explorer, output, config, preset]);
    assert.deepEqual(await docks(), where, preset);
    assert.equal(await lastToast(), `Layout: ${preset}`);
  }
  await fresh({ [KEY]: JSON.stringify({ layoutPreset: "custom", explorerPos: "right", consolePos: "bottom", configPos: "right" }) });
  await h.browser.click("#btn-cycle-layout");
  assert.deepEqual(await settingsNow(), ["classic", "left", "bottom", "right", "classic"]);
});

test("swapped puts explorer and output on the right, each bar facing the editor, and the Run Configuration below", async () => {
  await fresh({ [KEY]: JSON.stringify({ layoutPreset: "swapped", explorerPos: "right", consolePos: "right", configPos: "bottom" }) });
  const p = await placement();
  assert.deepEqual(
    Object.fromEntries(Object.entries(p).map(([id, v]) => [id, [v.in, v.cls, v.shown]])),
    {
      "explorer-panel": ["ws-right-dock", "panel explorer-panel", true],
      "explorer-resize-handle": ["ws-right-dock", "col-resizer", true],
      "config-panel": ["ws-bottom-dock", "panel config-panel", true],
      "config-resize-handle": ["ws-bottom-dock", "col-resizer hidden", false],
      "bottom-panel": ["ws-right-dock", "panel bottom-panel", true],
      "output-resize-handle": ["ws-right-dock", "col-resizer", true],
    },
  );
  assert.equal(p["config-panel"].at, 0, "the Run Configuration is the bottom dock's first child");
  // Each bar sits on the editor's side of its panel.
  const sides = await h.browser.evaluate(() => {
    const left = (id) => document.getElementById(id).getBoundingClientRect().left;
    return { explorer: left("explorer-resize-handle") < left("explorer-panel"), output: left("output-resize-handle") < left("bottom-panel"),
             outputWidth: Math.round(document.getElementById("bottom-panel").getBoundingClientRect().width) };
  });
  assert.deepEqual(sides, { explorer: true, output: true, outputWidth: 360 });
  // Back to the bottom, the output bar goes back inside its panel, on top.
  await setControl("setting-console-pos", "bottom");
  const back = (await placement())["output-resize-handle"];
  assert.deepEqual([back.in, back.at, back.cls], ["bottom-panel", 0, "resize-handle"]);
});

test("positions chosen one by one name the matching preset, or custom", async () => {
  await fresh();
  await setControl("setting-explorer-pos", "right");
  assert.deepEqual(await settingsNow(), ["custom", "right", "bottom", "right", "custom"]);
  await setControl("setting-config-pos", "left");
  assert.deepEqual(await settingsNow(), ["explorer-right", "right", "bottom", "left", "explorer-right"]);
  assert.deepEqual(await docks(), { explorer: "ws-right-dock", config: "ws-left-dock", output: "ws-bottom-dock" });
  // Choosing custom moves nothing; choosing a preset moves all three.
  await setControl("setting-layout-preset", "custom");
  assert.deepEqual(await settingsNow(), ["custom", "right", "bottom", "left", "custom"]);
  await setControl("setting-layout-preset", "terminal-right");
  assert.deepEqual(await settingsNow(), ["terminal-right", "left", "right", "bottom", "terminal-right"]);
});

/** Drags the bar `id` by (dx, dy) with mouse events and returns the panel's style size and the bar's state. */
const drag = (handleId, panelId, dx, dy) => h.browser.evaluate((handleId, panelId, dx, dy) => {
  const handle = document.getElementById(handleId);
  const r = handle.getBoundingClientRect();
  const x = r.left + r.width / 2;
  const y = r.top + r.height / 2;
  const down = new MouseEvent("mousedown", { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0 });
  handle.dispatchEvent(down);
  const during = { dragging: handle.classList.contains("dragging"), select: document.body.style.userSelect, prevented: down.defaultPrevented };
  window.dispatchEvent(new MouseEvent("mousemove", { clientX: x + dx, clientY: y + dy }));
  window.dispatchEvent(new MouseEvent("mouseup", { clientX: x + dx, clientY: y + dy }));
  // A move after the release changes nothing.
  const panel = document.getElementById(panelId);
  const size = { width: panel.style.width, height: panel.style.height };
  window.dispatchEvent(new MouseEvent("mousemove", { clientX: x, clientY: y }));
  return { ...size, after: { width: panel.style.width, height: panel.style.height }, during,
           dragging: handle.classList.contains("dragging"), select: document.body.style.userSelect, innerHeight: window.innerHeight };
}, handleId, panelId, dx, dy);

test("the bars resize within their limits in the direction their dock gives", async () => {
  await fresh();
  const up = await drag("output-resize-handle", "bottom-panel", 0, -1000);
  assert.deepEqual(up.during, { dragging: true, select: "none", prevented: true });
  assert.equal(up.height, `${up.innerHeight * 0.65}px`);
  assert.deepEqual(up.after, { width: up.width, height: up.height });
  assert.equal(up.dragging, false);
  assert.equal(up.select, "");
  assert.equal((await drag("output-resize-handle", "bottom-panel", 0, 1000)).height, "92px");
  assert.equal((await drag("output-resize-handle", "bottom-panel", 0, -50)).height, "142px");

  // Explorer on the left: moving right widens; the Run Configuration on the right: moving left widens.
  assert.equal((await drag("explorer-resize-handle", "explorer-panel", 1000, 0)).width, "480px");
  assert.equal((await drag("explorer-resize-handle", "explorer-panel", -1000, 0)).width, "150px");
  assert.equal((await drag("explorer-resize-handle", "explorer-panel", 30, 0)).width, "180px");
  assert.equal((await drag("config-resize-handle", "config-panel", -1000, 0)).width, "440px");
  assert.equal((await drag("config-resize-handle", "config-panel", 1000, 0)).width, "180px");
  assert.equal((await drag("config-resize-handle", "config-panel", -20, 0)).width, "200px");

  // The output panel on the right resizes in width, 240 to 720 px.
  await setControl("setting-console-pos", "right");
  const panel = await h.browser.evaluate(() => document.getElementById("bottom-panel").style.height);
  assert.equal(panel, "", "moving the panel forgets its dragged height");
  assert.equal((await drag("output-resize-handle", "bottom-panel", -1000, 0)).width, "720px");
  assert.equal((await drag("output-resize-handle", "bottom-panel", 1000, 0)).width, "240px");
  assert.equal((await drag("output-resize-handle", "bottom-panel", -60, 0)).width, "300px");
  // A change that does not move it keeps its dragged width; the explorer keeps its own too.
  await setControl("setting-font-size", "15");
  await setControl("setting-config-pos", "left");
  const kept = await h.browser.evaluate(() => ["bottom-panel", "explorer-panel", "config-panel"].map((id) => document.getElementById(id).style.width));
  assert.deepEqual(kept, ["300px", "180px", ""]);
});

test("toggles hide and show panels with their bars; hidden panels stay hidden when moved", async () => {
  await fresh();
  const state = () => h.browser.evaluate(() =>
    ["explorer-panel", "explorer-resize-handle", "config-panel", "config-resize-handle", "bottom-panel", "output-resize-handle"]
      .map((id) => document.getElementById(id).classList.contains("hidden")));
  await h.browser.pressChord([CTRL, "b"]);
  assert.deepEqual(await state(), [true, true, false, false, false, false]);
  await h.browser.click("#btn-toggle-config");
  await h.browser.pressChord([CTRL, "j"]);
  // At the bottom the output bar is inside its panel and keeps its own state.
  assert.deepEqual(await state(), [true, true, true, true, true, false]);
  assert.equal(await h.browser.evaluate(() => getComputedStyle(document.getElementById("ws-bottom-dock")).display), "none");

  await setControl("setting-layout-preset", "swapped");
  assert.deepEqual(await state(), [true, true, true, true, true, true]);
  const visibleBars = await h.browser.evaluate(() =>
    [...document.querySelectorAll(".col-resizer, .resize-handle")].filter((el) => el.getBoundingClientRect().width > 0).length);
  assert.equal(visibleBars, 0);
  // On the right the output bar follows the panel; the Run Configuration's bar stays hidden at the bottom.
  await h.browser.pressChord([CTRL, "j"]);
  await h.browser.click("#btn-toggle-config");
  await h.browser.pressChord([CTRL, "b"]);
  assert.deepEqual(await state(), [false, false, false, true, false, false]);
});

test("focus mode hides everything but the editor, and leaving the Workspace ends it", async () => {
  await fresh();
  const zen = () => h.browser.evaluate(() => {
    const button = document.getElementById("btn-zen-mode");
    const shown = (sel) => document.querySelector(sel).getBoundingClientRect().width > 0;
    return {
      on: document.documentElement.classList.contains("zen-mode"), title: button.title,
      icon: button.innerHTML.length > 0, panels: ["#explorer-panel", "#config-panel", "#bottom-panel", ".nav-rail"].map(shown),
      editor: shown(".editor-panel"),
    };
  });
  await h.browser.pressChord([CTRL, SHIFT, "m"]);
  const on = await zen();
  assert.deepEqual(on, { on: true, title: "Exit Focus Mode (Ctrl+Shift+M)", icon: true, panels: [false, false, false, false], editor: true });
  assert.equal(await h.browser.evaluate(() => localStorage.getItem("mirelo.settings.v1")), null, "focus mode is not saved");
  await h.browser.click("#btn-zen-mode");
  assert.equal((await zen()).title, "Expand Editor / Focus Mode (Ctrl+Shift+M)");
  await h.browser.pressChord([CTRL, SHIFT, "m"]);
  await h.browser.click("#tb-tab-home");
  await h.browser.click('.nav-item[data-view="workspace"]');
  assert.deepEqual(await zen(), {
    on: false, title: "Expand Editor / Focus Mode (Ctrl+Shift+M)", icon: true, panels: [true, true, true, true], editor: true,
  });
});
