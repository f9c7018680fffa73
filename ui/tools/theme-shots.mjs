// One picture of the page per theme, for a look at contrast after a palette change:
//   node tools/theme-shots.mjs <folder> [view]
// writes <folder>/<theme>.png (view: workspace by default, or home, hub, settings, ...).
// The page runs in headless Chromium with the page tests' fake shell and a sample
// text in the editor; the pictures are 1440 x 920.
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { openHarness } from "../tests/support/harness.mjs";
import { THEME_IDS } from "../src/core/theme-table.js";

const [folderArg, view = "workspace"] = process.argv.slice(2);
if (!folderArg) {
  console.error("usage: node tools/theme-shots.mjs <folder> [view]");
  process.exit(2);
}
const folder = resolve(folderArg);
mkdirSync(folder, { recursive: true });

const SAMPLE = `-- Greets each name in turn
local names = { "Ada", "Linus", 42 }
function greet(name)
  if type(name) ~= "string" then return nil end
  return string.format("Hello, %s!", name) -- TODO: localise
end
for i = 1, #names do print(i, greet(names[i])) end
`;

const h = await openHarness({ width: 1440, height: 920 });
try {
  await h.load({ replies: { list_languages: { ok: [] } } });
  await h.browser.waitFor(() => document.querySelector("#editor-host .cm-editor"));
  await h.browser.evaluate((sample, view) => {
    // Show the editor itself (no document is open) with some text in it.
    document.getElementById("editor-placeholder")?.classList.add("hidden");
    const content = document.querySelector(".cm-content");
    content.focus();
    document.execCommand("insertText", false, sample);
    document.querySelector(`.nav-item[data-view="${view}"]`)?.click();
    const out = document.getElementById("output-console");
    out.append(Object.assign(document.createElement("span"), { className: "console-meta", textContent: "\n[Quenlow] Run started\n" }));
    out.append(Object.assign(document.createElement("span"), { className: "console-stderr", textContent: "warning: sample\n" }));
  }, SAMPLE, view);
  for (const id of THEME_IDS) {
    await h.browser.evaluate((id) => {
      const select = document.getElementById("setting-theme");
      select.value = id;
      select.dispatchEvent(new Event("change", { bubbles: true }));
    }, id);
    await h.browser.execute("await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
    const { data } = await h.browser.cdp("Page.captureScreenshot", { format: "png" });
    writeFileSync(join(folder, `${id}.png`), Buffer.from(data, "base64"));
    console.log(join(folder, `${id}.png`));
  }
} finally {
  await h.close();
}
