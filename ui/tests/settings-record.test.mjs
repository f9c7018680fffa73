// The settings record's rules, the theme table and the interface-language tables,
// run directly in Node.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import {
  DEFAULT_SETTINGS,
  checkedSetting,
  checkedSettingValue,
  controlSettingValue,
  defaultSettings,
  settingsOver,
} from "../src/core/settings-store.js";
import { THEMES, resolveTheme } from "../src/core/theme-table.js";
import { LOCALES, MESSAGES, setLocale, t, translate } from "../src/i18n/index.js";

test("the record has its 47 preferences with their defaults", () => {
  assert.equal(Object.keys(DEFAULT_SETTINGS).length, 47);
  assert.equal(DEFAULT_SETTINGS.fontFamily, '"JetBrains Mono", monospace');
  // Every default passes its own rule.
  for (const [key, value] of Object.entries(DEFAULT_SETTINGS)) {
    assert.deepEqual(checkedSettingValue(key, value), value, key);
  }
});

test("stored values: numbers come to the nearest allowed value, usable texts stay, the rest give the default and are named", () => {
  // key, stored value, value kept, whether it was taken
  const cases = [
    ["theme", "no-such-theme", "light", false],
    ["locale", "fr", "en", false],
    ["accent", "#ABCDEF", "#ABCDEF", true],
    ["accent", "#e11d48", "#e11d48", true],
    ["accent", "url(x)", "", false],
    ["accent", "#12345", "", false],
    ["accent", "red; --x: 1", "", false],
    ["accent", 5, "", false],
    ["uiScale", 105, 100, true],
    ["uiScale", 106, 110, true],
    ["uiScale", 250, 110, true],
    ["uiScale", 10, 90, true],
    ["compact", "yes", false, false],
    ["fontSize", 40, 28, true],
    ["fontSize", 30, 28, true],
    ["fontSize", 3, 11, true],
    ["fontSize", 15.5, 15.5, true],
    ["consoleFontSize", "13", 12.5, false],
    ["consoleFontSize", 25, 20, true],
    ["lineHeight", 1.7, 1.62, true],
    ["lineHeight", 1.75, 1.8, true],
    ["lineHeight", 9, 2.0, true],
    ["tabSize", 3, 2, true],
    ["tabSize", 0, 2, true],
    ["tabSize", 6.5, 8, true],
    ["timeoutSecs", 600, 300, true],
    ["timeoutSecs", 7.5, 8, true],
    ["timeoutSecs", 1, 5, true],
    ["previewPort", 70000, 65535, true],
    ["previewPort", -3, 0, true],
    ["autoSaveDelay", -1, 0, true],
    ["autoSaveDelay", 90, 60, true],
    ["explorerPos", "bottom", "left", false],
    ["configPos", null, "right", false],
    ["fontFamily", "Comic Sans", "Comic Sans", true],
    ["fontFamily", '"Fira Code", \'Noto Mono\', monospace', '"Fira Code", \'Noto Mono\', monospace', true],
    ["fontFamily", "</style>", DEFAULT_SETTINGS.fontFamily, false],
    ["fontFamily", "a; color: red", DEFAULT_SETTINGS.fontFamily, false],
    ["fontFamily", "Mono,", DEFAULT_SETTINGS.fontFamily, false],
    ["fontFamily", "   ", DEFAULT_SETTINGS.fontFamily, false],
    ["fontFamily", ["x"], DEFAULT_SETTINGS.fontFamily, false],
    ["defaultArgs", 42, "", false],
    ["enabledExtensions", "mirelo-word-stats", [...DEFAULT_SETTINGS.enabledExtensions], false],
    ["bookmarkedExtensions", ["a", 3, null, "b"], ["a", "b"], false],
    ["bookmarkedExtensions", ["a", "b"], ["a", "b"], true],
  ];
  for (const [key, stored, value, taken] of cases) {
    assert.deepEqual(checkedSetting(key, stored), { value, taken }, `${key} ${JSON.stringify(stored)}`);
    assert.deepEqual(checkedSettingValue(key, stored), value, `${key} ${JSON.stringify(stored)}`);
  }
  // The whole record: each member as its rule keeps it, the refused keys named in file order.
  const refused = [];
  const loaded = settingsOver({ fontSize: 30, theme: "fr", timeoutSecs: 600, consoleFontSize: "13", custom: 1, accent: "#0f9d6e" }, refused);
  assert.deepEqual([loaded.fontSize, loaded.theme, loaded.timeoutSecs, loaded.consoleFontSize, loaded.custom, loaded.accent], [28, "light", 300, 12.5, 1, "#0f9d6e"]);
  assert.deepEqual(refused, ["theme", "consoleFontSize"]);
  // Values of their kind within range are kept, whatever their case or form.
  const good = settingsOver({
    theme: "system", accent: "#E11D48", uiScale: 110, fontSize: 28, consoleFontSize: 11,
    lineHeight: 2, tabSize: 8, timeoutSecs: 300, previewPort: 65535, explorerPos: "right",
    defaultArgs: "--x", enabledExtensions: [], readOnly: true,
  }, refused);
  assert.deepEqual(
    [good.theme, good.accent, good.uiScale, good.fontSize, good.consoleFontSize, good.lineHeight, good.tabSize,
      good.timeoutSecs, good.previewPort, good.explorerPos, good.defaultArgs, good.enabledExtensions, good.readOnly],
    ["system", "#E11D48", 110, 28, 11, 2, 8, 300, 65535, "right", "--x", [], true],
  );
  assert.deepEqual(refused, ["theme", "consoleFontSize"], "nothing more refused");
});

