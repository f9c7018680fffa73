// The Language Hub's and the Runtime Manager's pure rules, run directly in Node: badges
// and sizes, version options, filtering and sorting, and what a catalog link or a
// package folder may open.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  cardInstallChoice, cardMetaLine, catalogLinks, downloadSizeText, extensionsLine, filterHubLanguages, folderTarget,
  hubBadge, installedSizeText, isWebAddress, languageNotes, releaseNotesAddress, stripBadge, updateCheckToast, versionLabel,
  pathOptionLabel, runtimeSizeText, shownVersion, stripSizeText, versionOptions,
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
  assert.equal(cardInstallChoice(python, {}), "3.13.2");
  assert.equal(cardInstallChoice(python, { python: "__system__" }), "__system__");
  assert.equal(cardInstallChoice(zig, {}), "__system__");
});

test("on Linux a version label loses the Windows-only wording", () => {
  const linux = "https://example.org/node-linux-x64.tar.xz";
  const windows = "https://example.org/p.zip";
  const cases = [
    // option, its text elsewhere, its text on Linux
    [{ version: "3.13.2", label: "3.13.2 (Latest Portable Zip)", archive_url_win_x64: windows },
      "3.13.2 (Latest Portable Zip)", "3.13.2 (Latest Portable)"],
    [{ version: "3.12", label: "3.12", archive_url_win_x64: windows, archive_url_linux_x64: "" }, "3.12", "3.12"],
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
    ["3.13.2 (Latest Portable) \u2014 not available on this system", "23.9.0 (Current Portable)", "Python from the system PATH (not found)"]);
});

test("on Linux the PATH option is offered once, named with what the PATH holds; the shown version is what is installed", () => {
  const win = (v) => ({ version: v, label: `${v} (Portable Zip)`, archive_url_win_x64: `https://example.org/${v}.zip` });
  const tux = (v) => ({ ...win(v), archive_url_linux_x64: `https://example.org/${v}.tar.xz` });
  const found = (program, version, fallback = false) => ({ program, version, fallback });
  const py = { ...python, version: "3.13.2", available_versions: [win("3.13.2"), win("3.10.11")], path_tool: found("python3", "3.11.7") };
  const node = { ...python, id: "javascript", name: "JavaScript", version: "22.14.0", available_versions: [tux("22.14.0"), tux("20.19.0")],
    path_tool: found("node", "18.19.0") };
  const shell = { ...python, id: "shell", name: "PowerShell / Shell", available_versions: [{ version: "5.1", label: "Windows PowerShell 5.1 (OS)" }] };
  const text = (o) => `${o.value}=${o.text}${o.disabled ? " (off)" : ""}`;
  const cases = [
    // language, choices made in the page, options, selected
    [py, {}, ["__system__=Python 3.11.7 from the system PATH"], "__system__"],
    // A choice from before (a version no longer listed) gives way.
    [py, { python: "3.10.11" }, ["__system__=Python 3.11.7 from the system PATH"], "__system__"],
    [{ ...py, path_tool: null }, {}, ["3.13.2=3.13.2 (Portable) \u2014 not available on this system (off)",
      "3.10.11=3.10.11 (Portable) \u2014 not available on this system (off)", "__system__=Python from the system PATH (not found)"], "__system__"],
    [node, {}, ["22.14.0=22.14.0 (Portable)", "20.19.0=20.19.0 (Portable)", "__system__=JavaScript 18.19.0 from the system PATH"], "22.14.0"],
    [{ ...node, installed: true, installed_version: "20.19.0" }, {}, null, "20.19.0"],
    [{ ...node, installed: true, installed_version: "18.19.0" }, {}, null, "__system__"],
    [{ ...node, installed: true, installed_version: "18.19.0" }, { javascript: "22.14.0" }, null, "22.14.0"],
    [{ ...shell, path_tool: found("bash", "5.2.15", true) }, {}, ["5.1=Windows PowerShell 5.1 (OS) \u2014 not available on this system (off)",
      "__system__=PowerShell / Shell via bash 5.2.15 from the system PATH"], "__system__"],
    [{ ...shell, path_tool: found("pwsh", "7.4.1") }, {}, ["__system__=PowerShell / Shell 7.4.1 from the system PATH"], "__system__"],
  ];
  for (const [lang, chosen, options, selected] of cases) {
    const got = versionOptions(lang, chosen, true);
    const name = `${lang.id} ${JSON.stringify(chosen)} ${lang.installed_version ?? ""}`;
    if (options) assert.deepEqual(got.options.map(text), options, name);
    assert.equal(got.selected, selected, name);
    assert.equal(cardInstallChoice(lang, chosen, true), selected, name);
  }
  // Elsewhere the Windows downloads stay as they are.
  assert.deepEqual(versionOptions(py, {}).options.map(text), ["3.13.2=3.13.2 (Portable Zip)", "3.10.11=3.10.11 (Portable Zip)",
    "__system__=Auto-detect from System PATH"]);
  assert.equal(pathOptionLabel({ name: "TypeScript", path_tool: found("node", "22.11.0", true) }), "TypeScript via node 22.11.0 from the system PATH");

  // The version a card and the strip name, and the sizes: a PATH runtime's are the system's.
  assert.equal(shownVersion(py, true), "3.11.7");
  assert.equal(shownVersion(py), "3.13.2");
  assert.equal(shownVersion({ ...py, installed_version: "3.11.4" }, true), "3.11.4");
  assert.equal(shownVersion(node, true), "22.14.0", "the version its Install would take");
  assert.equal(shownVersion(node, true, { javascript: "20.19.0" }), "20.19.0");
  assert.equal(shownVersion(node, true, { javascript: "__system__" }), "18.19.0");
  assert.equal(cardMetaLine(py, true), "No download \u00b7 System runtime \u00b7 v3.11.7");
  assert.equal(cardMetaLine(py), "~11 MB \u00b7 ~25 MB est. \u00b7 v3.13.2");
  const installedFromPath = { ...node, installed: true, installed_version: "18.19.0", measured_size_bytes: null };
  assert.equal(installedSizeText(installedFromPath, true), "System runtime");
  assert.equal(stripSizeText(installedFromPath, true), "System runtime");
  assert.equal(installedSizeText({ ...installedFromPath, measured_size_bytes: 3 * 1024 * 1024 }, true), "3.0 MB");
  assert.equal(downloadSizeText(node, true), "~11 MB");
  assert.equal(runtimeSizeText({ size_bytes: 0, size_is_measured: false }), "System runtime");
  assert.equal(runtimeSizeText({ size_bytes: 2048, size_is_measured: true }), "2.0 KB (measured)");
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
