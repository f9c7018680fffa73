// Start-up against the fake shell: the order of subscriptions and first queries, the
// start-up notice on a failing command, the page outside the desktop program, pushed
// events, the window buttons, and a page that breaks no rule of its security policy.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { openHarness } from "./support/harness.mjs";

let h;
before(async () => {
  h = await openHarness();
});
after(async () => {
  await h?.close();
});

const probe = () => h.browser.evaluate(() => ({
  calls: window.__probe.calls,
  listens: window.__probe.listens,
  violations: window.__probe.violations,
  errors: window.__probe.errors,
  windowCalls: window.__probe.windowCalls,
}));

const consoleLines = () => h.browser.evaluate(() =>
  [...document.querySelectorAll("#output-console span")].map((el) => ({ cls: el.className, text: el.textContent })),
);

test("start-up subscribes to the three events one after another, then queries the back-end in order", async () => {
  await h.load({
    listenDelayMs: 30,
    replies: {
      get_examples_dir: { ok: "/opt/quenlow/examples" },
      list_languages: { ok: [{ id: "lua", name: "Lua", installed: true }] },
      runtime_summary: { ok: { storage_root: "/data", installed_count: 1, runtimes: [] } },
      read_project_tree: { ok: { name: "proj", path: "/home/u/proj", is_dir: true, children: [] } },
      check_runtime_updates: { ok: { checked_at: "now", runtime_updates: [], up_to_date_count: 1 } },
    },
  }, {
    storage: {
      "mirelo.settings.v1": JSON.stringify({ reopenLast: true, autoCheckUpdates: true }),
      "mirelo.recentFolders": JSON.stringify(["/home/u/proj", "/home/u/old"]),
    },
  });
  await h.browser.waitFor(() => window.__probe.calls.length >= 8);
  const p = await probe();
  assert.deepEqual(p.listens.map((l) => [l.name, l.earlierAllInPlace]), [
    ["runner:event", true],
    ["terminal:event", true],
    ["runtime:progress", true],
  ]);
  assert.deepEqual(p.calls.map((c) => [c.name, c.keys]), [
    ["get_examples_dir", []],
    ["list_languages", []],
    ["runtime_summary", []],
    ["read_project_tree", ["path"]],
    ["read_project_config", ["projectRoot"]],
    ["check_runtime_updates", []],
    // The silent update check refreshes the picture it has changed.
    ["list_languages", []],
    ["runtime_summary", []],
  ]);
  assert.equal(p.calls[3].args.path, "/home/u/proj");
  assert.deepEqual(await consoleLines(), []);
  assert.deepEqual(p.violations, []);
  assert.deepEqual(p.errors, []);
});

test("without the reopen and update settings start-up stops after the language refresh", async () => {
  await h.load({}, { storage: { "mirelo.recentFolders": JSON.stringify(["/home/u/proj"]) } });
  await h.browser.waitFor(() => window.__probe.calls.length >= 3);
  await new Promise((r) => setTimeout(r, 200));
  const p = await probe();
  assert.deepEqual(p.calls.map((c) => c.name), ["get_examples_dir", "list_languages", "runtime_summary"]);
});

test("a failing command ends the start-up block with a start-up notice in the console", async () => {
  await h.load({
    replies: {
      get_examples_dir: { err: "examples lookup broke" },
      list_languages: { err: "Catalog <b>unreadable</b>" },
    },
  }, {
    storage: {
      "mirelo.settings.v1": JSON.stringify({ reopenLast: true, autoCheckUpdates: true }),
      "mirelo.recentFolders": JSON.stringify(["/home/u/proj"]),
    },
  });
  const lines = await h.browser.waitFor(() => {
    const spans = [...document.querySelectorAll("#output-console span")];
    return spans.length ? spans.map((el) => ({ cls: el.className, text: el.textContent, children: el.children.length })) : null;
  });
  // The failure text is shown as text: the markup in it is not parsed.
  assert.deepEqual(lines, [{ cls: "console-error", text: "[Startup notice] Catalog <b>unreadable</b>\n", children: 0 }]);
  await new Promise((r) => setTimeout(r, 200));
  const p = await probe();
  // A failed examples lookup is not a start-up failure; the failed refresh skips the rest.
  assert.deepEqual(p.calls.map((c) => c.name), ["get_examples_dir", "list_languages"]);
});

test("outside the desktop program every command rejects and the page still shows the Workspace", async () => {
  await h.load({ shell: false });
  const lines = await h.browser.waitFor(() => {
    const spans = [...document.querySelectorAll("#output-console span")];
    return spans.length ? spans.map((el) => [el.className, el.textContent]) : null;
  });
  assert.equal(lines.length, 1);
  assert.equal(lines[0][0], "console-error");
  assert.match(lines[0][1], /^\[Startup notice\] Desktop runtime is unavailable.*Quenlow desktop app.*\n$/);
  const r = await h.browser.evaluate(() => ({
    active: [...document.querySelectorAll(".view.active")].map((el) => el.id),
    shown: getComputedStyle(document.getElementById("view-workspace")).display,
    violations: window.__probe.violations,
    errors: window.__probe.errors,
  }));
  assert.deepEqual(r.active, ["view-workspace"]);
  assert.notEqual(r.shown, "none");
  assert.deepEqual(r.violations, []);
  assert.deepEqual(r.errors, []);
  // The window buttons do nothing, and say nothing, without a window.
  await h.browser.click("#win-max");
  assert.equal(await h.browser.evaluate(() => document.getElementById("win-max").title), "Maximize");
});

