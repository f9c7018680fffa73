// The Language Hub and the Runtime Manager against the fake shell: every runtime
// command with its exact argument keys, the cards' badges and actions, the progress
// bar, one install at a time, the storage folder's three answers, and the cache and
// update checks.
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

const PYTHON = {
  id: "python", name: "Python", description: "Batteries included.", version: "3.13.2", source: "optional",
  maintainer: "PSF", license: "PSF", homepage: "https://www.python.org/", download_url: "file:///bin/sh",
  docs_url: "https://docs.python.org/", extensions: ["py", "pyw"], categories: ["popular", "optional"],
  available_versions: [
    { version: "3.13.2", label: "3.13.2 (Latest)", release_url: "https://www.python.org/r/3132",
      archive_url_linux_x64: "https://www.python.org/ftp/3.13.2-linux.tar.xz" },
    { version: "3.12.10", label: "3.12.10", archive_url_win_x64: "https://www.python.org/ftp/3.12.10-win.zip" },
  ],
  download_size_mb: 11, estimated_installed_size_mb: 25, notes: "Needs python3.",
  capabilities: { run_file: true, run_project: true, build: false, repl: false, format: false, diagnostics: false },
  installed: false, status: "available", installed_version: null, measured_size_bytes: null,
  update_available: null, update_reason: null,
};
const LUA = {
  ...PYTHON, id: "lua", name: "Lua", description: "Small.", version: "5.4.7", source: "built-in", categories: ["built-in"],
  extensions: ["lua"], available_versions: [{ version: "5.4.7", label: "5.4.7" }], download_size_mb: 0,
  installed: true, installed_version: "5.4.7", measured_size_bytes: 4096, homepage: "https://www.lua.org/", download_url: null,
};
const VELO = {
  ...PYTHON, id: "velo", name: "Velo", description: "Example.", version: "0.4.2-fixture", source: "community",
  categories: ["community"], extensions: ["velo"], homepage: null, download_url: null, docs_url: null,
  available_versions: [{ version: "0.4.2-fixture", label: "0.4.2 fixture" }], download_size_mb: null,
  estimated_installed_size_mb: null,
};
const ZIG = { ...PYTHON, id: "zig", name: "Zig", source: "optional", categories: ["systems"], extensions: ["zig"], maintainer: "ZSF", available_versions: [], notes: "Someday." };
const LANGUAGES = [LUA, PYTHON, VELO, ZIG];

const LUA_RT = {
  language_id: "lua", name: "Lua", version: "5.4.7", source: "built-in", adapter_path: "/app/mirelo-lua-adapter",
  size_bytes: 4096, is_default: true, package_dir: null, sha256: null, update_available: null, update_reason: null,
};
const PY_RT = {
  language_id: "python", name: "Python", version: "3.12.10", source: "path", adapter_path: "/app/mirelo-script-adapter",
  size_bytes: 1536, is_default: false, package_dir: "/data/packages/python/3.12.10",
  sha256: "0123456789abcdef0123456789abcdef", update_available: "3.13.2", update_reason: "python3 3.13.2 found on PATH",
};
const SUMMARY = { storage_root: "/data", installed_count: 2, total_measured_bytes: 5632, cache_bytes: 2048, runtimes: [LUA_RT, PY_RT] };

const baseReplies = () => ({
  get_examples_dir: { ok: null },
  list_languages: { ok: LANGUAGES },
  runtime_summary: { ok: SUMMARY },
});

/**
 * A fresh page whose start-up refresh has arrived, with Settings, the Runtime Manager
 * and the Hub shown once each (a view loads when first shown), the Hub last.
 */
async function fresh(replies = {}, extra = {}, storage = {}) {
  await h.load({ replies: { ...baseReplies(), ...replies }, ...extra }, { storage });
  await h.browser.waitFor(() => document.getElementById("home-runtime-summary").textContent.includes("installed"));
  await h.browser.click('.nav-item[data-view="settings"]');
  await h.browser.waitFor(() => document.getElementById("settings-storage-path").textContent !== "\u2014");
  await h.browser.click('.nav-item[data-view="runtimes"]');
  await h.browser.waitFor(() => document.querySelectorAll("#runtime-list > *").length > 0);
  await h.browser.click('.nav-item[data-view="hub"]');
  await h.browser.waitFor(() => document.querySelectorAll("#hub-cards > *").length === 4);
}

