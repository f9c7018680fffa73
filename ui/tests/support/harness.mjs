// Shared set-up of the page tests: the built page, a server, and a headless browser
// whose page gets the fake shell injected before any of its own scripts run.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { Browser } from "../../tools/webdriver.mjs";
import { fakeShellScript } from "./fake-shell.mjs";
import { servePage } from "./server.mjs";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..");

/** The built page: QUENLOW_UI_DIST when given (the build's own), else a fresh build. */
function builtPage() {
  const given = process.env.QUENLOW_UI_DIST;
  if (given && existsSync(join(given, "index.html"))) return { dir: given, cleanup: () => {} };
  const dir = mkdtempSync(join(tmpdir(), "quenlow-ui-"));
  execFileSync(process.execPath, [join(uiDir, "build.mjs"), dir], { stdio: "inherit" });
  return { dir, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

export async function openHarness({ width = 1440, height = 920 } = {}) {
  const page = builtPage();
  const server = await servePage(page.dir, join(uiDir, "src"));
  const browser = await Browser.launch({ width, height });
  let injected = null;

  return {
    server,
    browser,
    /** Loads the page with a fresh fake shell (`config` of fakeShellScript) and fresh storage. */
    async load(config = {}, { storage = {} } = {}) {
      await browser.navigate(`${server.url}/__blank`);
      await browser.evaluate((entries) => {
        localStorage.clear();
        for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
      }, storage);
      if (injected) await browser.cdp("Page.removeScriptToEvaluateOnNewDocument", { identifier: injected });
      ({ identifier: injected } = await browser.cdp("Page.addScriptToEvaluateOnNewDocument", {
        source: fakeShellScript(config),
      }));
      await browser.navigate(`${server.url}/`);
      await browser.waitFor(() => document.readyState === "complete");
    },
    async close() {
      await browser.close();
      await server.close();
      page.cleanup();
    },
  };
}
