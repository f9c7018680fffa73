// Home, About and the status bar in the real page over the fake shell: the starter
// cards, the recent folders, the samples, the environment table and the update check,
// the metrics poll and the cursor; the status texts as pure functions.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { openHarness } from "./support/harness.mjs";
import { callsOf, loadSettingsView, loadWorkbench, tabs, toast, typeInEditor } from "./support/workbench.mjs";
import { cpuText, documentStatsText, formatElapsed, ramText, runtimeText } from "../src/rules/status-text.js";
import { fileIconFor, languageLogo } from "../src/rules/file-icons.js";

let h;
before(async () => {
  h = await openHarness();
});
after(async () => {
  await h?.close();
});

const load = (config = {}, storage = {}) => loadWorkbench(h, config, storage);

const text = (id) => h.browser.evaluate((i) => document.getElementById(i).textContent, id);
const hidden = (id) => h.browser.evaluate((i) => document.getElementById(i).classList.contains("hidden"), id);

test("the status texts", () => {
  assert.equal(formatElapsed(5_000, 5_000), "00:00:00");
  assert.equal(formatElapsed(1_000, 5_000), "00:00:00", "never negative");
  assert.equal(formatElapsed(3_723_999, 0), "01:02:03");
  assert.equal(formatElapsed(100 * 3600 * 1000, 0), "100:00:00");
  assert.equal(ramText({ ram_used_mb: 8000, ram_total_mb: 16000, ram_percent: 50 }), "RAM 7.8/15.6 GB (50%)");
  assert.equal(ramText({ ram_used_mb: 0, ram_total_mb: 0, ram_percent: 0 }), null);
  assert.equal(cpuText({ cpu_percent: 12.5 }), "CPU 13%");
  assert.equal(documentStatsText("  ", 2), "0w · 2c");
  assert.equal(documentStatsText("one two\nthree", 13, 5), "3w · 13c · 5 sel");
  const languages = [
    { id: "lua", name: "Lua", installed: true, installed_version: "5.4.6", version: "5.4" },
    { id: "python", name: "Python", installed: false, version: "3.12" },
    { id: "go", name: "Go", installed: true, installed_version: "", version: "1.22" },
  ];
  assert.equal(runtimeText("lua", languages), "Lua v5.4.6");
  assert.equal(runtimeText("python", languages), "Python (not installed)");
  assert.equal(runtimeText("go", languages), "Go v1.22");
  assert.equal(runtimeText("cobol", languages), "Plain Text");
});

test("file icons follow the extension; unknown languages get the generic logo", () => {
  assert.equal(fileIconFor("main.LUA"), languageLogo("lua"));
  assert.equal(fileIconFor("page.htm"), languageLogo("web"));
  assert.equal(fileIconFor("x.hpp", false, false, 15), languageLogo("cpp", 15));
  assert.equal(fileIconFor("a.tsx"), languageLogo("typescript"));
  assert.equal(languageLogo("cobol"), languageLogo("unknown-id"));
  assert.notEqual(languageLogo("lua"), languageLogo("cobol"));
  const kinds = ["a.png", "b.json", "c.md", "d.bin", "Makefile"].map((n) => fileIconFor(n));
  assert.equal(new Set(kinds).size, 4, "picture, data, info and plain page drawings");
  assert.equal(fileIconFor("d.bin"), fileIconFor("Makefile"));
  assert.notEqual(fileIconFor("src", true, false), fileIconFor("src", true, true));
});

