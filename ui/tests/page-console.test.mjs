// The run console in the real page with the fake shell: the exact run request, every
// console text and class for a run's events, the badge, the timing label, standard
// input and its history, stop, start failures, heavy output, the bottom tabs and the
// project's run settings.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { openHarness } from "./support/harness.mjs";

const SETTINGS = "mirelo.settings.v1";
const RECENT = "mirelo.recentFolders";
const LANGUAGES = [
  { id: "lua", name: "Lua", version: "5.4", installed: true, installed_version: "5.4.6" },
  { id: "python", name: "Python", version: "3.12", installed: true, installed_version: null },
  { id: "go", name: "Go", version: "1.22", installed: false, installed_version: null },
  { id: "web", name: "HTML / Web", version: "1", installed: true, installed_version: "1" },
];

let h;
before(async () => {
  h = await openHarness();
});
after(async () => {
  await h?.close();
});

/** Loads the page with `/proj` reopened as the project and the given settings and replies. */
async function openProject({ settings = {}, replies = {}, config = null } = {}) {
  await h.load(
    {
      replies: {
        list_languages: { ok: LANGUAGES },
        read_project_tree: { ok: { name: "proj", path: "/proj", is_dir: true, children: [] } },
        read_project_config: config === null ? { ok: null } : config,
        start_run: { ok: "run-1" },
        ...replies,
      },
    },
    { storage: { [SETTINGS]: JSON.stringify({ reopenLast: true, defaultTarget: "project", ...settings }), [RECENT]: JSON.stringify(["/proj"]) } },
  );
  await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "read_project_config") && document.getElementById("cfg-language").options.length > 0);
}

/** Presses Run and waits until the run has started (Stop can be pressed). */
async function runStarted() {
  await h.browser.click("#btn-run");
  await h.browser.waitFor(() => !document.getElementById("btn-stop").disabled);
}

const calls = (name) => h.browser.evaluate((name) => window.__probe.calls.filter((c) => c.name === name), name);
const emit = (payloads) => h.browser.evaluate((list) => list.forEach((p) => window.__probe.emit("runner:event", p)), payloads);
/** The console's pieces as [class, text], once everything appended has been drawn. */
const pieces = () => h.browser.execute(`
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  return [...document.querySelectorAll("#output-console span")].map((el) => [el.className, el.textContent]);
`);
const controls = () => h.browser.evaluate(() => {
  const el = (id) => document.getElementById(id);
  return {
    run: el("btn-run").disabled, stop: el("btn-stop").disabled, input: el("output-stdin-input").disabled,
    send: el("btn-output-stdin-send").disabled, eof: el("btn-output-stdin-eof").disabled,
    badge: [el("run-state-badge").className, el("run-state-badge").textContent],
    status: [el("status-dot").className, el("status-state").textContent], timing: el("run-timing").textContent,
  };
});
const lastToast = () => h.browser.evaluate(() => {
  const el = document.getElementById("toast-container").lastElementChild;
  return el ? [el.className, el.textContent] : null;
});
const errors = () => h.browser.evaluate(() => window.__probe.errors);