const calls = (name) => h.browser.evaluate((name) => window.__probe.calls.filter((c) => c.name === name).map((c) => ({ keys: c.keys, args: c.args })), name);
const toasts = () => h.browser.evaluate(() => [...document.querySelectorAll("#toast-container .toast")].map((t) => [t.className.replace("toast ", ""), t.textContent]));
const waitToast = (text) => h.browser.waitFor((text) => [...document.querySelectorAll("#toast-container .toast")].some((t) => t.textContent === text), { args: [text] });
/** Clicks the button reading `text` inside the element `selector` (in the page, shown or not). */
const press = (selector, text) => h.browser.evaluate((selector, text) => {
  const scope = document.querySelector(selector);
  const found = [...(scope?.querySelectorAll("button") ?? [])].find((b) => b.textContent.trim() === text);
  if (!found) return false;
  found.click();
  return true;
}, selector, text);
const answer = (id) => h.browser.evaluate((id) => document.getElementById(id).click(), id);
const dialogShown = () => h.browser.waitFor(() => !document.getElementById("dialog-modal").classList.contains("hidden") && document.getElementById("dialog-message").textContent);
const errors = () => h.browser.evaluate(() => window.__probe.errors);

test("cards: badges, links that are web addresses only, version lists, sizes and actions", async () => {
  await fresh();
  const cards = await h.browser.evaluate(() => [...document.querySelectorAll("#hub-cards .lang-card")].map((c) => ({
    lang: c.dataset.lang,
    badge: [c.querySelector(".badge").className, c.querySelector(".badge").textContent],
    links: [...c.querySelectorAll(".official-link")].map((b) => [b.textContent, b.title]),
    options: [...c.querySelectorAll("select.ver-select option")].map((o) => o.value),
    selected: c.querySelector("select.ver-select").value,
    meta: c.querySelector(".lang-card-meta").textContent,
    ext: c.querySelector(".lang-card-ext").textContent,
    actions: [...c.querySelectorAll(".lang-card-foot button")].map((b) => b.textContent),
  })));
  assert.deepEqual(cards, [
    { lang: "lua", badge: ["badge badge-success", "Built-in"], links: [["Site", "Official homepage"], ["Docs", "Official documentation"]],
      options: ["5.4.7"], selected: "5.4.7", meta: "Bundled \u00b7 4.0 KB \u00b7 v5.4.7", ext: ".lua", actions: ["Run", "Versions"] },
    { lang: "python", badge: ["badge badge-neutral", "Optional"], links: [["Site", "Official homepage"], ["Docs", "Official documentation"]],
      options: ["3.13.2", "3.12.10", "__system__"], selected: "3.13.2", meta: "~11 MB \u00b7 ~25 MB est. \u00b7 v3.13.2", ext: ".py .pyw", actions: ["Install", "Details"] },
    { lang: "velo", badge: ["badge badge-info", "Community"], links: [], options: ["0.4.2-fixture"], selected: "0.4.2-fixture",
      meta: "Fixture \u00b7 Local \u00b7 v0.4.2-fixture", ext: ".velo", actions: ["Install", "Details"] },
    { lang: "zig", badge: ["badge badge-neutral", "Optional"], links: [["Site", "Official homepage"], ["Docs", "Official documentation"]],
      options: ["__system__"], selected: "__system__", meta: "~11 MB \u00b7 ~25 MB est. \u00b7 v3.13.2", ext: ".zig", actions: ["Details"] },
  ]);
  // A link opens its address and nothing else; the card never sees the click.
  assert.equal(await press('#hub-cards [data-lang="python"]', "Site"), true);
  await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "open_path_in_os"));
  assert.deepEqual(await calls("open_path_in_os"), [{ keys: ["path"], args: { path: "https://www.python.org/" } }]);

  const strip = await h.browser.evaluate(() => [...document.querySelectorAll("#hub-runtime-preview-list .strip-row")].map((r) =>
    [r.querySelector(".strip-name").textContent, r.querySelector(".badge").textContent, r.querySelector(".strip-size").textContent,
      [...r.querySelectorAll(".strip-actions > *")].map((b) => b.textContent)]));
  assert.deepEqual(strip, [
    ["Lua 5.4.7", "Installed", "4.0 KB", ["Built-in"]],
    ["Python 3.13.2", "Available", "~25 MB", ["Install"]],
    ["Velo 0.4.2-fixture", "Available", "Local", ["Install"]],
    ["Zig 3.13.2", "Available", "~25 MB", ["Details"]],
  ]);
  // Run: the run console's language becomes the card's, and the Workspace shows.
  await h.browser.evaluate(() => { document.getElementById("cfg-language").value = "zig"; });
  assert.equal(await press('#hub-cards [data-lang="lua"]', "Run"), true);
  assert.deepEqual(await h.browser.evaluate(() => [document.getElementById("cfg-language").value,
    document.getElementById("view-workspace").classList.contains("active")]), ["lua", true]);
  assert.deepEqual(await errors(), []);
});

