// The Language Hub's and the Runtime Manager's pure rules, run directly in Node: badges
// and sizes, version options, filtering and sorting, and what a catalog link or a
// package folder may open.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  cardInstallVersion, catalogLinks, downloadSizeText, extensionsLine, filterHubLanguages, folderTarget,
  hubBadge, installedSizeText, isWebAddress, languageNotes, releaseNotesAddress, stripBadge, updateCheckToast, versionLabel,
  versionOptions,
} from "../src/rules/hub-text.js";

const python = {
  id: "python", name: "Python", description: "Batteries included", source: "optional", maintainer: "PSF",
  extensions: ["py", "pyw"], categories: ["popular", "optional"], installed: false,
  available_versions: [{ version: "3.13.2", label: "3.13.2 (Latest)", release_url: "https://python.org/r" }],
  download_size_mb: 11, estimated_installed_size_mb: 25, homepage: "https://python.org/",
};
const velo = { id: "velo", name: "Velo", source: "community", categories: ["community"], extensions: ["velo"],
  available_versions: [{ version: "0.4.2-fixture", label: "0.4.2" }], maintainer: "Mirelo" };
const lua = { id: "lua", name: "Lua", source: "built-in", installed: true, categories: ["built-in"], extensions: ["lua"],
  download_size_mb: 0, measured_size_bytes: 2048 };
const zig = { id: "zig", name: "Zig", source: "optional", categories: ["systems"], installed: true, extensions: ["zig"], maintainer: "ZSF" };

test("badges: update first, then installed (built-in or not), community, optional", () => {
  const cases = [
    [{ ...python, update_available: "3.14.0", installed: true }, ["badge-warning", "Update \u2192 v3.14.0"]],
    [lua, ["badge-success", "Built-in"]],
    [{ ...python, installed: true }, ["badge-success", "Installed"]],
    [velo, ["badge-info", "Community"]],
    [python, ["badge-neutral", "Optional"]],
  ];
  for (const [lang, [cls, text]] of cases) assert.deepEqual(hubBadge(lang), { cls, text }, lang.id);
  assert.deepEqual(stripBadge({ installed: true, update_available: "2" }), { cls: "badge-warning", text: "Update" });
  assert.deepEqual(stripBadge(python), { cls: "badge-info", text: "Available" });
});

test("size texts and the extensions line", () => {
  assert.equal(downloadSizeText(lua), "Bundled");
  assert.equal(downloadSizeText(python), "~11 MB");
  assert.equal(downloadSizeText(velo), "Fixture");
  assert.equal(installedSizeText(lua), "2.0 KB");
  assert.equal(installedSizeText(python), "~25 MB est.");
  assert.equal(installedSizeText(velo), "Local");
  assert.equal(extensionsLine(python), ".py .pyw");
});

test("version options: the choice, else the first offered, the PATH option only where it belongs", () => {
  assert.deepEqual(versionOptions(python, {}), {
    options: [{ value: "3.13.2", text: "3.13.2 (Latest)" }, { value: "__system__", text: "Auto-detect from System PATH" }],
    selected: "3.13.2",
  });
  assert.equal(versionOptions(python, { python: "__system__" }).selected, "__system__");
  assert.deepEqual(versionOptions(velo).options.map((o) => o.value), ["0.4.2-fixture"]);
  assert.deepEqual(versionOptions({ id: "web", source: "built-in" }), { options: [], selected: "__system__" });
  assert.equal(versionOptions({ id: "zig", source: "optional" }).selected, "__system__");
  assert.equal(cardInstallVersion(python, {}), "3.13.2");
  assert.equal(cardInstallVersion(python, { python: "__system__" }), null);
  assert.equal(cardInstallVersion(zig, {}), null);
});