test("a project run sends the exact request and shows each event as its own plain text piece", async () => {
  await openProject({
    settings: { defaultArgs: "--verbose", envVars: "A=1\n# c\nB = x y \n=bad\nA=2", timeoutSecs: 45, clearOutput: true },
    config: { ok: { schema_version: 1, name: "proj", language: "python", runtime: null, run: { target: "project", entry: null, working_directory: "src", arguments: ["a", "b"] } } },
  });
  const panel = await h.browser.evaluate(() => ({
    language: document.getElementById("cfg-language").value,
    target: document.getElementById("cfg-target").value,
    cwd: document.getElementById("cfg-cwd").value,
    args: document.getElementById("cfg-args").value,
    options: [...document.getElementById("cfg-language").options].map((o) => [o.value, o.textContent]),
  }));
  assert.deepEqual(panel, {
    language: "python", target: "project", cwd: "/proj/src", args: "a b",
    options: [["lua", "Lua (5.4.6)"], ["python", "Python (3.12)"], ["go", "Go (not installed)"], ["web", "HTML / Web (1)"]],
  });
  assert.deepEqual((await calls("read_project_config"))[0].args, { projectRoot: "/proj" });

  await h.browser.click("#btn-run");
  await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "start_run"));
  const [run] = await calls("start_run");
  assert.deepEqual(run.keys, ["request"]);
  const order = await h.browser.evaluate(() => Object.keys(window.__probe.calls.find((c) => c.name === "start_run").args.request));
  assert.deepEqual(order, ["language_id", "target", "file_path", "project_root", "working_dir", "args", "env", "timeout_secs"]);
  assert.deepEqual(run.args.request, {
    language_id: "python", target: "project", file_path: null, project_root: "/proj", working_dir: "/proj/src",
    args: ["a", "b", "--verbose"], env: { A: "2", B: " x y" }, timeout_secs: 45,
  });
  assert.deepEqual(await controls(), {
    run: true, stop: false, input: false, send: false, eof: false,
    badge: ["run-badge preparing", "Preparing"], status: ["status-dot running", "Preparing run..."], timing: "",
  });

  await emit([
    { kind: "state", run_id: "run-1", state: "preparing", message: "Resolving 'python' adapter..." },
    { kind: "state", run_id: "run-1", state: "running", message: "Running runProject via mirelo-script-adapter (Python 3.12)" },
    { kind: "stdout", run_id: "run-1", text: "<b>bold?</b>\n" },
    { kind: "stderr", run_id: "run-1", text: "warn <i>x</i>\n" },
    { kind: "state", run_id: "run-1", state: "cancelling", message: null },
  ]);
  assert.deepEqual((await controls()).badge, ["run-badge running", "Running"]);
  assert.deepEqual((await controls()).status, ["status-dot running", "Running..."]);
  await emit([
    { kind: "finished", run_id: "run-1", exit_code: 0, duration_ms: 1234, cancelled: false, reason: null },
    { kind: "state", run_id: "run-1", state: "completed", message: null },
    { kind: "stdout" },
    { text: "no kind" },
  ]);
  assert.deepEqual(await pieces(), [
    ["console-meta", "\u25b6 Running runProject via mirelo-script-adapter (Python 3.12)\n"],
    ["", "<b>bold?</b>\n"],
    ["console-stderr", "warn <i>x</i>\n"],
    ["console-meta", "\n\u2713 Process finished with exit code 0 in 1.23s\n"],
    ["", ""],
  ]);
  assert.equal(await h.browser.evaluate(() => document.querySelectorAll("#output-console b, #output-console i").length), 0);
  assert.deepEqual(await controls(), {
    run: false, stop: true, input: true, send: true, eof: true,
    badge: ["run-badge completed", "Completed"], status: ["status-dot ready", "No active process"], timing: "Exit 0 \u00b7 1.23s",
  });
  assert.deepEqual(await errors(), []);
});

test("a failed, cancelled run; a broken-off run; a refused start; stop and its failure", async () => {
  await openProject({
    settings: { clearOutput: false },
    replies: { start_run: [{ ok: "run-1" }, { err: "Execution already running" }], stop_run: [{ ok: true }, { err: "boom" }] },
  });
  await runStarted();
  // Run while a run is under way does nothing.
  await h.browser.evaluate(() => document.getElementById("btn-run").removeAttribute("disabled"));
  await h.browser.click("#btn-run");
  await h.browser.click("#btn-stop");
  await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "stop_run"));
  assert.deepEqual((await controls()).badge, ["run-badge preparing", "Cancelling..."]);
  assert.equal((await controls()).run, false, "the page keeps running until the run's own events end it");
  await h.browser.click("#btn-stop");
  await h.browser.waitFor(() => document.getElementById("output-console").textContent.includes("[Stop error]"));
  await emit([
    { kind: "finished", run_id: "run-1", exit_code: 130, duration_ms: 1234, cancelled: true, reason: "cancelled" },
    { kind: "state", run_id: "run-1", state: "failed", message: null },
  ]);
  const afterFirst = await pieces();
  assert.deepEqual(afterFirst.slice(1), [
    ["console-error", "\n[Stop error] boom\n"],
    ["console-stderr", "\n\u2715 Process finished with exit code 130 (cancelled) in 1.23s\n"],
  ]);
  assert.deepEqual(afterFirst[0], ["console-meta", `\n${"\u2500".repeat(28)}\n`], "clearOutput off: a separator line");
  const state = await controls();
  assert.deepEqual([state.badge, state.status, state.timing, state.run], [["run-badge failed", "Failed"], ["status-dot failed", "Last run failed"], "Exit 130 \u00b7 1.23s", false]);
  assert.equal((await calls("start_run")).length, 1);
  assert.equal((await calls("stop_run")).length, 2);

  await emit([
    { kind: "error", run_id: "run-0", message: "Adapter exited unexpectedly before finishing execution" },
    { kind: "finished", run_id: "run-0", exit_code: -1, duration_ms: 5, cancelled: false, reason: "error" },
  ]);
  assert.deepEqual((await pieces()).slice(-2), [
    ["console-error", "\n[Error] Adapter exited unexpectedly before finishing execution\n"],
    ["console-stderr", "\n\u2715 Process finished with exit code -1 in 0.01s\n"],
  ]);

  await h.browser.click("#btn-run");
  await h.browser.waitFor(() => document.getElementById("run-state-badge").textContent === "Failed" && window.__probe.calls.filter((c) => c.name === "start_run").length === 2);
  assert.deepEqual((await pieces()).slice(-2), [["console-meta", `\n${"\u2500".repeat(28)}\n`], ["console-error", "[Error] Execution already running\n"]]);
  const refused = await controls();
  assert.deepEqual([refused.run, refused.stop, refused.input, refused.status], [false, true, true, ["status-dot failed", "Run failed"]]);
  assert.deepEqual(await errors(), []);
});