test("search, categories, sort and the list layout that survives a restart", async () => {
  await fresh();
  const shown = () => h.browser.evaluate(() => [...document.querySelectorAll("#hub-cards > *")].map((c) => c.dataset.lang));
  await h.browser.evaluate(() => {
    const search = document.getElementById("hub-search");
    search.value = "PYW";
    search.dispatchEvent(new Event("input"));
  });
  assert.deepEqual(await shown(), ["python"]);
  await h.browser.evaluate(() => {
    const search = document.getElementById("hub-search");
    search.value = "";
    search.dispatchEvent(new Event("input"));
    document.querySelector('#hub-categories [data-cat="community"]').click();
  });
  assert.deepEqual(await shown(), ["velo"]);
  assert.equal(await h.browser.evaluate(() => document.getElementById("hub-cat-select").value), "community");
  await h.browser.evaluate(() => {
    const select = document.getElementById("hub-cat-select");
    select.value = "all";
    select.dispatchEvent(new Event("change"));
    const sort = document.getElementById("hub-sort-select");
    sort.value = "installed";
    sort.dispatchEvent(new Event("change"));
  });
  assert.deepEqual(await shown(), ["lua", "python", "velo", "zig"]);
  assert.equal(await h.browser.evaluate(() => document.querySelector('#hub-categories [data-cat="all"]').classList.contains("active")), true);

  await h.browser.evaluate(() => document.querySelector('#hub-view-toggle [data-hub-view="list"]').click());
  const layout = () => h.browser.evaluate(() => ({
    cls: document.getElementById("hub-cards").className,
    rows: document.querySelectorAll("#hub-cards > .lang-row").length,
    active: document.querySelector("#hub-view-toggle .active")?.dataset.hubView,
    stored: localStorage.getItem("mirelo.hubView"),
  }));
  assert.deepEqual(await layout(), { cls: "hub-list-view", rows: 4, active: "list", stored: "list" });
  await h.browser.navigate(`${h.server.url}/`);
  await h.browser.waitFor(() => document.getElementById("home-runtime-summary").textContent.includes("installed"));
  await h.browser.click('.nav-item[data-view="hub"]');
  await h.browser.waitFor(() => document.querySelectorAll("#hub-cards > .lang-row").length === 4);
  assert.deepEqual(await layout(), { cls: "hub-list-view", rows: 4, active: "list", stored: "list" });
});

test("the list layout: rows 6 px apart that fill the room beside the categories", async () => {
  await fresh({}, {}, { "mirelo.hubView": "list" });
  await h.browser.evaluate(() => document.querySelector('.nav-item[data-view="hub"]').click());
  await h.browser.waitFor(() => document.querySelectorAll("#hub-cards > .lang-row").length === 4);
  const geometry = await h.browser.evaluate(() => {
    const cards = document.getElementById("hub-cards");
    const body = cards.parentElement;
    const style = getComputedStyle(body);
    const room = body.getBoundingClientRect().right - parseFloat(style.paddingRight);
    const rows = [...cards.children].map((r) => r.getBoundingClientRect());
    return {
      cards: [cards.getBoundingClientRect().left, cards.getBoundingClientRect().right, room,
              document.getElementById("hub-categories").getBoundingClientRect().right],
      gaps: rows.slice(1).map((r, i) => Math.round((r.top - rows[i].bottom) * 10) / 10),
      widths: rows.map((r) => Math.round(r.width)),
      columns: getComputedStyle(cards.children[0]).gridTemplateColumns.split(" ").length,
    };
  });
  const [left, right, room, categories] = geometry.cards;
  assert.ok(Math.abs(right - room) < 1, `the rows reach the right edge: ${geometry.cards}`);
  assert.ok(left > categories && left - categories <= 24, `the rows start beside the categories: ${geometry.cards}`);
  assert.deepEqual(geometry.gaps, [6, 6, 6]);
  assert.deepEqual(geometry.widths, geometry.widths.map(() => Math.round(right - left)));
  assert.equal(geometry.columns, 5);
});

test("the buttons of a card or a row stand 8 px apart, in the grid and in the list", async () => {
  const gaps = () => h.browser.evaluate(() => [...document.querySelectorAll("#hub-cards .lang-card-actions")]
    .filter((box) => box.children.length > 1)
    .map((box) => {
      const [a, b] = [...box.children].map((c) => c.getBoundingClientRect());
      return `${box.closest("[data-lang]").dataset.lang}:${Math.round(b.left - a.right)}`;
    }));
  for (const layout of ["grid", "list"]) {
    await fresh({}, {}, { "mirelo.hubView": layout });
    await h.browser.evaluate(() => document.querySelector('.nav-item[data-view="hub"]').click());
    await h.browser.waitFor(() => document.querySelectorAll("#hub-cards .lang-card-actions").length === 4);
    const seen = await gaps();
    assert.ok(seen.length >= 2, `${layout}: ${seen}`);
    assert.deepEqual(seen, seen.map((g) => g.replace(/:.*/, ":8")), layout);
  }
});