test("install progress shows in the Runtime Manager's bar; an event without payload changes nothing", async () => {
  const summary = { storage_root: "/data", installed_count: 0, total_measured_bytes: 0, cache_bytes: 0, runtimes: [] };
  await h.load({ replies: { get_examples_dir: { ok: null }, list_languages: { ok: [] }, runtime_summary: { ok: summary } } });
  await h.browser.waitFor(() => window.__probe.listens.length === 3 && window.__probe.listens.every((l) => l.inPlace));
  // The Runtime Manager loads when first shown; its list says it has drawn.
  await h.browser.click('.nav-item[data-view="runtimes"]');
  await h.browser.waitFor(() => document.querySelector("#runtime-list .empty-state-box"));
  const r = await h.browser.evaluate(() => {
    const bar = document.getElementById("runtime-progress-bar");
    const before = { hidden: bar.classList.contains("hidden"), text: bar.textContent };
    window.__probe.emit("runtime:progress", undefined);
    const afterEmpty = { hidden: bar.classList.contains("hidden"), text: bar.textContent };
    window.__probe.emit("runtime:progress", { language_id: "python", stage: "downloading", message: "<i>12</i> of 40 MB" });
    return { before, afterEmpty, after: { hidden: bar.classList.contains("hidden"), text: bar.textContent, children: bar.children.length } };
  });
  assert.deepEqual(r.before, { hidden: true, text: "" });
  assert.deepEqual(r.afterEmpty, { hidden: true, text: "" });
  assert.deepEqual(r.after, { hidden: false, text: "[downloading] <i>12</i> of 40 MB", children: 0 });
});

test("window buttons reach the shell's window and the maximize button follows its state", async () => {
  await h.load({ maximized: true });
  await h.browser.waitFor(() => document.getElementById("win-max").title === "Restore");
  await h.browser.click("#win-min");
  await h.browser.click("#win-max");
  await h.browser.click("#win-close");
  await h.browser.waitFor(() => window.__probe.windowCalls.includes("close"));
  const calls = (await probe()).windowCalls.filter((c) => c !== "isMaximized");
  assert.deepEqual(calls, ["minimize", "toggleMaximize", "close"]);
});

test("a double-click on the title bar toggles maximize once, but not on its buttons", async () => {
  await h.load({});
  await h.browser.waitFor(() => window.__probe.windowCalls.includes("isMaximized"));
  const toggles = await h.browser.execute(`
    const dbl = (el) => el.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true }));
    dbl(document.querySelector(".tb-name"));
    dbl(document.getElementById("titlebar-tabs"));
    dbl(document.getElementById("win-max"));
    dbl(document.querySelector("#tb-update-pill span"));
    await new Promise((r) => setTimeout(r, 50));
    return window.__probe.windowCalls.filter((c) => c === "toggleMaximize").length;
  `);
  assert.equal(toggles, 2);
});

test("the Extensions and About views load when first shown and draw what the state holds by then", async () => {
  await h.load({
    replies: {
      list_languages: { ok: [{ id: "lua", name: "Lua", installed: true }] },
      runtime_summary: { ok: { storage_root: "/data/quenlow", installed_count: 1, runtimes: [] } },
    },
  });
  await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "runtime_summary"));
  const fetched = () => h.browser.evaluate(() => performance.getEntriesByType("resource")
    .map((e) => new URL(e.name).pathname).filter((p) => /\/chunks\/(extensions|about)-[^/]*\.js$/.test(p))
    .map((p) => p.split("/").pop().split("-")[0]).sort());
  const shown = () => h.browser.evaluate(() => ({
    cards: document.getElementById("ext-cards").children.length,
    summary: document.getElementById("ext-summary").textContent.trim() !== "",
    storage: document.getElementById("about-env-storage").textContent,
  }));
  // Nothing of either is fetched or drawn at start.
  assert.deepEqual(await fetched(), []);
  assert.deepEqual(await shown(), { cards: 0, summary: false, storage: "\u2014" });

  await h.browser.click('.nav-item[data-view="extensions"]');
  await h.browser.waitFor(() => document.getElementById("ext-cards").children.length > 0);
  assert.deepEqual(await fetched(), ["extensions"]);
  // Loaded, the view follows its controls.
  const all = (await shown()).cards;
  await h.browser.evaluate(() => {
    const search = document.getElementById("ext-search");
    search.value = "zz-no-such-extension";
    search.dispatchEvent(new Event("input"));
  });
  assert.ok((await shown()).cards < all, "the search narrows the cards");

  await h.browser.click('.nav-item[data-view="about"]');
  await h.browser.waitFor(() => document.getElementById("about-env-storage").textContent === "/data/quenlow");
  assert.deepEqual(await fetched(), ["about", "extensions"]);
  assert.deepEqual(await probe().then((p) => p.errors), []);
});