test("Home: five starters, the recent folders newest first (six at most), Clear", async () => {
  const older = ["/a/one", "/a/two", "/a/three", "/a/four", "/a/<five>", "/a/six"];
  await load({ fs: { "/a/new/": null, "/a/three/": null }, openPath: "/a/new" }, { "mirelo.recentFolders": JSON.stringify(older) });
  const cards = await h.browser.evaluate(() =>
    [...document.querySelectorAll("#home-starter-grid .starter-card")].map((c) => [c.querySelector(".starter-card-name").textContent, c.querySelector(".starter-card-sub").textContent]),
  );
  assert.deepEqual(cards, [
    ["Lua Script", "Built-in · Instant Run"], ["HTML Website", "Live Preview"], ["Python Script", "Scripting & Data"],
    ["JavaScript", "Node.js"], ["Plain Text", "Notes & Drafts"],
  ]);
  const recent = () =>
    h.browser.evaluate(() =>
      [...document.querySelectorAll("#home-recent-list .recent-item")].map((i) => [i.querySelector("strong").textContent, i.title]),
    );
  assert.deepEqual((await recent())[4], ["<five>", "/a/<five>"], "names are text, not markup");
  // A seventh folder drops the oldest; a folder already listed moves to the top.
  await h.browser.click("#btn-open-folder");
  await h.browser.waitFor(() => document.getElementById("explorer-root-label").textContent === "new");
  assert.deepEqual((await recent()).map((r) => r[1]), ["/a/new", ...older.slice(0, 5)]);
  await h.browser.evaluate(() => document.querySelector('.recent-item[title="/a/three"]').click());
  await h.browser.waitFor(() => document.getElementById("explorer-root-label").textContent === "three");
  assert.deepEqual(JSON.parse(await h.browser.evaluate(() => localStorage.getItem("mirelo.recentFolders"))), [
    "/a/three", "/a/new", "/a/one", "/a/two", "/a/four", "/a/<five>",
  ]);
  await h.browser.evaluate(() => document.getElementById("btn-clear-recents").click());
  assert.equal(await h.browser.evaluate(() => localStorage.getItem("mirelo.recentFolders")), "[]");
  assert.equal(await text("home-recent-list"), "No recent folders yet. Open a folder to see it here.");
  // A recent folder that is gone fails in the explorer and stays listed.
  await load({ replies: { read_project_tree: { err: "Not found: Directory does not exist: /gone" } } }, { "mirelo.recentFolders": JSON.stringify(["/gone"]) });
  await h.browser.evaluate(() => document.querySelector(".recent-item").click());
  assert.equal(await toast(h.browser, "Folder error: Not found: Directory does not exist: /gone"), "error");
  assert.equal(await h.browser.evaluate(() => localStorage.getItem("mirelo.recentFolders")), JSON.stringify(["/gone"]));
});

test("samples: an unknown examples folder is an error; hello opens the sample file", async () => {
  await load({ replies: { get_examples_dir: { ok: null } } });
  await h.browser.evaluate(() => document.getElementById("btn-sample-hello").click());
  assert.equal(await toast(h.browser, "Examples directory not found."), "error");
  assert.equal((await callsOf(h.browser, "get_examples_dir")).length, 2, "asked again on use");

  await load({ replies: { get_examples_dir: { ok: "/opt/q/examples" } }, fs: { "/opt/q/examples/single-file/hello.lua": "print(1)\n" } });
  await h.browser.click("#btn-ph-sample");
  await h.browser.waitFor(() => document.querySelector("#tabs-bar .tab-item.active"));
  assert.deepEqual((await tabs(h.browser)).map((t) => t.title), ["/opt/q/examples/single-file/hello.lua"]);
});