test("install: the exact arguments, the progress bar, and a second install refused while busy", async () => {
  const installed = { ...PY_RT, name: "Python", version: "3.13.2" };
  // The install stays unanswered until the test releases it, so "busy" holds however
  // slowly the page is driven.
  await fresh({ install_language_version: { ok: installed }, install_language: { ok: { ...installed, version: "3.11.7" } } },
    { hold: ["install_language_version"] });
  const release = () => h.browser.evaluate(() => window.__probe.release("install_language_version"));
  assert.equal(await press('#hub-cards [data-lang="python"]', "Install"), true);
  const busy = await h.browser.evaluate(() => ({
    bar: document.getElementById("runtime-progress-bar").textContent,
    hidden: document.getElementById("runtime-progress-bar").classList.contains("hidden"),
    button: [...document.querySelectorAll('#hub-cards [data-lang="python"] button')].find((b) => b.textContent === "Installing...")?.disabled,
  }));
  assert.deepEqual(busy, { bar: "Installing python 3.13.2...", hidden: false, button: true });
  await h.browser.evaluate(() => window.__probe.emit("runtime:progress", { language_id: "python", stage: "downloading", message: "Downloading 40%" }));
  assert.equal(await h.browser.evaluate(() => document.getElementById("runtime-progress-bar").textContent), "[downloading] Downloading 40%");
  // Another language while one installs: nothing happens.
  await press('#hub-cards [data-lang="velo"]', "Install");
  await press("#hub-runtime-preview-list", "Install");
  assert.equal(await release(), 1, "only the first install was asked for");
  await waitToast("Installed Python 3.13.2");
  assert.deepEqual(await calls("install_language_version"), [
    { keys: ["languageId", "version", "customExecutable"], args: { languageId: "python", version: "3.13.2", customExecutable: null } },
  ]);
  await h.browser.waitFor(() => document.getElementById("runtime-progress-bar").classList.contains("hidden"));
  assert.equal((await calls("list_languages")).length, 2, "refreshed after the install");
  assert.deepEqual((await toasts()).map(([k, t]) => [k, t]), [["info", "Installing python 3.13.2..."], ["success", "Installed Python 3.13.2"]]);

  // The strip always sends no version.
  await press("#hub-runtime-preview-list", "Install");
  await h.browser.waitFor(() => window.__probe.calls.filter((c) => c.name === "install_language_version").length === 2);
  await release();
  await h.browser.waitFor(() => document.getElementById("runtime-progress-bar").classList.contains("hidden"));
  const sent = (await calls("install_language_version")).map((c) => c.args);
  assert.deepEqual(sent.slice(1), [{ languageId: "python", version: null, customExecutable: null }]);

  // The PATH choice installs the tool found on the PATH, whatever the catalog offers.
  await h.browser.evaluate(() => {
    const select = document.querySelector('#hub-cards [data-lang="python"] select');
    select.value = "__system__";
    select.dispatchEvent(new Event("change"));
  });
  await press('#hub-cards [data-lang="python"]', "Install");
  await waitToast("Installed Python 3.11.7");
  assert.deepEqual(await calls("install_language"), [{ keys: ["languageId"], args: { languageId: "python" } }]);
  assert.equal((await calls("install_language_version")).length, 2, "nothing downloads for the PATH choice");
  assert.ok((await toasts()).some(([k, t]) => k === "info" && t === "Installing python from the system PATH..."));
});

// Languages as a Linux build lists them: Python offers Windows downloads only, JavaScript
// Linux archives too; the PATH holds python3 3.11.7, node 18.19.0 and, for the shell, bash.
const WIN = (v) => ({ version: v, label: `${v} (Portable Zip)`, archive_url_win_x64: `https://example.org/${v}-win.zip` });
const LINUX_PYTHON = { ...PYTHON, available_versions: [WIN("3.13.2"), WIN("3.10.11")],
  path_tool: { program: "python3", version: "3.11.7", fallback: false } };
const LINUX_NODE = {
  ...PYTHON, id: "javascript", name: "JavaScript", version: "22.14.0", extensions: ["js"], download_size_mb: 31, estimated_installed_size_mb: 85,
  available_versions: [{ ...WIN("22.14.0"), label: "22.14.0 (LTS Portable Zip)", archive_url_linux_x64: "https://example.org/node-22.tar.xz" }],
  installed: true, status: "installed", installed_version: "18.19.0", measured_size_bytes: null,
  path_tool: { program: "node", version: "18.19.0", fallback: false },
};
const LINUX_SHELL = {
  ...PYTHON, id: "shell", name: "PowerShell / Shell", version: "7.5", extensions: ["ps1", "sh"], download_size_mb: 0, estimated_installed_size_mb: 0,
  available_versions: [{ version: "7.5", label: "PowerShell 7.5 (Latest)" }, { version: "5.1", label: "Windows PowerShell 5.1 (OS)" }],
  path_tool: { program: "bash", version: "5.2.15", fallback: true },
};
const NODE_RT = { ...PY_RT, language_id: "javascript", name: "JavaScript", version: "18.19.0", size_bytes: 0, size_is_measured: false,
  package_dir: "/data/packages/javascript/18.19.0", update_available: null, update_reason: null };

