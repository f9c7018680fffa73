// The style sheet: faces, region sizes, dock rules, switches and the rules by
// window width and panel size, measured in the rendered page.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { openHarness } from "./support/harness.mjs";

let h;
before(async () => {
  h = await openHarness({ width: 1440, height: 920 });
  await h.load({});
  await h.browser.waitFor(() => document.querySelector("#editor-host .cm-editor"));
});
after(async () => {
  await h?.close();
});

async function setWindowWidth(width) {
  await h.browser.command("POST", "/window/rect", { width, height: 920 });
  await h.browser.waitFor((w) => window.innerWidth === w, { args: [width] });
}

const measure = () => h.browser.evaluate(() => {
  const box = (sel) => {
    const el = document.querySelector(sel);
    const r = el.getBoundingClientRect();
    return { w: Math.round(r.width), h: Math.round(r.height), display: getComputedStyle(el).display };
  };
  return {
    titlebar: box(".titlebar").h, statusbar: box(".statusbar").h, rail: box(".nav-rail").w,
    brand: box(".tb-brand").w, explorer: box("#explorer-panel").w, config: box("#config-panel"),
    output: box("#bottom-panel").h, mascot: box("#mascot-box").display, statusMid: box("#status-mid").display,
    rightDock: box("#ws-right-dock").display, winBtn: box("#win-close").w,
  };
});

test("the eleven faces load from ./fonts and the text uses them", async () => {
  const r = await h.browser.execute(`
    await document.fonts.ready;
    const loads = await Promise.all([
      document.fonts.load('400 13px "Plus Jakarta Sans"', "Quenlow"),
      document.fonts.load('700 13px "Plus Jakarta Sans"', "Tiếng Việt"),
      document.fonts.load('600 13px "JetBrains Mono"', "code"),
    ]);
    const faces = [...document.fonts].map((f) => f.family.replace(/"/g, "") + " " + f.weight + " " + f.status);
    return { faces, loaded: loads.map((l) => l.length),
             body: getComputedStyle(document.body).fontFamily, size: getComputedStyle(document.body).fontSize };
  `);
  assert.equal(r.faces.length, 11);
  // Vietnamese text takes the Latin and the Vietnamese face of its weight.
  assert.deepEqual(r.loaded, [1, 2, 1]);
  assert.ok(r.faces.includes("Plus Jakarta Sans 400 loaded"));
  assert.ok(r.faces.includes("Plus Jakarta Sans 700 loaded"), r.faces.join(", "));
  assert.match(r.body, /^"Plus Jakarta Sans", "Segoe UI"/);
  assert.equal(r.size, "13px");
  const fontRequests = h.server.requests.filter((p) => p.startsWith("/fonts/"));
  assert.ok(fontRequests.every((p) => /^\/fonts\/[a-z-]+-(latin|vietnamese)-\d00-normal\.woff2$/.test(p)), fontRequests.join());
});

test("regions have their sizes at a wide window", async () => {
  await setWindowWidth(1440);
  const m = await measure();
  assert.equal(m.titlebar, 44);
  assert.equal(m.statusbar, 32);
  assert.equal(m.rail, 196);
  assert.equal(m.brand, 196);
  assert.equal(m.explorer, 232);
  assert.equal(m.config.w, 248);
  assert.equal(m.output, 192);
  assert.equal(m.winBtn, 44);
  assert.notEqual(m.mascot, "none");
});