test("input: each line echoed and sent with LF, history of 50 with arrow keys, EOF, nothing while idle", async () => {
  await openProject({ settings: { autoFocusStdin: true }, replies: { send_run_stdin: [{ ok: true }, { ok: true }, { err: "Broken pipe" }, { ok: true }] } });
  const type = (text) => h.browser.evaluate((text) => {
    const field = document.getElementById("output-stdin-input");
    field.value = text;
    document.getElementById("btn-output-stdin-send").click();
  }, text);
  // Idle: the bar is disabled and a forced submit sends nothing.
  await h.browser.evaluate(() => document.getElementById("output-stdin-bar").requestSubmit());
  assert.equal((await calls("send_run_stdin")).length, 0);

  await h.browser.click("#btn-run");
  await h.browser.waitFor(() => document.activeElement?.id === "output-stdin-input");
  await type("  Ada <b>");
  await type("");
  await type("third");
  await h.browser.click("#btn-output-stdin-eof");
  await h.browser.waitFor(() => window.__probe.calls.filter((c) => c.name === "send_run_stdin").length === 4);
  assert.deepEqual((await calls("send_run_stdin")).map((c) => [c.keys, c.args]), [
    [["data", "eof"], { data: "  Ada <b>\n", eof: false }],
    [["data", "eof"], { data: "\n", eof: false }],
    [["data", "eof"], { data: "third\n", eof: false }],
    [["data", "eof"], { data: "", eof: true }],
  ]);
  assert.deepEqual((await pieces()).slice(-5), [
    ["console-stdin", "\u276f   Ada <b>\n"],
    ["console-stdin", "\u276f \n"],
    ["console-stdin", "\u276f third\n"],
    ["console-error", "[stdin error] Broken pipe\n"],
    ["console-meta", "[EOF sent]\n"],
  ]);

  const keys = (list) => h.browser.evaluate((list) => {
    const field = document.getElementById("output-stdin-input");
    return list.map((key) => {
      const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
      field.dispatchEvent(e);
      return [field.value, e.defaultPrevented];
    });
  }, list);
  assert.deepEqual(await keys(["ArrowUp", "ArrowUp", "ArrowUp", "ArrowDown", "ArrowDown", "ArrowDown", "Enter"]), [
    ["third", true], ["  Ada <b>", true], ["  Ada <b>", true], ["third", true], ["", true], ["", true], ["", false],
  ]);
  for (let i = 1; i <= 51; i += 1) await type(`line ${i}`);
  assert.deepEqual(await keys(Array(52).fill("ArrowUp")).then((r) => [r[0][0], r[49][0], r[51][0]]), ["line 51", "line 2", "line 2"]);
});