test("on Linux: one PATH option named with the version found, the installed version shown, no adapter size", async (t) => {
  await h.load({ replies: { ...baseReplies(), list_languages: { ok: [LINUX_PYTHON, LINUX_NODE, LINUX_SHELL] },
    runtime_summary: { ok: { ...SUMMARY, runtimes: [NODE_RT] } }, install_language: { ok: { name: "Python", version: "3.11.7" } } } });
  if (!(await h.browser.evaluate(() => /Linux/.test(navigator.userAgent)))) {
    t.skip("the page runs on Linux only in the window");
    return;
  }
  await h.browser.click('.nav-item[data-view="hub"]');
  await h.browser.waitFor(() => document.querySelectorAll("#hub-cards > *").length === 3);
  const cards = await h.browser.evaluate(() => [...document.querySelectorAll("#hub-cards .lang-card")].map((c) => ({
    lang: c.dataset.lang,
    options: [...c.querySelectorAll("select.ver-select option")].map((o) => [o.value, o.textContent, o.disabled]),
    selected: c.querySelector("select.ver-select").value,
    meta: c.querySelector(".lang-card-meta").textContent,
  })));
  assert.deepEqual(cards, [
    { lang: "python", options: [["__system__", "Python 3.11.7 from the system PATH", false]], selected: "__system__",
      meta: "No download \u00b7 System runtime \u00b7 v3.11.7" },
    { lang: "javascript",
      options: [["22.14.0", "22.14.0 (LTS Portable)", false], ["__system__", "JavaScript 18.19.0 from the system PATH", false]],
      selected: "__system__", meta: "~31 MB \u00b7 System runtime \u00b7 v18.19.0" },
    { lang: "shell",
      options: [["7.5", "PowerShell 7.5 (Latest) \u2014 not available on this system", true],
        ["5.1", "Windows PowerShell 5.1 (OS) \u2014 not available on this system", true],
        ["__system__", "PowerShell / Shell via bash 5.2.15 from the system PATH", false]],
      selected: "__system__", meta: "No download \u00b7 System runtime \u00b7 v5.2.15" },
  ]);
  const strip = await h.browser.evaluate(() => [...document.querySelectorAll("#hub-runtime-preview-list .strip-row")].map((r) =>
    [r.querySelector(".strip-name").textContent, r.querySelector(".strip-size").textContent]));
  assert.deepEqual(strip, [["Python 3.11.7", "System runtime"], ["JavaScript 18.19.0", "System runtime"],
    ["PowerShell / Shell 5.2.15", "System runtime"]]);
  // Python's only option installs the PATH's interpreter, through the PATH install.
  await press('#hub-cards [data-lang="python"]', "Install");
  await waitToast("Installed Python 3.11.7");
  assert.deepEqual((await calls("install_language")).map((c) => c.args), [{ languageId: "python" }]);
  assert.deepEqual(await calls("install_language_version"), []);
  // The Runtime Manager says the size of a PATH runtime is the system's.
  await h.browser.evaluate(() => document.querySelector('.nav-item[data-view="runtimes"]').click());
  await h.browser.waitFor(() => document.querySelector('.runtime-row[data-lang="javascript"] .runtime-row-size'));
  assert.equal(await h.browser.evaluate(() => document.querySelector('.runtime-row[data-lang="javascript"] .runtime-row-size').textContent),
    "System runtime");
  // A language to install names the version its install would take.
  assert.deepEqual(await h.browser.evaluate(() => ["python", "shell"].map((id) =>
    document.querySelector(`.runtime-row[data-lang="${id}"] .runtime-row-title strong`)?.textContent)),
  ["Python 3.11.7", "PowerShell / Shell 5.2.15"]);
  assert.deepEqual(await errors(), []);
});

test("a failed install says so and frees the busy flag", async () => {
  await fresh({ install_language_version: [{ err: "Unknown language 'velo'", delayMs: 50 }, { ok: { name: "Velo", version: "0.4.2-fixture" } }] });
  await press('#hub-cards [data-lang="velo"]', "Install");
  await waitToast("Install failed: Unknown language 'velo'");
  assert.equal(await h.browser.evaluate(() => window.__probe.calls.filter((c) => c.name === "list_languages").length), 1);
  await press('#hub-cards [data-lang="velo"]', "Install");
  await waitToast("Installed Velo 0.4.2-fixture");
  assert.equal((await calls("install_language_version")).length, 2);
});

