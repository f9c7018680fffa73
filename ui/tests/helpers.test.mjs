// The page's pure helpers, run directly in Node.
import { test } from "node:test";
import assert from "node:assert/strict";
import { baseName, escapeHtml, fileExtension, formatBytes, joinPath, parentDir } from "../src/core/helpers.js";
import { isSwallowedKey, shortcutFor } from "../src/core/keys.js";

test("formatBytes steps by 1024 up to GB, bytes without decimals", () => {
  const cases = [
    [undefined, "0 B"], [null, "0 B"], [0, "0 B"], [-5, "0 B"], [Number.NaN, "0 B"],
    [1, "1 B"], [1023, "1023 B"], [1024, "1.0 KB"], [1536, "1.5 KB"],
    [1572864, "1.5 MB"], [1024 ** 3, "1.0 GB"], [5 * 1024 ** 4, "5120.0 GB"],
  ];
  for (const [input, expected] of cases) assert.equal(formatBytes(input), expected, `formatBytes(${input})`);
});

test("escapeHtml escapes & < > \" (ampersand first), keeps the single quote", () => {
  assert.equal(escapeHtml(null), "");
  assert.equal(escapeHtml(undefined), "");
  assert.equal(escapeHtml(42), "42");
  assert.equal(escapeHtml(`<img src="x" onerror='a&b'>`), "&lt;img src=&quot;x&quot; onerror='a&amp;b'&gt;");
  assert.equal(escapeHtml("&lt;"), "&amp;lt;");
});

test("path helpers handle both separators", () => {
  const cases = [
    ["baseName", ["C:\\work\\app\\main.lua"], "main.lua"],
    ["baseName", ["/home/u/project/"], "/home/u/project/"],
    ["baseName", ["plain"], "plain"],
    ["parentDir", ["/home/u/a.txt"], "/home/u"],
    ["parentDir", ["C:\\work\\a.txt"], "C:\\work"],
    ["parentDir", ["/a.txt"], "/a.txt"],
    ["parentDir", ["a.txt"], "a.txt"],
    ["fileExtension", ["/x/Main.LUA"], "lua"],
    ["fileExtension", ["/x/Makefile"], ""],
    ["fileExtension", ["/x/.gitignore"], "gitignore"],
    ["fileExtension", ["C:\\a.b\\c"], ""],
    ["joinPath", ["C:\\work", "a.lua"], "C:\\work\\a.lua"],
    ["joinPath", ["C:\\work\\", "a.lua"], "C:\\work\\a.lua"],
    ["joinPath", ["/home/u/", "a.lua"], "/home/u/a.lua"],
    ["joinPath", ["/home/u", "a.lua"], "/home/u/a.lua"],
  ];
  const fns = { baseName, parentDir, fileExtension, joinPath };
  for (const [name, args, expected] of cases) {
    assert.equal(fns[name](...args), expected, `${name}(${args.join(", ")})`);
  }
});

test("swallowed keys: F12, the developer-tool chords and Ctrl+U without Shift", () => {
  const key = (k, mods = {}) => ({ key: k, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
  const swallowed = [
    key("F12"), key("I", { ctrlKey: true, shiftKey: true }), key("J", { ctrlKey: true, shiftKey: true }),
    key("C", { ctrlKey: true, shiftKey: true }), key("I", { metaKey: true, shiftKey: true }),
    key("i", { metaKey: true, altKey: true }), key("j", { metaKey: true, altKey: true }),
    key("c", { metaKey: true, altKey: true }), key("u", { ctrlKey: true }), key("u", { metaKey: true }),
  ];
  for (const event of swallowed) assert.ok(isSwallowedKey(event), JSON.stringify(event));
  const passed = [
    key("U", { ctrlKey: true, shiftKey: true }), key("i", { ctrlKey: true }), key("c", { ctrlKey: true }),
    key("i", { ctrlKey: true, altKey: true }), key("F11"), key("u"),
  ];
  for (const event of passed) assert.ok(!isSwallowedKey(event), JSON.stringify(event));
});

test("page shortcuts need Ctrl or Meta and respect Shift and Alt", () => {
  const key = (k, mods = {}) => ({ key: k, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
  assert.equal(shortcutFor(key("n")), null);
  assert.equal(typeof shortcutFor(key("n", { ctrlKey: true })), "function");
  assert.equal(shortcutFor(key("N", { ctrlKey: true, shiftKey: true })), null);
  assert.equal(shortcutFor(key("n", { ctrlKey: true, altKey: true })), null);
  assert.equal(typeof shortcutFor(key("z", { ctrlKey: true, altKey: true })), "function");
  assert.equal(shortcutFor(key("z", { ctrlKey: true })), null);
  assert.equal(typeof shortcutFor(key("B", { metaKey: true, shiftKey: true })), "function");
  assert.equal(shortcutFor(key("m", { ctrlKey: true })), null);
  assert.equal(typeof shortcutFor(key("M", { ctrlKey: true, shiftKey: true })), "function");
  assert.equal(typeof shortcutFor(key("+", { ctrlKey: true, shiftKey: true })), "function");
  assert.equal(typeof shortcutFor(key("-", { ctrlKey: true })), "function");
  // The formatter key is left alone while its add-on is off (the default).
  assert.equal(shortcutFor(key("F", { ctrlKey: true, shiftKey: true })), null);
});

test("stored settings lie over the defaults; unreadable ones give the defaults", async () => {
  const { DEFAULT_SETTINGS, loadSettings, saveSettingsRecord } = await import("../src/core/settings-store.js");
  const store = new Map();
  globalThis.window = {
    localStorage: { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, String(v)) },
  };
  try {
    const defaults = { ...DEFAULT_SETTINGS, enabledExtensions: [...DEFAULT_SETTINGS.enabledExtensions], bookmarkedExtensions: [] };
    assert.deepEqual(loadSettings(), defaults);
    for (const stored of ["not json", "null", "[1,2]", '"text"']) {
      store.set("mirelo.settings.v1", stored);
      assert.deepEqual(loadSettings(), defaults, stored);
    }
    store.set("mirelo.settings.v1", JSON.stringify({ theme: "dracula", futureKey: { a: 1 } }));
    const loaded = loadSettings();
    assert.equal(loaded.theme, "dracula");
    assert.equal(loaded.fontSize, 14);
    assert.deepEqual(loaded.futureKey, { a: 1 });
    // Loading writes nothing back; saving keeps the unknown member.
    assert.equal(store.get("mirelo.settings.v1"), JSON.stringify({ theme: "dracula", futureKey: { a: 1 } }));
    saveSettingsRecord(loaded);
    assert.deepEqual(JSON.parse(store.get("mirelo.settings.v1")).futureKey, { a: 1 });
    // The defaults' lists are never shared with a loaded record.
    loaded.enabledExtensions.push("x");
    assert.deepEqual(DEFAULT_SETTINGS.enabledExtensions, ["mirelo-todo-highlighter", "community-highlight-word"]);
  } finally {
    delete globalThis.window;
  }
});
