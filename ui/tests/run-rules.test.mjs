// The run console's and the preview's pure rules, run directly in Node: the run request,
// the environment and argument texts, project-relative entries, the preview's served
// folder and reload address, and input history.
import { test } from "node:test";
import assert from "node:assert/strict";
import { buildProjectConfig, buildRunRequest, parseEnvVars, projectRelativePath, splitArgs, timeoutSecsOf } from "../src/rules/run-request.js";
import { frameShows, isLocalPreviewAddress, previewPortOf, previewTarget, reloadAddress, reloadsOnSave } from "../src/rules/preview-rules.js";
import { browseHistory, rememberLine } from "../src/rules/input-history.js";

test("environment lines: comments, blanks, no name and no '=' skipped; the value keeps inner blanks; the last name wins", () => {
  const text = "A=1\r\n# note\n  B = x y  \n=bad\nnoeq\nA=2\n\n   \nC==d=e";
  assert.deepEqual(parseEnvVars(text), { A: "2", B: " x y", C: "=d=e" });
  assert.deepEqual(parseEnvVars(""), {});
  assert.deepEqual(parseEnvVars(undefined), {});
});

test("arguments: panel first, then defaults, split at runs of white space, quotes kept", () => {
  const cases = [
    [["a  b", "--verbose"], ["a", "b", "--verbose"]],
    [['"x y"', ""], ['"x', 'y"']],
    [["  ", "  "], []],
    [["", " -q\t-v "], ["-q", "-v"]],
    [[undefined, undefined], []],
  ];
  for (const [[panel, defaults], expected] of cases) assert.deepEqual(splitArgs(panel, defaults), expected, `${panel} | ${defaults}`);
});

test("time limit: 0 or no number sends 30", () => {
  const cases = [[0, 30], ["0", 30], ["", 30], ["abc", 30], [null, 30], [undefined, 30], [45, 45], ["120", 120]];
  for (const [value, expected] of cases) assert.equal(timeoutSecsOf(value), expected, String(value));
});

test("the run request has every field in the back-end's order", () => {
  const request = buildRunRequest({
    language: "",
    target: "",
    document: { path: "/p/main.lua" },
    projectRoot: "/p",
    workingDir: "  /p/src ",
    panelArgs: "one",
    settings: { defaultArgs: "two", envVars: "K=v", timeoutSecs: 0 },
  });
  assert.deepEqual(Object.keys(request), ["language_id", "target", "file_path", "project_root", "working_dir", "args", "env", "timeout_secs"]);
  assert.deepEqual(request, {
    language_id: "lua", target: "file", file_path: "/p/main.lua", project_root: "/p",
    working_dir: "/p/src", args: ["one", "two"], env: { K: "v" }, timeout_secs: 30,
  });
  const bare = buildRunRequest({ language: "python", target: "project", document: null, projectRoot: null, workingDir: "   ", panelArgs: "", settings: { defaultArgs: "", envVars: "", timeoutSecs: 12 } });
  assert.deepEqual(bare, { language_id: "python", target: "project", file_path: null, project_root: null, working_dir: null, args: [], env: {}, timeout_secs: 12 });
});

test("entries relative to the project: case-sensitive prefix, '/' separators, siblings with a longer name are outside", () => {
  const cases = [
    ["/home/u/site", "/home/u/site/index.html", "index.html"],
    ["/home/u/Site", "/home/u/Site/pages/a.html", "pages/a.html"],
    ["/home/u/site", "/home/u/Site/pages/a.html", null],
    ["/home/u/Site", "/home/u/site/index.html", null],
    ["/home/u/site", "/HOME/U/SITE/index.html", null],
    ["C:\\Work\\Site", "C:\\Work\\Site\\pages\\b.htm", "pages/b.htm"],
    ["C:\\Work\\Site", "c:\\work\\site\\pages\\b.htm", null],
    ["/home/u/site/", "/home/u/site/x.html", "x.html"],
    ["/home/u/site", "/home/u/site2/index.html", null],
    ["/home/u/site", "/elsewhere/index.html", null],
    ["/home/u/site", "untitled:1:untitled-1.txt", null],
    [null, "/home/u/site/index.html", null],
  ];
  for (const [root, path, expected] of cases) assert.equal(projectRelativePath(root, path), expected, `${root} + ${path}`);
});