test("details dialog: links, version box, local executable, release notes; none for lua", async () => {
  await fresh({ install_language_version: { ok: { name: "Python", version: "custom" } } }, { openPath: "/opt/py/bin/python3" });
  await press('#hub-cards [data-lang="python"]', "Details");
  const dialog = await h.browser.evaluate(() => ({
    shown: !document.getElementById("details-modal").classList.contains("hidden"),
    title: document.getElementById("modal-title").textContent,
    links: [...document.querySelectorAll("#modal-body .modal-links-bar button")].map((b) => b.textContent),
    options: [...document.querySelectorAll("#modal-ver-select option")].map((o) => o.textContent),
    caps: [...document.querySelectorAll("#modal-body .cap-grid span")].map((s) => s.textContent),
    text: document.getElementById("modal-body").textContent,
  }));
  assert.equal(dialog.shown, true);
  assert.equal(dialog.title, "Python (python)");
  assert.deepEqual(dialog.links, ["Official Site", "Docs"]);
  // On Linux an option downloaded on Windows only would install the tool on the PATH: with
  // none found there it is not available, and the PATH option says nothing was found.
  const linux = await h.browser.evaluate(() => /Linux/.test(navigator.userAgent));
  assert.deepEqual(dialog.options, linux
    ? ["3.13.2 (Latest)", "3.12.10 \u2014 not available on this system", "Python from the system PATH (not found)"]
    : ["3.13.2 (Latest)", "3.12.10", "Auto-detect from System PATH"]);
  assert.deepEqual(dialog.caps, ["\u2713 Run File", "\u2713 Run Project", "\u2014 Build", "\u2014 REPL", "\u2014 Format", "\u2014 Diagnostics"]);
  for (const part of ["Maintainer: PSF \u00b7 License: PSF", "Extensions: py, pyw", "Notes: Needs python3."]) assert.ok(dialog.text.includes(part), part);

  await h.browser.evaluate(() => document.getElementById("modal-btn-release").click());
  await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "open_path_in_os"));
  assert.deepEqual((await calls("open_path_in_os")).map((c) => c.args.path), ["https://www.python.org/r/3132"]);

  await h.browser.evaluate(() => document.getElementById("modal-btn-browse").click());
  await waitToast("Installed Python custom");
  assert.deepEqual((await calls("install_language_version")).map((c) => c.args), [
    { languageId: "python", version: null, customExecutable: "/opt/py/bin/python3" },
  ]);
  assert.equal(await h.browser.evaluate(() => window.__probe.windowCalls.find((c) => c.startsWith("open "))),
    `open ${JSON.stringify({ directory: false, multiple: false, title: "Select Python Executable" })}`);
  assert.equal(await h.browser.evaluate(() => document.getElementById("details-modal").classList.contains("hidden")), true);

  await press('#hub-cards [data-lang="lua"]', "Versions");
  assert.deepEqual(await h.browser.evaluate(() => [document.getElementById("modal-title").textContent, document.querySelector("#modal-body .modal-version-box")]), ["Lua (lua)", null]);
  await h.browser.evaluate(() => document.getElementById("details-modal").click());
  assert.equal(await h.browser.evaluate(() => document.getElementById("details-modal").classList.contains("hidden")), true);

  await h.browser.evaluate(() => document.getElementById("btn-hub-learn-more").click());
  const guide = await h.browser.evaluate(() => [document.getElementById("modal-title").textContent,
    [...document.querySelectorAll("#modal-body p")].map((p) => p.textContent)]);
  assert.deepEqual(guide, ["Contribute a Language Adapter", [
    "Quenlow supports custom and community languages via the open Mirelo Language Protocol (mirelo-language/1).",
    "Transport: Newline-delimited JSON-RPC 2.0 over stdin/stdout.",
    "Required operations: initialize, capabilities, runFile, cancel, shutdown.",
    "Reference implementations: crates/mirelo-lua-adapter and crates/mirelo-script-adapter.",
    "Custom storage: Choose any folder in Runtime Manager or Settings to keep portable versions isolated.",
  ]]);
});

