// The page in the real desktop window: `mirelo` under a private Xvfb display, driven
// through WebKitWebDriver. The page must load whole (script, sheet, faces, pictures,
// inline style attributes) with no console error and no refusal by the window's
// security policy. MIRELO_BINARY names the program.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { openRealWindow } from "../../tools/real-window.mjs";

const binary = process.env.MIRELO_BINARY;

let win;
let browser;

before(async () => {
  if (!binary) return;
  win = await openRealWindow(binary);
  browser = win.browser;
});

after(async () => {
  await win?.close();
});

test("the page loads whole in the real window, with no console error and no policy refusal", { skip: !binary && "MIRELO_BINARY not set" }, async () => {
  const r = await browser.execute(`
    await document.fonts.ready;
    await document.fonts.load('400 13px "Plus Jakarta Sans"', "Quenlow");
    await document.fonts.load('400 13px "JetBrains Mono"', "code");
    const img = (sel) => { const el = document.querySelector(sel); return [el.complete, el.naturalWidth, el.naturalHeight]; };
    return {
      title: document.title,
      titlebar: getComputedStyle(document.getElementById("titlebar")).height,
      swatch: getComputedStyle(document.querySelector(".swatch[data-accent='#0f9d6e']")).backgroundColor,
      faces: [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family.replace(/"/g, "") + " " + f.weight),
      logo: img(".tb-logo"),
      mascot: img("#mascot-box img"),
      emptyIcons: [...document.querySelectorAll("[data-icon]")].filter((el) => !el.querySelector("svg")).length,
      ids: document.querySelectorAll("[id]").length,
      console: [...document.querySelectorAll("#output-console span")].map((el) => el.textContent),
    };
  `);
  assert.equal(r.title, "Quenlow — Code. Run. Learn. Explore.");
  assert.equal(r.titlebar, "44px");
  assert.equal(r.swatch, "rgb(15, 157, 110)"); // an inline style attribute applies
  assert.ok(r.faces.includes("Plus Jakarta Sans 400"), r.faces.join(", "));
  assert.ok(r.faces.includes("JetBrains Mono 400"), r.faces.join(", "));
  assert.deepEqual(r.logo, [true, 128, 128]);
  assert.deepEqual(r.mascot, [true, 360, 389]);
  assert.equal(r.emptyIcons, 0);
  assert.equal(r.ids, 248);
  if (r.console.length) console.log(`console after start-up: ${JSON.stringify(r.console)}`);

  // What WebKit reports of the page: with automation on, the shell has WebKit write the
  // page's console to standard output (collected by the driver). A marker line shows the
  // console is visible; then nothing the page did may be an error or a refused load.
  await browser.execute(`console.log("quenlow-window-console-marker"); return null;`);
  const output = () => browser.driverOutput.split("\n").filter((line) => /\bCONSOLE\b/.test(line));
  const deadline = Date.now() + 10_000;
  while (!output().some((line) => line.includes("quenlow-window-console-marker")) && Date.now() < deadline) {
    await new Promise((done) => setTimeout(done, 50));
  }
  const lines = output();
  assert.ok(lines.some((line) => line.includes("quenlow-window-console-marker")), "the page's console is not visible");
  const bad = lines.filter((line) => /CONSOLE (\w+ )*(ERROR|WARN)|Refused/i.test(line));
  assert.deepEqual(bad, []);
});