test("About: the environment table names Linux and its web view; copy; the update check and its failure", async () => {
  const summary = { storage_root: "/data/mirelo", installed_count: 2, total_measured_bytes: 1572864, cache_bytes: 0, runtimes: [] };
  await load({
    replies: {
      runtime_summary: { ok: summary },
      check_app_update: [
        { ok: { current_version: "0.1.0", latest_version: "0.1.0", update_available: false, source: "local", message: "Mirelo v0.1.0 is up to date." } },
        { ok: { current_version: "0.1.0", latest_version: "0.2.0", update_available: true, source: "/r", message: "Mirelo v0.2.0 available: faster" } },
        { err: "JSON error: bad notice" },
      ],
    },
  }, { "mirelo.settings.v1": JSON.stringify({ theme: "dracula", locale: "vi", enabledExtensions: ["mirelo-word-stats"] }) });
  await h.browser.waitFor(() => document.getElementById("home-runtime-summary").textContent !== "Checking local adapters...");
  assert.equal(await text("home-runtime-summary"), "2 adapter(s) installed · 1.5 MB measured.");
  await h.browser.evaluate(() => document.querySelector('.nav-item[data-view="about"]').click());
  // The About view loads when first shown: its table is filled once it has.
  await h.browser.waitFor(() => document.getElementById("about-env-platform").textContent !== "\u2014");
  const env = await h.browser.evaluate(() =>
    ["platform", "runtimes", "extensions", "theme", "storage"].map((k) => document.getElementById(`about-env-${k}`).textContent),
  );
  assert.match(env[0], /^Linux · WebKitGTK \(.+\)$/);
  assert.deepEqual(env.slice(1), ["2 installed (1.5 MB)", "1 built-in active", "dracula · VI", "/data/mirelo"]);
  await h.browser.evaluate(() => document.getElementById("btn-about-copy-info").click());
  assert.equal(await toast(h.browser, "System info copied"), "success");

  const check = async () => h.browser.evaluate(() => document.getElementById("btn-check-app-update").click());
  await check();
  assert.equal(await toast(h.browser, "App is up to date"), "success");
  assert.deepEqual([await text("app-update-title"), await text("app-update-message"), await hidden("app-update-result")],
    ["Quenlow v0.1.0 — Up to date", "Mirelo v0.1.0 is up to date.", false]);
  await check();
  assert.equal(await toast(h.browser, "Quenlow v0.2.0 available"), "info");
  assert.equal(await text("app-update-title"), "Update Available: v0.2.0");
  await check();
  assert.equal(await toast(h.browser, "App update check failed: JSON error: bad notice"), "error");
  assert.equal(await text("app-update-title"), "Update Available: v0.2.0", "a failure leaves the card");
  await h.browser.evaluate(() => document.getElementById("btn-about-open-data").click());
  await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "open_path_in_os"));
  assert.deepEqual(await callsOf(h.browser, "open_path_in_os"), [{ name: "open_path_in_os", keys: ["path"], args: { path: "/data/mirelo" } }]);
  assert.deepEqual((await callsOf(h.browser, "check_app_update")).map((c) => c.keys), [[], [], []]);
});

test("status bar: metrics every 2 s while shown, stopped with the bar; the clock; cursor and word statistics", async () => {
  // The page's intervals run on a fake clock that the test moves on.
  await load({
    fakeIntervals: true,
    replies: { get_system_metrics: [{ ok: { cpu_percent: 12.5, ram_used_mb: 8000, ram_total_mb: 16000, ram_percent: 50 } }, { ok: { cpu_percent: 40, ram_used_mb: 1, ram_total_mb: 0, ram_percent: 0 } }] },
  }, { "mirelo.settings.v1": JSON.stringify({ showStatusRam: true, showStatusCpu: true, showStatusTime: true, enabledExtensions: ["mirelo-word-stats"] }) });
  await h.browser.waitFor(() => document.getElementById("status-cpu").textContent === "CPU 13%");
  assert.equal(await text("status-ram"), "RAM 7.8/15.6 GB (50%)");
  assert.deepEqual((await callsOf(h.browser, "get_system_metrics"))[0].keys, []);
  assert.match(await text("status-session-time"), /^00:00:0\d$/);
  // The next reading, 2 s on, has no memory total: RAM keeps its text, CPU follows.
  assert.equal((await callsOf(h.browser, "get_system_metrics")).length, 1);
  await h.browser.evaluate(() => window.__probe.tick(1999));
  assert.equal((await callsOf(h.browser, "get_system_metrics")).length, 1, "no reading before 2 s");
  await h.browser.evaluate(() => window.__probe.tick(1));
  await h.browser.waitFor(() => document.getElementById("status-cpu").textContent === "CPU 40%");
  assert.equal(await text("status-ram"), "RAM 7.8/15.6 GB (50%)");
  await loadSettingsView(h.browser);
  // The status bar off: items hidden and the poll stopped.
  await h.browser.evaluate(() => {
    const box = document.getElementById("setting-show-statusbar");
    box.checked = false;
    box.dispatchEvent(new Event("change", { bubbles: true }));
  });
  assert.deepEqual([await hidden("status-ram"), await hidden("status-cpu"), await hidden("status-session-time")], [true, true, true]);
  const count = (await callsOf(h.browser, "get_system_metrics")).length;
  await h.browser.evaluate(() => window.__probe.tick(4500));
  assert.equal((await callsOf(h.browser, "get_system_metrics")).length, count, "no reading while the bar is off");

  await h.browser.click(".tab-add-btn");
  await typeInEditor(h.browser, "one two\nthree");
  assert.equal(await text("status-cursor"), "Ln 2, Col 6");
  assert.equal(await text("status-doc-stats"), "3w · 13c");
  await h.browser.evaluate(() => document.execCommand("selectAll"));
  await h.browser.waitFor(() => document.getElementById("status-doc-stats").textContent === "3w · 13c · 13 sel");
});

