// The desktop program in a real window for tests and benchmarks: a private Xvfb
// display, a temporary home, and `mirelo` launched through WebKitWebDriver with test
// automation on. `openRealWindow(binary)` resolves with `{ browser, home, close }`.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Browser } from "./webdriver.mjs";

/** Starts Xvfb on a free display; resolves with `{ display, stop }`. */
export function startXvfb() {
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

/** Launches `binary` on a fresh display with its data folders in a temporary home. */
export async function openRealWindow(binary, { env = {} } = {}) {
  const xvfb = await startXvfb();
  const home = mkdtempSync(join(tmpdir(), "quenlow-window-"));
  let browser = null;
  const close = async () => {
    await browser?.close();
    xvfb.stop();
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  };
  try {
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
        ...env,
      },
    });
  } catch (err) {
    await close();
    throw err;
  }
  await browser.waitFor(() => typeof window.__MIRELO__ === "object" && document.readyState === "complete", { timeout: 90_000 });
  await browser.waitFor(() => document.querySelector("#editor-host .cm-editor"), { timeout: 30_000 });
  return { browser, home, close };
}

/**
 * Opens `folder` in the page as a restart does: the settings (over `reopenLast`) and the
 * recent folders go into local storage and the page loads again, reopening the folder
 * with its run settings. Resolves once the Run Configuration panel shows the folder.
 */
export async function reopenWithFolder(browser, folder, settings = {}) {
  await browser.execute(`
    localStorage.setItem("mirelo.settings.v1", JSON.stringify(arguments[1]));
    localStorage.setItem("mirelo.recentFolders", JSON.stringify([arguments[0]]));
    location.reload();
    return null;
  `, folder, { ...settings, reopenLast: true });
  await browser.waitFor((dir) => document.getElementById("cfg-cwd")?.value === dir && document.getElementById("cfg-language").value !== "",
    { timeout: 60_000, args: [folder] });
}
