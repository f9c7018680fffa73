// The page in the real desktop window: `mirelo` under a private Xvfb display, driven
// through WebKitWebDriver. The page must load whole (script, sheet, faces, pictures,
// inline style attributes) with no console error and no refusal by the window's
// security policy. MIRELO_BINARY names the program.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Browser } from "../../tools/webdriver.mjs";

const binary = process.env.MIRELO_BINARY;

/** Starts Xvfb on a free display; resolves with `{ display, stop }`. */
function startXvfb() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    let text = "";
    const timer = setTimeout(() => reject(new Error("Xvfb did not start")), 20_000);
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (!text.includes("\n")) return;
      clearTimeout(timer);
      resolve({ display: `:${text.trim()}`, stop: () => xvfb.kill("SIGTERM") });
    });
    xvfb.once("error", reject);
  });
}

let xvfb;
let home;
let browser;

before(async () => {
  if (!binary) return;
  xvfb = await startXvfb();
  home = mkdtempSync(join(tmpdir(), "quenlow-window-"));
  browser = await Browser.launchWebKit({
    binary,
    env: {
      DISPLAY: xvfb.display,
      HOME: home,
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      MIRELO_TEST_AUTOMATION: "1",
      // Software GL would keep a shader cache in the temporary home.
      MESA_SHADER_CACHE_DISABLE: "true",
    },
  });
});

after(async () => {
  await browser?.close();
  xvfb?.stop();
  if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

test("the page loads whole in the real window, with no console error and no policy refusal", { skip: !binary && "MIRELO_BINARY not set" }, async () => {
  await browser.waitFor(() => typeof window.__MIRELO__ === "object" && document.readyState === "complete", { timeout: 90_000 });
  await browser.waitFor(() => document.querySelector("#editor-host .cm-editor"), { timeout: 30_000 });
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
      console: [...document.querySelectorAll("#output-console > span")].map((el) => el.textContent),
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