test("the update count: hidden at 0, then 1 update and 2 updates in the badge, the pill, the status button and the manager", async () => {
  const shown = () => h.browser.evaluate(() => [
    document.getElementById("status-update-text").textContent,
    ...["nav-update-badge", "tb-update-count", "rt-updates-count"].map((id) => document.getElementById(id).textContent),
    ...["nav-update-badge", "tb-update-pill", "status-update-btn", "rt-updates-count"].map((id) => !document.getElementById(id).classList.contains("hidden")),
  ]);
  for (const [n, words] of [[0, "0 updates"], [1, "1 update"], [2, "2 updates"]]) {
    const runtimes = ["python", "go", "ruby"].map((id, i) => ({ language_id: id, version: "1.0", update_available: i < n }));
    await load({ replies: { runtime_summary: { ok: { storage_root: "/d", installed_count: 3, total_measured_bytes: 0, runtimes } } } });
    await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "runtime_summary"));
    await h.browser.waitFor((w) => document.getElementById("status-update-text").textContent === w, { args: [words] });
    assert.deepEqual(await shown(), [words, String(n), String(n), String(n), ...Array(4).fill(n > 0)], `with ${n}`);
  }
});

test("navigation marks one rail item and one view; the title-bar tab names the view and its close returns Home; leaving the Workspace ends focus mode", async () => {
  await load();
  const state = () => h.browser.evaluate(() => ({
    items: [...document.querySelectorAll(".nav-item.active")].map((el) => el.dataset.view),
    views: [...document.querySelectorAll(".view.active")].map((el) => el.id),
    home: document.getElementById("tb-tab-home").classList.contains("active"),
    tab: document.getElementById("tb-tab-active").classList.contains("hidden") ? null : document.getElementById("tb-active-label").textContent,
  }));
  assert.deepEqual(await state(), { items: ["workspace"], views: ["view-workspace"], home: false, tab: "Workspace" });
  await h.browser.click('.nav-item[data-view="runtimes"]');
  assert.deepEqual(await state(), { items: ["runtimes"], views: ["view-runtimes"], home: false, tab: "Runtime Manager" });
  await h.browser.click("#tb-active-close");
  assert.deepEqual(await state(), { items: ["home"], views: ["view-home"], home: true, tab: null });
  await h.browser.click('.nav-item[data-view="workspace"]');
  await h.browser.click("#btn-zen-mode");
  assert.equal(await h.browser.evaluate(() => document.documentElement.classList.contains("zen-mode")), true);
  await h.browser.evaluate(() => document.getElementById("tb-tab-home").click());
  assert.deepEqual([await h.browser.evaluate(() => document.documentElement.classList.contains("zen-mode")), (await state()).views],
    [false, ["view-home"]]);
});