test("heavy output: 2 MiB of 40-byte lines lands whole, drawn in a few batches, with elements only near the end", async () => {
  await openProject({});
  await runStarted();
  const r = await h.browser.execute(`
    const consoleEl = document.getElementById("output-console");
    let batches = 0;
    new MutationObserver((records) => { batches += records.length; }).observe(consoleEl, { childList: true, subtree: true });
    const line = "012345678901234567890123456789012345678\\n";
    const lines = Math.ceil((2 * 1024 * 1024) / 40);
    const t0 = performance.now();
    let longest = 0;
    for (let sent = 0; sent < lines; ) {
      const burst = Math.min(2000, lines - sent);
      const start = performance.now();
      for (let i = 0; i < burst; i += 1) window.__probe.emit("runner:event", { kind: "stdout", run_id: "run-1", text: line });
      longest = Math.max(longest, performance.now() - start);
      sent += burst;
      await new Promise((r) => setTimeout(r, 0));
    }
    window.__probe.emit("runner:event", { kind: "stderr", run_id: "run-1", text: "\\n[Mirelo] Output truncated (2 MiB limit reached).\\n" });
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const spans = () => consoleEl.querySelectorAll("span");
    while (!spans().length || !spans()[spans().length - 1].textContent.includes("Output truncated")) {
      await new Promise((r) => setTimeout(r, 10));
    }
    const blocks = [...consoleEl.children];
    // A block waiting to be drawn shows its text in one element per run of a class.
    const drawn = (b) => b.firstElementChild && !b.classList.contains("deferred");
    const notice = "\\n[Mirelo] Output truncated (2 MiB limit reached).\\n";
    const result = { lines, pieces: spans().length, chars: consoleEl.textContent.length, batches,
             whole: consoleEl.textContent === line.repeat(lines) + notice,
             blocks: blocks.length, loose: blocks.filter((b) => !b.classList.contains("console-chunk")).length,
             biggest: Math.max(...blocks.map((b) => b.children.length)),
             notice: spans()[spans().length - 1].className,
             atEnd: consoleEl.scrollHeight - consoleEl.scrollTop - consoleEl.clientHeight,
             lastDrawn: drawn(blocks.at(-1)),
             undrawnAtEnd: blocks.filter((b) => !drawn(b)).length };
    // Blocks within 2000 px of the visible part (1900 here, clear of the edge) are drawn shortly.
    const view = consoleEl.getBoundingClientRect();
    const near = blocks.filter((b) => {
      const box = b.getBoundingClientRect();
      return box.bottom >= view.top - 1900 && box.top <= view.bottom + 1900;
    });
    for (let i = 0; i < 100 && !near.every(drawn); i += 1) await new Promise((r) => setTimeout(r, 20));
    result.nearDrawn = near.length > 0 && near.every(drawn);
    // Scrolling back to the middle draws the blocks there.
    const middle = blocks[Math.floor(blocks.length / 2)];
    result.middleBefore = drawn(middle);
    consoleEl.scrollTop = middle.offsetTop - consoleEl.offsetTop;
    for (let i = 0; i < 100 && !drawn(middle); i += 1) await new Promise((r) => setTimeout(r, 20));
    result.middleAfter = drawn(middle);
    result.middleText = middle.textContent.slice(0, 40);
    // Drawn, each of its pieces is an element of its own.
    result.middlePieces = [...middle.childNodes].map((n) => n.nodeName + ":" + (n.className ?? "") + ":" + n.textContent);
    return result;
  `);
  // Only the blocks near the end get elements before the notice shows, not one per line.
  assert.ok(r.pieces < r.lines / 4, `${r.pieces} elements built for ${r.lines} lines`);
  assert.ok(r.chars >= 2 * 1024 * 1024, `chars ${r.chars}`);
  assert.equal(r.whole, true, "the console's text is every line and the notice, in order");
  assert.ok(r.batches < r.lines / 20, `${r.batches} insertions for ${r.lines} lines`);
  // The pieces sit in blocks of at most 256, so no single block holds the whole output.
  assert.deepEqual([r.loose, r.biggest, r.blocks], [0, 256, Math.ceil((r.lines + 1) / 256)]);
  assert.equal(r.notice, "console-stderr");
  assert.ok(r.atEnd <= 2, `scrolled to the end (${r.atEnd} px left)`);
  // Blocks far above the end wait to be drawn; the end is drawn; scrolling up draws them.
  assert.deepEqual([r.lastDrawn, r.nearDrawn], [true, true]);
  assert.ok(r.undrawnAtEnd > r.blocks / 2, `${r.undrawnAtEnd} of ${r.blocks} blocks wait`);
  assert.deepEqual([r.middleBefore, r.middleAfter, r.middleText], [false, true, "012345678901234567890123456789012345678\n"]);
  assert.deepEqual(r.middlePieces, Array(256).fill("SPAN::012345678901234567890123456789012345678\n"));
});

test("heavy output in few large pieces: each spreads over blocks of a bounded size, the text is whole, scrolled back it is drawn", async () => {
  await openProject({});
  await runStarted();
  const r = await h.browser.execute(`
    const consoleEl = document.getElementById("output-console");
    const emit = (kind, text) => window.__probe.emit("runner:event", { kind, run_id: "run-1", text });
    const line = "012345678901234567890123456789012345678\\n";
    // 32 pieces of 64 KiB (most end inside a line that the next piece ends), then the notice.
    const all = line.repeat(Math.ceil((2 * 1024 * 1024) / 40)).slice(0, 2 * 1024 * 1024);
    for (let at = 0; at < all.length; at += 65536) emit("stdout", all.slice(at, at + 65536));
    emit("stderr", "\\n[Mirelo] Output truncated (2 MiB limit reached).\\n");
    const spans = () => consoleEl.querySelectorAll("span");
    while (!spans().length || !spans()[spans().length - 1].textContent.includes("Output truncated")) {
      await new Promise((r) => setTimeout(r, 10));
    }
    const blocks = [...consoleEl.children];
    // A block waiting to be drawn shows its text in one element per run of a class.
    const drawn = (b) => b.firstElementChild && !b.classList.contains("deferred");
    const result = {
      whole: consoleEl.textContent === all + "\\n[Mirelo] Output truncated (2 MiB limit reached).\\n",
      blocks: blocks.length, biggest: Math.max(...blocks.map((b) => b.textContent.length)),
      chunks: blocks.every((b) => b.classList.contains("console-chunk")),
      undrawn: blocks.filter((b) => !drawn(b)).length, pieces: consoleEl.querySelectorAll(".console-chunk:not(.deferred) span").length,
      notice: spans()[spans().length - 1].className,
    };
    const middle = blocks[Math.floor(blocks.length / 2)];
    consoleEl.scrollTop = middle.offsetTop - consoleEl.offsetTop;
    for (let i = 0; i < 100 && !drawn(middle); i += 1) await new Promise((r) => setTimeout(r, 20));
    result.middle = [...middle.childNodes].map((n) => [n.nodeName, n.className, n.textContent.length]);
    return result;
  `);
  assert.equal(r.whole, true, "the console's text is the output and the notice, in order");
  // A block closes at a line end after 16 KiB; a 64 KiB piece spreads over blocks of that size.
  assert.equal(r.chunks, true);
  assert.ok(r.blocks >= 64 && r.blocks <= 260, `${r.blocks} blocks`);
  assert.ok(r.biggest <= 3 * 16384, `biggest block ${r.biggest} characters`);
  assert.ok(r.undrawn > r.blocks / 2, `${r.undrawn} of ${r.blocks} blocks wait`);
  assert.ok(r.pieces <= 8, `${r.pieces} elements before scrolling`);
  assert.equal(r.notice, "console-stderr");
  assert.ok(r.middle.length >= 1 && r.middle.every(([name, cls, n]) => name === "SPAN" && cls === "" && n > 0), JSON.stringify(r.middle));
});