test("runtime list: rows, buttons, set default, open folder as a folder, uninstall, update, filters", async () => {
  const languages = [LUA, { ...PYTHON, installed: true, installed_version: "3.12.10", update_available: "3.13.2" }, VELO, ZIG];
  // The update stays unanswered until the test releases it, so its busy texts hold however
  // slowly the page is driven.
  await fresh({ list_languages: { ok: languages }, update_language: { ok: { ...PY_RT, version: "3.13.2" } } }, { hold: ["update_language"] });
  const rows = await h.browser.evaluate(() => [...document.querySelectorAll("#runtime-list .runtime-row")].map((r) => ({
    lang: r.dataset.lang,
    badges: [...r.querySelectorAll(".badge")].map((b) => b.textContent),
    buttons: [...r.querySelectorAll("button")].map((b) => b.textContent),
    text: r.textContent,
  })));
  assert.deepEqual(rows.map((r) => [r.lang, r.badges, r.buttons]), [
    ["lua", ["built-in", "Default"], []],
    ["python", ["path", "Update \u2192 3.13.2"], ["Update", "Set Default", "Open Folder", "Uninstall"]],
    ["velo", ["Available"], ["Install", "Versions"]],
    ["zig", ["Available"], ["Versions"]],
  ]);
  assert.ok(rows[1].text.includes("SHA-256: 0123456789abcdef\u2026") && rows[1].text.includes("1.5 KB (measured)") &&
    rows[1].text.includes("python3 3.13.2 found on PATH"), rows[1].text);
  assert.ok(rows[3].text.includes("Planned"));
  const cards = await h.browser.evaluate(() => [...document.querySelectorAll("#runtime-summary-cards .summary-card")].map((c) => c.textContent));
  assert.deepEqual(cards, ["Installed Runtimes2", "Updates Available1", "Measured Disk Usage5.5 KB", "Download Cache2.0 KB"]);
  assert.deepEqual(await h.browser.evaluate(() => [document.getElementById("runtime-storage-root").textContent, document.getElementById("settings-storage-path").textContent]), ["/data", "/data"]);

  await press('#runtime-list [data-lang="python"]', "Set Default");
  await waitToast("Python 3.12.10 set as default.");
  assert.deepEqual(await calls("set_default_runtime"), [{ keys: ["languageId", "version"], args: { languageId: "python", version: "3.12.10" } }]);

  await press('#runtime-list [data-lang="python"]', "Open Folder");
  await h.browser.evaluate(() => document.getElementById("btn-open-storage").click());
  await h.browser.waitFor(() => window.__probe.calls.filter((c) => c.name === "open_path_in_os").length === 2);
  assert.deepEqual((await calls("open_path_in_os")).map((c) => c.args.path), ["/data/packages/python/3.12.10/", "/data/"]);

  await press('#runtime-list [data-lang="python"]', "Update");
  assert.equal(await h.browser.evaluate(() => document.getElementById("runtime-progress-bar").textContent), "Updating python...");
  assert.equal(await h.browser.evaluate(() => [...document.querySelectorAll('#runtime-list [data-lang="python"] button')][0].textContent), "Updating...");
  assert.equal(await h.browser.evaluate(() => window.__probe.release("update_language")), 1);
  await waitToast("Updated Python to v3.13.2");
  assert.deepEqual(await calls("update_language"), [{ keys: ["languageId"], args: { languageId: "python" } }]);

  await press('#runtime-list [data-lang="python"]', "Uninstall");
  assert.equal(await dialogShown(), "Uninstall Python 3.12.10 from MireloData?");
  assert.equal(await h.browser.evaluate(() => document.getElementById("dialog-title").textContent), "Uninstall Runtime");
  await answer("dialog-cancel");
  await press('#runtime-list [data-lang="python"]', "Uninstall");
  await dialogShown();
  await answer("dialog-ok");
  await waitToast("Removed Python 3.12.10");
  assert.deepEqual(await calls("uninstall_language"), [{ keys: ["languageId", "version"], args: { languageId: "python", version: "3.12.10" } }]);

  const filterTo = async (name) => {
    await h.browser.evaluate((name) => document.querySelector(`#runtime-filters [data-rt-filter="${name}"]`).click(), name);
    return h.browser.evaluate(() => [...document.querySelectorAll("#runtime-list > *")].map((r) => r.dataset.lang ?? r.textContent));
  };
  assert.deepEqual(await filterTo("updates"), ["python"]);
  assert.deepEqual(await filterTo("available"), ["velo", "zig"]);
  assert.deepEqual(await filterTo("installed"), ["lua", "python"]);

  // The strip's Remove works on the language's installed runtime record.
  assert.deepEqual(await h.browser.evaluate(() => [...document.querySelectorAll('#hub-runtime-preview-list [data-lang="python"] .strip-actions > *')].map((b) => b.textContent)), ["Update", "Remove"]);
  await press('#hub-runtime-preview-list [data-lang="python"]', "Remove");
  assert.equal(await dialogShown(), "Uninstall Python 3.12.10 from MireloData?");
  await answer("dialog-ok");
  await h.browser.waitFor(() => window.__probe.calls.filter((c) => c.name === "uninstall_language").length === 2);
  assert.deepEqual((await calls("uninstall_language"))[1].args, { languageId: "python", version: "3.12.10" });
  assert.deepEqual(await errors(), []);
});

test("the list's empty texts", async () => {
  await fresh({ runtime_summary: { ok: { ...SUMMARY, installed_count: 0, runtimes: [] } } });
  const emptyFor = (name) => h.browser.evaluate((name) => {
    document.querySelector(`#runtime-filters [data-rt-filter="${name}"]`).click();
    return document.querySelector("#runtime-list .empty-state-box")?.textContent ?? null;
  }, name);
  assert.equal(await emptyFor("updates"), "All installed runtimes are up to date.");
  assert.equal(await emptyFor("installed"), "No runtimes match this filter.");
});