test("on Linux an option downloaded on Windows only says it uses the PATH; no Windows-only wording", () => {
  const linux = "https://example.org/node-linux-x64.tar.xz";
  const windows = "https://example.org/p.zip";
  const cases = [
    // option, its text elsewhere, its text on Linux
    [{ version: "3.13.2", label: "3.13.2 (Latest Portable Zip)", archive_url_win_x64: windows },
      "3.13.2 (Latest Portable Zip)", "3.13.2 (uses PATH)"],
    [{ version: "3.12", label: "3.12", archive_url_win_x64: windows, archive_url_linux_x64: "" }, "3.12", "3.12 (uses PATH)"],
    [{ version: "14.2", label: "GCC 14.2 (WinLibs / PATH)" }, "GCC 14.2 (WinLibs / PATH)", "GCC 14.2 (PATH)"],
    [{ version: "5.4.7", label: "5.4.7" }, "5.4.7", "5.4.7"],
    [{ version: "7" }, "7", "7"],
    [{ version: "23.9.0", label: "23.9.0 (Current Portable Zip)", archive_url_linux_x64: linux }, "23.9.0 (Current Portable Zip)", "23.9.0 (Current Portable)"],
    [{ version: "1.24", label: "1.24 (WinLibs / Latest)", archive_url_linux_x64: linux }, "1.24 (WinLibs / Latest)", "1.24 (Latest)"],
  ];
  for (const [option, elsewhere, onLinux] of cases) {
    assert.equal(versionLabel(option), elsewhere, option.label);
    assert.equal(versionLabel(option, true), onLinux, option.label);
    assert.doesNotMatch(versionLabel(option, true), /WinLibs|Portable Zip|Windows/);
  }
  const windowsOnly = { ...python, notes: "Download isolated official Python embeddable zip packages (3.10–3.13) on Windows x64, or use System PATH.",
    available_versions: [cases[0][0]] };
  assert.equal(languageNotes(windowsOnly), windowsOnly.notes);
  assert.equal(languageNotes(windowsOnly, true), "On Linux, uses Python from the system PATH.");
  const both = { name: "Node.js", notes: "Download isolated official Node.js zip builds (v18–v23) on Windows x64, or use System PATH.",
    available_versions: [cases.find(([o]) => o.version === "23.9.0")[0]] };
  assert.equal(languageNotes(both, true), "Download isolated official Node.js builds (v18–v23), or use System PATH.");
  const plain = { name: "Ruby", notes: "Detects local `ruby` CLI on PATH and runs `.rb` scripts directly." };
  assert.equal(languageNotes(plain, true), plain.notes);
  assert.equal(languageNotes({ name: "X" }, true), "");
  assert.deepEqual(versionOptions({ ...python, available_versions: [cases[0][0], both.available_versions[0]] }, {}, true).options.map((o) => o.text),
    ["3.13.2 (uses PATH)", "23.9.0 (Current Portable)", "Auto-detect from System PATH"]);
});

test("filtering by category (list or source) and search, sorting by name and installed", () => {
  const all = [python, velo, lua, zig];
  const ids = (opts) => filterHubLanguages(all, opts).map((l) => l.id);
  assert.deepEqual(ids({ search: " PYW " }), ["python"]);
  assert.deepEqual(ids({ search: "zsf" }), ["zig"]);
  assert.deepEqual(ids({ category: "community" }), ["velo"]);
  assert.deepEqual(ids({ category: "built-in" }), ["lua"]);
  assert.deepEqual(ids({ category: "popular" }), ["python"]);
  assert.deepEqual(ids({ sort: "name" }), ["lua", "python", "velo", "zig"]);
  assert.deepEqual(ids({ sort: "installed" }), ["lua", "zig", "python", "velo"]);
  assert.deepEqual(ids({}), ["python", "velo", "lua", "zig"]);
});

test("catalog links open only http(s) addresses; a package folder only as a folder", () => {
  for (const url of ["https://python.org/", "http://example.org/x?y"]) assert.equal(isWebAddress(url), true, url);
  for (const url of ["file:///etc/passwd", "C:\\evil.exe", "/usr/bin/xterm", "javascript:alert(1)", "https:relative", "", null, 42]) {
    assert.equal(isWebAddress(url), false, String(url));
  }
  const lang = { homepage: "https://a.org/", download_url: "file:///bin/sh", docs_url: "/opt/run.sh" };
  assert.deepEqual(catalogLinks(lang).map((l) => l.text), ["Site"]);
  assert.equal(releaseNotesAddress({ ...lang, available_versions: [{ version: "1", release_url: "smb://x" }] }, "1"), "https://a.org/");
  assert.equal(releaseNotesAddress({}, "1"), null);

  assert.equal(folderTarget("/data/packages/velo/0.4.2"), "/data/packages/velo/0.4.2/");
  assert.equal(folderTarget("C:\\Data\\packages\\velo"), "C:\\Data\\packages\\velo\\");
  assert.equal(folderTarget("/data/"), "/data/");
  for (const bad of ["https://evil.example/", "file:///tmp", "", "  ", null]) assert.equal(folderTarget(bad), null, String(bad));
});

test("update check toasts", () => {
  assert.deepEqual(updateCheckToast({ runtime_updates: [{}], up_to_date_count: 2 }), { text: "1 runtime update(s) available.", kind: "info" });
  assert.deepEqual(updateCheckToast({ runtime_updates: [], up_to_date_count: 3 }), { text: "All 3 installed runtime(s) are up to date.", kind: "success" });
});