// In-page helpers of the block-rule tests, put at the start of their scripts: the
// console, a run's output event, a frame's wait.
const BLOCK_TOOLS = `
  const consoleEl = document.getElementById("output-console");
  const emit = (text, kind = "stdout") => window.__probe.emit("runner:event", { kind, run_id: "run-1", text });
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  // The console's height with every block laid out (they stay so), and the height of its
  // text in one block of the console's own style: equal where the cuts fell at row starts.
  const heights = (consoleEl) => {
    const single = document.createElement("pre");
    single.className = "console";
    single.style.cssText = "position: absolute; left: 0; top: 0; visibility: hidden; overflow: hidden; height: auto; box-sizing: border-box; width: " + consoleEl.offsetWidth + "px";
    single.textContent = consoleEl.textContent;
    document.body.appendChild(single);
    for (const b of consoleEl.children) b.style.contentVisibility = "visible";
    const chunked = consoleEl.scrollHeight;
    const whole = single.scrollHeight;
    single.remove();
    return { chunked, whole };
  };
  // Hands every layout read of a range (getClientRects, getBoundingClientRect) to
  // seen(range) until the function it returns is called.
  const spyRangeReads = (seen) => {
    const spied = ["getClientRects", "getBoundingClientRect"].map((name) => {
      const own = Range.prototype[name];
      Range.prototype[name] = function (...args) {
        seen(this);
        return own.apply(this, args);
      };
      return [name, own];
    });
    return () => { for (const [name, own] of spied) Range.prototype[name] = own; };
  };
`;

test("console blocks close only after a line ends; the first text flows on; the text reads as one", async () => {
  await openProject({ settings: { clearOutput: false } });
  await runStarted();
  const r = await h.browser.execute(`
    const consoleEl = document.getElementById("output-console");
    const emit = (text) => window.__probe.emit("runner:event", { kind: "stdout", run_id: "run-1", text });
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    await frame();
    const first = [...consoleEl.childNodes].map((n) => n.nodeType === 1 ? n.className : "#text");
    // 253 lines fill the first block up to 255 pieces, a prompt with no line end drawn in a
    // frame of its own makes 256, and its answer still joins that block.
    for (let i = 0; i < 253; i += 1) emit("line " + i + "\\n");
    await frame();
    emit("name? ");
    await frame();
    emit("Ada\\n");
    for (let i = 0; i < 300; i += 1) emit("more " + i + "\\n");
    emit("");
    emit("tail");
    await frame();
    const blocks = [...consoleEl.children].map((b) => ({
      cls: b.classList[0], n: b.childNodes.length,
      first: b.firstChild.textContent.slice(0, 12), last: b.lastChild.textContent,
      sized: /^[\\d.]+px$/.test(b.style.containIntrinsicSize),
    }));
    return { first, blocks, text: consoleEl.textContent, visible: getComputedStyle(consoleEl.firstElementChild).contentVisibility };
  `);
  // The page's ready text and the run separator share the first block with the output.
  assert.deepEqual(r.first, ["console-chunk"]);
  const expected = "Ready. Open a file and click Run." + `\n${"\u2500".repeat(28)}\n`
    + Array.from({ length: 253 }, (_, i) => `line ${i}\n`).join("") + "name? Ada\n"
    + Array.from({ length: 300 }, (_, i) => `more ${i}\n`).join("") + "tail";
  assert.equal(r.text, expected);
  assert.deepEqual(r.blocks.map((b) => [b.cls, b.n, b.first, b.last, b.sized]), [
    // ready text, separator, 253 lines, the prompt and its answer
    ["console-chunk", 257, "Ready. Open ", "Ada\n", true],
    ["console-chunk", 256, "more 0\n", "more 255\n", true],
    ["console-chunk", 46, "more 256\n", "tail", true],
  ]);
  assert.equal(r.visible, "auto");
});