test("unknown members are kept, a stored __proto__ is not, and non-objects give the defaults", () => {
  const loaded = settingsOver(JSON.parse('{"futureKey":{"a":1},"__proto__":{"polluted":true},"theme":"nord"}'));
  assert.deepEqual(loaded.futureKey, { a: 1 });
  assert.equal(loaded.theme, "nord");
  assert.equal(Object.getPrototypeOf(loaded), Object.prototype);
  assert.equal(loaded.polluted, undefined);
  for (const overlay of [null, undefined, [1, 2], "text", 5]) assert.deepEqual(settingsOver(overlay), defaultSettings());
});

test("a control value falls back when it is not a number (or 0), then is clamped", () => {
  const cases = [
    ["fontSize", "40", 28], ["fontSize", "abc", 14], ["fontSize", "", 14], ["fontSize", "10", 11], ["fontSize", "17", 17],
    ["timeoutSecs", "1", 5], ["timeoutSecs", "0", 30], ["timeoutSecs", "301", 300], ["timeoutSecs", "7.6", 8],
    ["previewPort", "70000", 65535], ["previewPort", "0", 0], ["previewPort", "-5", 0], ["previewPort", "8080", 8080],
    ["consoleFontSize", "25", 20], ["consoleFontSize", "x", 12.5], ["consoleFontSize", "13.5", 13.5],
    ["autoSaveDelay", "0", 0], ["autoSaveDelay", "90", 60], ["autoSaveDelay", "2.5", 2.5],
    ["uiScale", "110", 110], ["uiScale", "nope", 100], ["lineHeight", "2", 2], ["tabSize", "2", 2],
    ["theme", "dracula", "dracula"], ["defaultArgs", " -v ", " -v "],
  ];
  for (const [key, raw, expected] of cases) assert.equal(controlSettingValue(key, raw), expected, `${key} ${raw}`);
});

test("theme resolution: system follows the scheme, unknown ids give light", () => {
  assert.equal(THEMES.length, 15);
  assert.deepEqual(THEMES.filter((th) => th.dark).map((th) => th.id),
    ["dark", "github-dark", "jetbrains-darcula", "jetbrains-mono", "one-dark", "dracula", "tokyo-night",
      "catppuccin-mocha", "nord", "monokai", "midnight"]);
  assert.equal(resolveTheme("system", () => true), "dark");
  assert.equal(resolveTheme("system", () => false), "light");
  // Outside a page there is no scheme query: light.
  assert.equal(resolveTheme("system"), "light");
  assert.equal(resolveTheme("tokyo-night"), "tokyo-night");
  for (const bad of ["", "Dracula", undefined, 3]) assert.equal(resolveTheme(bad), "light");
});

test("every language has every key of the English table, each with its own text", () => {
  const english = Object.keys(MESSAGES.en);
  assert.equal(english.length, 188);
  for (const locale of LOCALES) {
    const table = MESSAGES[locale];
    assert.deepEqual(Object.keys(table).sort(), [...english].sort(), locale);
    for (const key of english) assert.ok(table[key].trim().length > 0, `${locale} ${key}`);
  }
  // Translated, not copied: only names and codes may stay as in English.
  const sameAsEnglish = (locale) => english.filter((k) => MESSAGES[locale][k] === MESSAGES.en[k]);
  assert.deepEqual(sameAsEnglish("vi"), ["ws.tabTerminal"]);
  assert.deepEqual(sameAsEnglish("zh"), []);
  assert.deepEqual(sameAsEnglish("ja"), []);
  assert.equal(MESSAGES.ja["nav.about"], "情報");
  assert.equal(MESSAGES.vi["status.idle"], "Không có tiến trình chạy");
  assert.equal(MESSAGES.zh["ws.consoleReady"], "就绪。打开文件并点击运行。");
});

test("every key the page's markup names is in the table", () => {
  const html = readFileSync(new URL("../src/index.html", import.meta.url), "utf8");
  const named = new Set([...html.matchAll(/data-i18n(?:-placeholder|-title)?="([^"]+)"/g)].map((m) => m[1]));
  assert.equal(named.size, 152);
  for (const key of named) assert.ok(Object.hasOwn(MESSAGES.en, key), key);
});

test("lookup falls back to English, then to the key; parameters are filled in", () => {
  assert.equal(translate("nav.home", {}, "ja"), "ホーム");
  assert.equal(translate("nav.home", {}, "fr"), "Home");
  assert.equal(translate("no.such", {}, "ja"), "no.such");
  assert.equal(translate("no.such {n}", { n: 3 }, "en"), "no.such 3");
  // A key the Japanese table lacks reads English; one no table has reads as itself.
  const tables = {
    en: { "a.greet": "Hello {name}, {name}!", "a.only": "English only" },
    ja: { "a.greet": "こんにちは {name}" },
  };
  assert.equal(translate("a.only", {}, "ja", tables), "English only");
  assert.equal(translate("a.greet", { name: "Ana" }, "ja", tables), "こんにちは Ana");
  assert.equal(translate("a.greet", { name: "$&" }, "en", tables), "Hello $&, $&!");
  assert.equal(translate("a.none", {}, "ja", tables), "a.none");
  assert.equal(translate("a.greet", {}, "toString", tables), "Hello {name}, {name}!");
  assert.equal(setLocale("xx"), "en");
  assert.equal(setLocale("ja"), "ja");
  assert.equal(t("st.locale"), "表示言語");
  setLocale("en");
});
