// console: in the real window (mirelo under Xvfb through WebKitWebDriver), a Lua project
// printing 2 MiB in 40-byte lines, from the click on Run to the output cap's truncation
// notice drawn in the console; against the same script run through the back-end alone
// (the run session with no page: "run_output" of mirelo_bench_run, start_run to the
// notice at the event sink). Median of 5 rounds each, in one run of this benchmark.
// Usage: node bench/console_bench.mjs <release build folder> (bench/console.bench runs it)
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.argv[2] ?? "build/release");
const { openRealWindow, reopenWithFolder } = await import(join(here, "..", "ui", "tools", "real-window.mjs"));

const ROUNDS = 5;
const LINE_BYTES = 40;
const CAP = 2 * 1024 * 1024;
const lines = CAP / LINE_BYTES + 1000;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const project = mkdtempSync(join(tmpdir(), "quenlow-console-bench-"));
mkdirSync(join(project, ".mirelo"));
writeFileSync(join(project, "flood.lua"), `local line = string.rep('x', ${LINE_BYTES - 1})\nfor i = 1, ${lines} do print(line) end\n`);
writeFileSync(join(project, ".mirelo", "project.toml"),
  'schema_version = 1\nname = "flood"\nlanguage = "lua"\n\n[run]\ntarget = "project"\nentry = "flood.lua"\nworking_directory = "."\narguments = []\n');

const win = await openRealWindow(join(build, "bin", "mirelo"));
const ours = [];
try {
  await win.browser.execute("window.resizeTo?.(1440, 920); return null;");
  await reopenWithFolder(win.browser, project, { clearOutput: true, autoFocusStdin: false });
  for (let round = 0; round < ROUNDS; round += 1) {
    const ms = await win.browser.execute(`
      const consoleEl = document.getElementById("output-console");
      const shown = new Promise((done) => {
        // Output goes into blocks of the console: look at each node put in, once.
        const observer = new MutationObserver((records) => {
          const shown = records.some((r) => [...r.addedNodes].some((n) => n.textContent.includes("Output truncated")));
          if (!shown) return;
          observer.disconnect();
          requestAnimationFrame(() => done(performance.now()));
        });
        observer.observe(consoleEl, { childList: true, subtree: true });
      });
      const t0 = performance.now();
      document.getElementById("btn-run").click();
      const t1 = await shown;
      // The next round starts once this run has ended and the page knows it.
      while (document.getElementById("btn-run").disabled || !consoleEl.textContent.includes("Process finished")) {
        await new Promise((r) => setTimeout(r, 20));
      }
      return t1 - t0;
    `);
    ours.push(ms);
  }
} finally {
  await win.close();
  rmSync(project, { recursive: true, force: true });
}

const report = execFileSync(join(build, "bench", "mirelo_bench_run"), { encoding: "utf8" });
const match = /^run_output: ours ([\d.]+) ms/m.exec(report);
if (!match) {
  console.error(`console bench: no run_output figure in:\n${report}`);
  process.exit(1);
}
const peer = Number(match[1]);
const mine = median(ours);
console.log(`console: ours ${mine.toFixed(2)} ms, peer ${peer.toFixed(2)} ms, ratio ${(mine / peer).toFixed(2)}`);
