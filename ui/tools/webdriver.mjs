// A small WebDriver client for headless Chromium through chromedriver, used by the
// page tests and by the icon renderer. Node's own fetch speaks to the driver.
import { spawn } from "node:child_process";
import { accessSync, constants, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { delimiter, isAbsolute, join } from "node:path";

/** The executable `name` resolved through PATH (the driver wants an absolute browser path). */
function onPath(name) {
  if (isAbsolute(name)) return name;
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    const candidate = join(dir, name);
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      /* keep looking */
    }
  }
  return name;
}

const DRIVER = onPath(process.env.CHROMEDRIVER ?? "chromedriver");
const BROWSER = onPath(process.env.CHROMIUM ?? "chromium");

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForDriver(base, child, deadline) {
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`chromedriver exited with ${child.exitCode}`);
    try {
      const res = await fetch(`${base}/status`);
      if (res.ok && (await res.json()).value?.ready) return;
    } catch {
      /* not listening yet */
    }
    await sleep(50);
  }
  throw new Error("chromedriver did not start in time");
}

export class Browser {
  constructor(child, base, sessionId, profile) {
    this.child = child;
    this.base = base;
    this.sessionId = sessionId;
    this.profile = profile;
  }

  /** Starts chromedriver and a headless Chromium session with a window of `width` x `height`. */
  static async launch({ width = 1440, height = 920 } = {}) {
    const profile = mkdtempSync(join(tmpdir(), "quenlow-chromium-"));
    const args = [
      "--headless=new",
      "--disable-gpu",
      "--hide-scrollbars",
      "--no-first-run",
      "--no-default-browser-check",
      `--user-data-dir=${profile}`,
      `--window-size=${width},${height}`,
    ];
    // The sandbox cannot start for the root user.
    if (process.getuid?.() === 0) args.push("--no-sandbox");
    const capabilities = {
      browserName: "chrome",
      "goog:chromeOptions": { binary: BROWSER, args },
      "goog:loggingPrefs": { browser: "ALL" },
    };
    try {
      return await Browser.#start(DRIVER, capabilities, profile);
    } catch (err) {
      rmSync(profile, { recursive: true, force: true });
      throw err;
    }
  }

  static async #start(driver, capabilities, profile) {
    for (let attempt = 0; ; attempt += 1) {
      const port = await freePort();
      const child = spawn(driver, [`--port=${port}`], {
        stdio: "ignore",
      });
      const base = `http://127.0.0.1:${port}`;
      try {
        await waitForDriver(base, child, Date.now() + 20_000);
      } catch (err) {
        child.kill("SIGKILL");
        if (attempt < 2) continue; // the port was taken in between: try another
        throw err;
      }
      const res = await fetch(`${base}/session`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ capabilities: { alwaysMatch: capabilities } }),
        signal: AbortSignal.timeout(90_000),
      });
      const body = await res.json();
      if (!res.ok) {
        child.kill("SIGKILL");
        throw new Error(`session failed: ${JSON.stringify(body.value)}`);
      }
      return new Browser(child, base, body.value.sessionId, profile);
    }
  }

  async command(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.sessionId}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(60_000),
    });
    const data = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(data.value)}`);
    return data.value;
  }

  /** Runs a Chrome DevTools Protocol command. */
  cdp(cmd, params = {}) {
    return this.command("POST", "/goog/cdp/execute", { cmd, params });
  }

  navigate(url) {
    return this.command("POST", "/url", { url });
  }

  /** Runs `script` (a function body) in the page; a returned promise is awaited. */
  execute(script, ...args) {
    return this.command("POST", "/execute/sync", { script, args });
  }

  /** Runs `fn` (a function) in the page with the given JSON arguments and returns its result. */
  evaluate(fn, ...args) {
    return this.execute(`return (${fn.toString()})(...arguments);`, ...args);
  }

  /** Waits until `fn` returns a truthy value in the page, and returns it. */
  async waitFor(fn, { timeout = 15_000, args = [] } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = await this.evaluate(fn, ...args);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${fn.toString()}`);
      await sleep(25);
    }
  }

  /** Performs WebDriver key actions: `keys` is a list of key values pressed and released in order. */
  async pressChord(keys) {
    const down = keys.map((value) => ({ type: "keyDown", value }));
    const up = [...keys].reverse().map((value) => ({ type: "keyUp", value }));
    await this.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }] });
    await this.command("DELETE", "/actions");
  }

  async click(selector) {
    const el = await this.command("POST", "/element", { using: "css selector", value: selector });
    const id = Object.values(el)[0];
    await this.command("POST", `/element/${id}/click`, {});
  }

  /** The browser's console messages since the last call. */
  logs() {
    return this.command("POST", "/se/log", { type: "browser" });
  }

  async close() {
    try {
      await fetch(`${this.base}/session/${this.sessionId}`, { method: "DELETE", signal: AbortSignal.timeout(30_000) });
    } catch {
      /* the driver goes anyway */
    }
    if (this.child.exitCode === null && this.child.signalCode === null) {
      let timer;
      const exited = new Promise((done) => {
        this.child.once("exit", done);
        timer = setTimeout(done, 10_000);
      });
      this.child.kill("SIGTERM");
      await exited;
      clearTimeout(timer);
    }
    if (this.profile) rmSync(this.profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  }
}