test("project settings from the panel: name from the folder, defaults, working directory always '.'", () => {
  const config = buildProjectConfig({ projectRoot: "C:\\code\\demo", language: "", target: "", entry: null, panelArgs: "  a   b " });
  assert.deepEqual(config, {
    schema_version: 1, name: "demo", language: "lua", runtime: null,
    run: { target: "project", entry: null, working_directory: ".", arguments: ["a", "b"] },
  });
  assert.deepEqual(Object.keys(config), ["schema_version", "name", "language", "runtime", "run"]);
  assert.deepEqual(Object.keys(config.run), ["target", "entry", "working_directory", "arguments"]);
  assert.deepEqual(buildProjectConfig({ projectRoot: "/p", language: "python", target: "file", entry: "src/main.py", panelArgs: "" }).run,
    { target: "file", entry: "src/main.py", working_directory: ".", arguments: [] });
});

test("preview target: inside the project, outside it, a bare name, or the project's index.html", () => {
  const cases = [
    ["/site", "/site/pages/a.html", { root: "/site", entry: "pages/a.html" }],
    ["/site", "/other/b.htm", { root: "/other", entry: "b.htm" }],
    ["/home/u/Site", "/home/u/site/index.html", { root: "/home/u/site", entry: "index.html" }],
    ["C:\\site", "C:\\site\\x\\c.html", { root: "C:\\site", entry: "x/c.html" }],
    [null, "D:\\web\\i.html", { root: "D:\\web", entry: "i.html" }],
    [null, "page.html", { root: "page.html", entry: "page.html" }],
    ["/site", null, { root: "/site", entry: "index.html" }],
    [null, null, null],
  ];
  for (const [root, source, expected] of cases) assert.deepEqual(previewTarget(root, source), expected, `${root} + ${source}`);
});

test("reload address, typed addresses, reloading saves and the port setting", () => {
  assert.equal(reloadAddress("http://127.0.0.1:5/index.html", 17), "http://127.0.0.1:5/index.html?_r=17");
  assert.equal(reloadAddress("http://127.0.0.1:5/a.html?x=1", 17), "http://127.0.0.1:5/a.html?x=1&_r=17");
  for (const ok of ["http://127.0.0.1:8080/", "http://localhost:3000/a.html"]) assert.equal(isLocalPreviewAddress(ok), true, ok);
  for (const no of ["https://127.0.0.1:8080/", "http://example.com/", "http://127.0.0.1/", "http://localhost.evil.com:80/", "file:///etc/passwd", ""]) {
    assert.equal(isLocalPreviewAddress(no), false, no);
  }
  for (const ext of ["html", "htm", "css", "js", "svg"]) assert.equal(reloadsOnSave(ext), true, ext);
  for (const ext of ["lua", "py", "json", ""]) assert.equal(reloadsOnSave(ext), false, ext);
  assert.deepEqual([0, "0", "", "x", 8080, "5500"].map(previewPortOf), [null, null, null, null, 8080, 5500]);
});

test("the frame already shows an address it loaded, plain or reloaded past the cache, and no other", () => {
  const at = "http://127.0.0.1:5/index.html";
  const cases = [
    [at, at, true],
    [`${at}?_r=17`, at, true],
    [`${at}?x=1&_r=17`, `${at}?x=1`, true],
    [`${at}&_r=17`, at, false],
    [`${at}?_r=`, at, false],
    [`${at}?_r=17x`, at, false],
    [`${at}.bak`, at, false],
    [`${at}?_r=17`, `${at}?x=1`, false],
    [null, at, false],
    [at, "", false],
  ];
  for (const [loaded, address, shows] of cases) assert.equal(frameShows(loaded, address), shows, `${loaded} / ${address}`);
});

test("history: newest first, capped, ArrowUp stops at the oldest, ArrowDown past the newest empties", () => {
  let history = [];
  for (let i = 1; i <= 51; i += 1) history = rememberLine(history, `l${i}`, 50);
  assert.equal(history.length, 50);
  assert.equal(history[0], "l51");
  assert.equal(history[49], "l2");

  const small = ["new", "mid", "old"];
  assert.equal(browseHistory("ArrowUp", [], -1), null);
  assert.deepEqual(browseHistory("ArrowUp", small, -1), { index: 0, text: "new" });
  assert.deepEqual(browseHistory("ArrowUp", small, 2), { index: 2, text: "old" });
  assert.deepEqual(browseHistory("ArrowDown", small, 1), { index: 0, text: "new" });
  assert.deepEqual(browseHistory("ArrowDown", small, 0), { index: -1, text: "" });
  assert.deepEqual(browseHistory("ArrowDown", [], -1), { index: -1, text: "" });
  assert.equal(browseHistory("Enter", small, 0), null);
});