test("a full block closes at the last line end inside a piece; a line without line ends is cut where a row starts; the text flows as in one block", async () => {
  await openProject({});
  await runStarted();
  const r = await h.browser.execute(`${BLOCK_TOOLS}
    const texts = [];
    const send = (text, kind) => { texts.push(text); emit(text, kind); };
    // Pieces that end inside a line ("\\n%07d"), 8 KiB each: blocks close at a line end inside them.
    let lines = "";
    for (let i = 0; i < 6000; i += 1) lines += "\\n" + String(i).padStart(7, "0");
    for (let at = 0; at < lines.length; at += 8192) send(lines.slice(at, at + 8192));
    await frame();
    const afterLines = consoleEl.children.length;
    // A progress counter with carriage returns and no line end, then numbers with spaces,
    // then an error-stream line; some pieces arrive a frame apart.
    let counter = "";
    for (let i = 0; i < 12000; i += 1) counter += "\\r" + String(i).padStart(7, "0");
    for (let at = 0; at < counter.length; at += 8192) {
      send(counter.slice(at, at + 8192));
      if (at % 32768 === 0) await frame();
    }
    let spaced = "";
    for (let i = 0; i < 9000; i += 1) spaced += i + " ";
    for (let at = 0; at < spaced.length; at += 5000) send(spaced.slice(at, at + 5000));
    send("\\nwarn\\n", "stderr");
    // Long lines go in a bounded share at a time: wait for the last piece.
    const total = texts.join("").length;
    for (let i = 0; i < 500 && consoleEl.textContent.length < total; i += 1) await frame();
    const blocks = [...consoleEl.children];
    // The same text in one block of the console's own style: the same rows.
    const { chunked, whole } = heights(consoleEl);
    return {
      text: consoleEl.textContent === texts.join(""), afterLines,
      sizes: blocks.map((b) => b.textContent.length),
      firstEnds: blocks.slice(0, afterLines - 1).map((b) => b.textContent.endsWith("\\n")),
      chunked, whole, chunks: blocks.every((b) => b.classList.contains("console-chunk")),
      // A piece cut at a block's end is two elements of its class.
      stderr: [...consoleEl.querySelectorAll(".console-stderr")].map((e) => e.textContent).join(""),
    };
  `);
  assert.equal(r.text, true, "the console's text is every piece, in order");
  assert.equal(r.chunks, true);
  // 48 KiB of "\n%07d" lines close blocks at line ends, about 16 KiB each.
  assert.ok(r.afterLines >= 3, `${r.afterLines} blocks of lines`);
  assert.deepEqual(r.firstEnds, Array(r.afterLines - 1).fill(true));
  // 96 KiB of counter and 40 KiB of numbers without a line end fill blocks of a bounded size.
  assert.ok(r.sizes.length >= 10, JSON.stringify(r.sizes));
  assert.ok(Math.max(...r.sizes) <= 2 * 16384 + 8192, JSON.stringify(r.sizes));
  // Cut where rows start, the blocks show the rows one block would.
  assert.ok(Math.abs(r.chunked - r.whole) < 2, `chunked ${r.chunked} px, one block ${r.whole} px`);
  assert.equal(r.stderr, "\nwarn\n");
});

test("a line of digits and carriage returns (a progress counter) is cut by counting its rows: no layout is read, each block is estimated at its rows, the text flows as in one block", async () => {
  await openProject({});
  await runStarted();
  const r = await h.browser.execute(`${BLOCK_TOOLS}
    let counter = "";
    for (let i = 0; i < 40000; i += 1) counter += "\\r" + String(i).padStart(7, "0");
    // The first share finds how many cells a row of the view holds; the rest is counted.
    emit(counter.slice(0, 32768));
    for (let i = 0; i < 50 && consoleEl.textContent.length < 32768; i += 1) await frame();
    await frame();
    let reads = 0;
    const unspy = spyRangeReads((range) => { if (consoleEl.contains(range.startContainer)) reads += 1; });
    for (let at = 32768; at < counter.length; at += 8192) emit(counter.slice(at, at + 8192));
    const total = consoleEl.textContent.length + counter.length - 32768;
    for (let i = 0; i < 500 && consoleEl.textContent.length < total; i += 1) await frame();
    unspy();
    const blocks = [...consoleEl.children];
    // The height each block has while skipped (an estimate until the view measured it),
    // against the height it shows when laid out.
    const kept = blocks.map((b) => [b, parseFloat(b.style.containIntrinsicSize), b.measured === ""]);
    const { chunked, whole } = heights(consoleEl);
    const ratios = kept.map(([b, size]) => size / b.getBoundingClientRect().height);
    const estimates = kept.filter(([, , estimate]) => estimate).length;
    return {
      text: consoleEl.textContent.endsWith(counter), reads, sizes: blocks.map((b) => b.textContent.length),
      ratios, estimates, chunked, whole,
    };
  `);
  assert.equal(r.text, true, "the console's text ends with the whole counter");
  assert.equal(r.reads, 0, "cuts of the counter read no layout");
  // 320 KiB of counter in blocks of a few KiB each, never a whole line's worth.
  assert.ok(r.sizes.length >= 40 && Math.max(...r.sizes) <= 8192, JSON.stringify(r.sizes));
  // Skipped, a block of the counter keeps about its rows' height: measured, or estimated
  // (its carriage returns counted as cells) where the view never laid it out; not one row.
  for (const ratio of r.ratios) assert.ok(ratio > 0.9 && ratio < 1.3, JSON.stringify([r.estimates, r.ratios]));
  // Cut where rows start, the blocks show the rows one block would.
  assert.ok(Math.abs(r.chunked - r.whole) < 2, `chunked ${r.chunked} px, one block ${r.whole} px`);
});