test("at 1024 px and less the rail shows its icons and the status bar's middle goes, the Run Configuration stays narrower; at 820 the narrow rules apply", async () => {
  await setWindowWidth(1025);
  let m = await measure();
  assert.notEqual(m.config.display, "none");
  assert.notEqual(m.statusMid, "none");
  assert.equal(m.config.w, 248);
  assert.equal(m.rail, 196);
  await setWindowWidth(1024);
  m = await measure();
  const labels = () => h.browser.evaluate(() => [...document.querySelectorAll(".nav-label")].map((l) => getComputedStyle(l).display));
  assert.notEqual(m.config.display, "none");
  assert.notEqual(m.rightDock, "none");
  assert.equal(m.config.w, 210);
  assert.equal(m.statusMid, "none");
  assert.equal(m.rail, 58);
  assert.equal(m.brand, 168);
  assert.deepEqual([...new Set(await labels())], ["none"]);
  await setWindowWidth(820);
  m = await measure();
  assert.equal(m.explorer, 185);
  assert.equal(m.mascot, "none");
  assert.equal(m.config.w, 210);
  await setWindowWidth(1440);
  assert.deepEqual([...new Set(await labels())], ["block"]);
});

test("a dock whose only panel is hidden takes no space; focus mode leaves the editor alone", async () => {
  const r = await h.browser.evaluate(() => {
    const width = (sel) => Math.round(document.querySelector(sel).getBoundingClientRect().width);
    const before = width("#ws-center-col");
    document.getElementById("explorer-panel").classList.add("hidden");
    const leftDock = getComputedStyle(document.getElementById("ws-left-dock")).display;
    const grown = width("#ws-center-col");
    document.getElementById("explorer-panel").classList.remove("hidden");
    document.documentElement.classList.add("zen-mode");
    const zen = {
      rail: getComputedStyle(document.querySelector(".nav-rail")).display,
      docks: [...document.querySelectorAll(".ws-dock")].map((d) => getComputedStyle(d).display),
      editor: getComputedStyle(document.querySelector(".editor-panel")).display,
      padding: getComputedStyle(document.querySelector(".app-shell")).padding,
    };
    document.documentElement.classList.remove("zen-mode");
    return { before, leftDock, grown, zen };
  });
  assert.equal(r.leftDock, "none");
  assert.ok(r.grown >= r.before + 232, `${r.before} -> ${r.grown}`);
  assert.deepEqual(r.zen, { rail: "none", docks: ["none", "none", "none"], editor: "flex", padding: "6px" });
});

test("switches on the root change the look: status bar, toolbar labels, sharp corners, a dark theme", async () => {
  const r = await h.browser.evaluate(() => {
    const root = document.documentElement;
    const css = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
    root.classList.add("hide-statusbar", "compact-toolbar");
    root.dataset.uiStyle = "sharp";
    root.dataset.theme = "dark";
    const on = {
      statusbar: css(".statusbar", "display"), label: css("#btn-run .tb-btn-label", "display"),
      radius: css(".nav-rail", "borderTopLeftRadius"), panel: getComputedStyle(root).getPropertyValue("--bg-panel").trim(),
      toastBottom: css("#toast-container", "bottom"),
    };
    root.classList.remove("hide-statusbar", "compact-toolbar");
    delete root.dataset.uiStyle;
    delete root.dataset.theme;
    return { on, radius: css(".nav-rail", "borderTopLeftRadius"), label: css("#btn-run .tb-btn-label", "display") };
  });
  assert.deepEqual(r.on, { statusbar: "none", label: "none", radius: "5px", panel: "#1e2133", toastBottom: "42px" });
  assert.equal(r.radius, "14px");
  assert.notEqual(r.label, "none");
});

test("a narrow editor panel drops the toolbar labels", async () => {
  const labels = await h.browser.evaluate(() => {
    const shown = () => ["btn-save", "btn-run"].map((id) => getComputedStyle(document.querySelector(`#${id} .tb-btn-label`)).display !== "none");
    const panel = document.querySelector(".editor-panel");
    panel.style.flex = "none";
    panel.style.width = "900px";
    const wide = shown();
    panel.style.flex = "none";
    panel.style.width = "800px";
    const mid = shown();
    panel.style.width = "600px";
    const narrow = shown();
    panel.style.flex = "";
    panel.style.width = "";
    return { wide, mid, narrow };
  });
  // Save, Run: at 840 px and less Save loses its label, at 620 px and less every button does.
  assert.deepEqual(labels, { wide: [true, true], mid: [false, true], narrow: [false, false] });
});