test("storage folder: copy, move without copying, or cancel; reset; clear cache and its failure", async () => {
  await fresh({
    set_storage_root: { ok: "/tmp/new-root" },
    reset_storage_root: { ok: "/home/u/.local/share/mirelo" },
    clear_cache: [{ err: "Io error: Permission denied (os error 13)" }, { ok: 3 * 1024 * 1024 }],
  }, { openPath: "/tmp/new-root" });
  const change = async (button) => {
    await h.browser.evaluate(() => document.getElementById("btn-change-storage").click());
    const message = await dialogShown();
    await answer(button);
    return message;
  };
  assert.equal(await change("dialog-close"), "Copy existing installed packages and settings into:\n/tmp/new-root?");
  assert.equal(await h.browser.evaluate(() => document.getElementById("dialog-title").textContent), "Migrate existing runtimes?");
  assert.deepEqual(await h.browser.evaluate(() => [document.getElementById("dialog-ok").textContent, document.getElementById("dialog-alternate").textContent]), ["Copy", "Don't Copy"]);
  await change("dialog-cancel");
  assert.deepEqual(await calls("set_storage_root"), [], "a cancelled question moves nothing");
  await change("dialog-alternate");
  await waitToast("Storage moved to /tmp/new-root");
  await change("dialog-ok");
  await h.browser.waitFor(() => window.__probe.calls.filter((c) => c.name === "set_storage_root").length === 2);
  assert.deepEqual(await calls("set_storage_root"), [
    { keys: ["newPath", "migrate"], args: { newPath: "/tmp/new-root", migrate: false } },
    { keys: ["newPath", "migrate"], args: { newPath: "/tmp/new-root", migrate: true } },
  ]);
  assert.match(await h.browser.evaluate(() => window.__probe.windowCalls.find((c) => c.startsWith("open "))), /"directory":true.*"title":"Choose Runtime Storage Folder"/);

  await h.browser.evaluate(() => document.getElementById("btn-settings-reset-storage").click());
  assert.equal(await dialogShown(), "Switch back to the default OS MireloData folder?");
  await answer("dialog-ok");
  await waitToast("Using default storage: /home/u/.local/share/mirelo");
  assert.deepEqual(await calls("reset_storage_root"), [{ keys: [], args: {} }]);

  await h.browser.evaluate(() => document.getElementById("btn-clear-cache").click());
  await waitToast("Clear cache failed: Io error: Permission denied (os error 13)");
  await h.browser.evaluate(() => document.getElementById("btn-clear-cache").click());
  await waitToast("Cache cleared (3.0 MB freed).");
  assert.equal((await toasts()).find(([, t]) => t.startsWith("Clear cache failed"))[0], "error");
});

test("update check: count, time and toast; a failure says so", async () => {
  const report = { checked_at: "1", runtime_updates: [{ language_id: "python" }], up_to_date_count: 1 };
  await fresh({ check_runtime_updates: [{ ok: report }, { err: "registry unreadable" }] });
  await h.browser.evaluate(() => document.getElementById("btn-hub-check-updates").click());
  await waitToast("1 runtime update(s) available.");
  assert.match(await h.browser.evaluate(() => document.getElementById("runtime-last-checked").textContent), /^Checked at .+/);
  assert.equal(await h.browser.evaluate(() => window.__probe.calls.filter((c) => c.name === "list_languages").length), 2);
  // The indicators show the check's count; the title bar's pill opens the list of updates
  // whatever filter was chosen before.
  assert.deepEqual(await h.browser.evaluate(() => [document.getElementById("tb-update-pill").classList.contains("hidden"),
    document.getElementById("tb-update-count").textContent, document.getElementById("nav-update-badge").textContent]), [false, "1", "1"]);
  await h.browser.evaluate(() => document.querySelector('#runtime-filters [data-rt-filter="available"]').click());
  await h.browser.evaluate(() => document.getElementById("tb-update-pill").click());
  assert.deepEqual(await h.browser.evaluate(() => [document.querySelector("#view-runtimes").classList.contains("active"),
    document.querySelector("#runtime-filters .active").dataset.rtFilter,
    [...document.querySelectorAll("#runtime-list > *")].map((r) => r.dataset.lang)]), [true, "updates", ["python"]]);
  await h.browser.evaluate(() => document.getElementById("btn-check-updates").click());
  await waitToast("Update check failed: registry unreadable");
});

test("the Runtime Manager loads the picture when shown only while none has been loaded", async () => {
  // The start-up refresh fails; showing the view loads it, showing it again does not.
  await h.load({ replies: { ...baseReplies(), list_languages: [{ err: "core busy" }, { ok: LANGUAGES }] } });
  await h.browser.waitFor(() => window.__probe.calls.some((c) => c.name === "list_languages"));
  const count = () => h.browser.evaluate(() => window.__probe.calls.filter((c) => c.name === "list_languages").length);
  assert.equal(await count(), 1);
  await h.browser.click('.nav-item[data-view="runtimes"]');
  await h.browser.waitFor(() => document.querySelectorAll("#runtime-list .runtime-row").length === 5);
  await h.browser.click('.nav-item[data-view="hub"]');
  await h.browser.click('.nav-item[data-view="runtimes"]');
  assert.equal(await count(), 2);
});