test("numbers printed with a space between them, in pieces that fill a block exactly to its brim, are cut a brim at a time into bounded blocks", async () => {
  await openProject({});
  await runStarted();
  const r = await h.browser.execute(`${BLOCK_TOOLS}
    // print(i, end=" ") as a program that flushes each number: 8 characters a piece, so
    // that a block of the line fills to a whole count of pieces.
    // Each cut reads the layout of the block it cuts: the largest block laid out so.
    let largest = 0;
    const unspy = spyRangeReads((range) => {
      const block = range.startContainer.parentElement?.closest(".console-chunk");
      if (block && consoleEl.contains(block)) largest = Math.max(largest, block.textContent.length);
    });
    let spaced = "";
    for (let i = 0; i < 24000; i += 1) {
      const piece = String(i).padStart(7, "0") + " ";
      spaced += piece;
      emit(piece);
    }
    const total = consoleEl.textContent.length + spaced.length;
    for (let i = 0; i < 500 && consoleEl.textContent.length < total; i += 1) await frame();
    unspy();
    const blocks = [...consoleEl.children];
    const { chunked, whole } = heights(consoleEl);
    return { text: consoleEl.textContent.endsWith(spaced), sizes: blocks.map((b) => b.textContent.length), chunked, whole, largest };
  `);
  assert.equal(r.text, true, "the console's text ends with every number");
  // A block full to its brim is cut before it takes more: no cut lays out more than that.
  assert.ok(r.largest > 0 && r.largest <= 16384 * 1.5 + 8, `a cut laid out ${r.largest} characters`);
  // 192,000 characters: about twelve blocks, none past one and a half blocks' size.
  assert.ok(r.sizes.length >= 8 && Math.max(...r.sizes) <= 16384 * 1.5, JSON.stringify(r.sizes));
  assert.ok(Math.abs(r.chunked - r.whole) < 2, `chunked ${r.chunked} px, one block ${r.whole} px`);
});

test("web language or an HTML document previews instead; no document and no folder give console notes", async () => {
  await openProject({ replies: { start_web_preview: { err: "Preview directory not found: /proj" } } });
  await h.browser.evaluate(() => {
    const select = document.getElementById("cfg-language");
    select.value = "web";
    select.dispatchEvent(new Event("change"));
  });
  await h.browser.click("#btn-run");
  await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "start_web_preview"));
  assert.equal((await calls("start_run")).length, 0);
  assert.deepEqual(await lastToast(), ["toast error", "Preview failed: Preview directory not found: /proj"]);

  await h.browser.evaluate(() => {
    for (const [id, value] of [["cfg-language", "lua"], ["cfg-target", "file"]]) {
      document.getElementById(id).value = value;
      document.getElementById(id).dispatchEvent(new Event("change"));
    }
  });
  await h.browser.click("#btn-run");
  assert.deepEqual((await pieces()).slice(-1), [["console-error", "\n[Quenlow] No file open to run.\n"]]);

  await h.load({ replies: { list_languages: { ok: LANGUAGES } } }, { storage: { [SETTINGS]: JSON.stringify({ defaultTarget: "project" }) } });
  await h.browser.waitFor(() => document.getElementById("cfg-language").options.length > 0);
  await h.browser.click("#btn-run");
  assert.deepEqual((await pieces()).slice(-1), [["console-error", "\n[Quenlow] Open a project folder or file first.\n"]]);
  assert.equal((await calls("start_run")).length, 0);
  assert.equal(await h.browser.evaluate(() => document.getElementById("run-state-badge").textContent), "Idle");
});

test("bottom tabs switch panes; the Terminal tab starts the shell; a run leaves the chosen tab alone", async () => {
  await openProject({ replies: { start_terminal: { ok: "/proj" } } });
  const panes = () => h.browser.evaluate(() => ({
    active: [...document.querySelectorAll(".bottom-tab.active")].map((b) => b.dataset.bottomTab),
    shown: ["output", "terminal", "problems"].filter((p) => !document.getElementById(`tab-${p}`).classList.contains("hidden")),
  }));
  await h.browser.click('.bottom-tab[data-bottom-tab="terminal"]');
  await h.browser.waitFor(() => document.activeElement?.id === "terminal-input");
  assert.deepEqual(await panes(), { active: ["terminal"], shown: ["terminal"] });
  assert.deepEqual((await calls("start_terminal")).map((c) => c.args), [{ workingDir: "/proj" }]);
  assert.equal(await h.browser.evaluate(() => document.getElementById("term-cwd-label").textContent), "/proj");
  await h.browser.click('.bottom-tab[data-bottom-tab="problems"]');
  assert.deepEqual(await panes(), { active: ["problems"], shown: ["problems"] });
  await h.browser.click('.bottom-tab[data-bottom-tab="terminal"]');
  assert.equal((await calls("start_terminal")).length, 1, "a running shell is not started again");

  await h.browser.evaluate(() => document.getElementById("bottom-panel").classList.add("hidden"));
  await h.browser.click("#btn-run");
  await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "start_run"));
  assert.equal(await h.browser.evaluate(() => document.getElementById("bottom-panel").classList.contains("hidden")), false);
  assert.deepEqual(await panes(), { active: ["terminal"], shown: ["terminal"] });
});

test("project settings: saved with their texts and keys; refused without a folder; failures shown", async () => {
  await openProject({ replies: { write_project_config: [{ ok: "/proj/.mirelo/project.toml" }, { err: "Permission denied" }] } });
  await h.browser.evaluate(() => {
    for (const [id, value] of [["cfg-language", "go"], ["cfg-target", "file"]]) {
      document.getElementById(id).value = value;
      document.getElementById(id).dispatchEvent(new Event("change"));
    }
    document.getElementById("cfg-cwd").value = "/somewhere/else";
    document.getElementById("cfg-args").value = "  x   y ";
  });
  await h.browser.click("#btn-save-project-cfg");
  await h.browser.waitFor(() => document.getElementById("toast-container").children.length > 0);
  const [write] = await calls("write_project_config");
  assert.deepEqual(write.keys, ["projectRoot", "config"]);
  assert.deepEqual(write.args, {
    projectRoot: "/proj",
    config: { schema_version: 1, name: "proj", language: "go", runtime: null, run: { target: "file", entry: null, working_directory: ".", arguments: ["x", "y"] } },
  });
  assert.deepEqual(await lastToast(), ["toast success", "Saved .mirelo/project.toml"]);
  await h.browser.click("#btn-save-project-cfg");
  await h.browser.waitFor(() => document.getElementById("toast-container").lastElementChild?.textContent.startsWith("Config"));
  assert.deepEqual(await lastToast(), ["toast error", "Config save failed: Permission denied"]);

  // A folder without settings (or unreadable ones) leaves the working folder automatic.
  await openProject({ config: { err: "TOML parse error" } });
  assert.equal(await h.browser.evaluate(() => document.getElementById("cfg-cwd").value), "");

  await h.load({}, {});
  await h.browser.waitFor(() => document.querySelector("#editor-host .cm-editor"));
  await h.browser.click("#btn-save-project-cfg");
  assert.deepEqual(await lastToast(), ["toast error", "Open a project folder first."]);
  assert.equal((await calls("write_project_config")).length, 0);
});

test("a folder opened without settings after one with settings runs in itself: the working folder is automatic again", async () => {
  const configA = { ok: { schema_version: 1, name: "A", language: "lua", runtime: null, run: { target: "project", entry: null, working_directory: "src", arguments: ["x"] } } };
  for (const second of [{ ok: null }, { err: "TOML parse error" }]) {
    const label = JSON.stringify(second);
    await h.load(
      {
        fs: { "/A/": null, "/A/src/": null, "/A/main.lua": "print(1)\n", "/B/": null, "/B/main.lua": "print(2)\n" },
        openPath: "/B",
        replies: { list_languages: { ok: LANGUAGES }, read_project_config: [configA, second], start_run: { ok: "run-1" } },
      },
      { storage: { [SETTINGS]: JSON.stringify({ reopenLast: true, defaultTarget: "project" }), [RECENT]: JSON.stringify(["/A"]) } },
    );
    await h.browser.waitFor(() => document.getElementById("cfg-cwd").value === "/A/src");
    await h.browser.click("#btn-open-folder");
    await h.browser.waitFor(() => window.__probe.calls.filter((c) => c.name === "read_project_config").length === 2);
    await h.browser.waitFor(() => document.querySelector('#file-tree .tree-row[data-path="/B/main.lua"]'));
    assert.equal(await h.browser.evaluate(() => document.getElementById("cfg-cwd").value), "", label);
    await h.browser.click("#btn-run");
    await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "start_run"));
    const [run] = await calls("start_run");
    assert.deepEqual([run.args.request.project_root, run.args.request.working_dir], ["/B", null], label);
  }
});
