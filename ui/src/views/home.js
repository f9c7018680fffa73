// The Home view: the hero buttons, the starter templates, the recent folders (kept in
// local storage, newest first), the built-in samples and the installed runtimes.

import { AppState } from "../core/state.js";
import { invokeCommand } from "../core/bridge.js";
import { byId, baseName, escapeHtml, formatBytes, joinPath } from "../core/helpers.js";
import { icon } from "../core/icons.js";
import { showToast } from "../core/toast.js";
import { setState, subscribe } from "../core/store.js";
import { act } from "../core/actions.js";
import { navigate } from "../core/navigation.js";
import { clearRecentFolders } from "../core/recent-folders.js";
import { installRuntime } from "../core/runtimes.js";
import { fileIconFor, languageLogo } from "../rules/file-icons.js";

const HELLO = 'print("Hello from Quenlow!")';

const WEB_PAGE = `<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="UTF-8">
  <meta name="viewport" content="width=device-width, initial-scale=1.0">
  <title>My Page</title>
  <style>
    body { font-family: system-ui, sans-serif; padding: 32px; background: #f4f6ff; color: #171a45; }
    h1 { color: #6757f5; }
  </style>
</head>
<body>
  <h1>Hello from Quenlow!</h1>
  <p>Edit and save (Ctrl+S) to reload live preview.</p>
</body>
</html>
`;

/** The starter templates of Home, in display order. */
const STARTERS = Object.freeze([
  { id: "lua", name: "Lua Script", extension: "lua", subtitle: "Built-in · Instant Run", text: `-- Hello Lua\n${HELLO}\n` },
  { id: "web", name: "HTML Website", extension: "html", subtitle: "Live Preview", text: WEB_PAGE },
  { id: "python", name: "Python Script", extension: "py", subtitle: "Scripting & Data", text: `# Hello Python\n${HELLO}\n` },
  {
    id: "javascript",
    name: "JavaScript",
    extension: "js",
    subtitle: "Node.js",
    text: '// Hello JavaScript\nconsole.log("Hello from Quenlow!");\n',
  },
  { id: "text", name: "Plain Text", extension: "txt", subtitle: "Notes & Drafts", text: "" },
]);

/** Fills the starter grid: one card per template; a click opens it as an untitled document. */
export function renderStarters() {
  const grid = byId("home-starter-grid");
  if (!grid) return;
  grid.replaceChildren(
    ...STARTERS.map((starter) => {
      const card = document.createElement("button");
      card.type = "button";
      card.className = "starter-card";
      card.dataset.starter = starter.id;
      const logo = starter.id === "text" ? fileIconFor("note.txt", false, false, 28) : languageLogo(starter.id, 28);
      card.innerHTML =
        `<span class="starter-card-icon">${logo}</span>` +
        `<span class="starter-card-name">${escapeHtml(starter.name)}</span>` +
        `<span class="starter-card-sub">${escapeHtml(starter.subtitle)}</span>`;
      card.addEventListener("click", () => act("newUntitledDocument", { extension: starter.extension, text: starter.text }));
      return card;
    }),
  );
}

/** Fills the recent list, newest first; a click opens that folder. */
export function renderRecentFolders() {
  const list = byId("home-recent-list");
  if (!list) return;
  if (AppState.recentFolders.length === 0) {
    const hint = document.createElement("p");
    hint.className = "hint";
    hint.textContent = "No recent folders yet. Open a folder to see it here.";
    list.replaceChildren(hint);
    return;
  }
  list.replaceChildren(
    ...AppState.recentFolders.map((path) => {
      const item = document.createElement("button");
      item.type = "button";
      item.className = "recent-item";
      item.title = path;
      item.innerHTML =
        `<span class="recent-item-icon">${icon("folderOpen")}</span>` +
        `<span class="recent-item-text"><strong>${escapeHtml(baseName(path))}</strong>` +
        `<span class="recent-item-path">${escapeHtml(path)}</span></span>`;
      item.addEventListener("click", () => void act("openFolder", path));
      return item;
    }),
  );
}

/** The installed-runtimes card: the summary line and one chip per installed runtime. */
function renderRuntimeChips() {
  const summary = AppState.runtimeSummary;
  if (!summary) return;
  const line = byId("home-runtime-summary");
  if (line) {
    line.textContent = `${summary.installed_count ?? 0} adapter(s) installed · ${formatBytes(summary.total_measured_bytes)} measured.`;
  }
  const chips = byId("home-runtime-chips");
  if (!chips) return;
  chips.innerHTML = (summary.runtimes ?? [])
    .map(
      (rt) =>
        `<span class="runtime-chip">${languageLogo(rt.language_id, 16)}${escapeHtml(`${rt.name} ${rt.version}`)}</span>`,
    )
    .join("");
}

/** What Home shows when it is navigated to. */
function refreshHome() {
  renderRecentFolders();
  renderRuntimeChips();
}

async function examplesDir() {
  if (!AppState.examplesDir) {
    try {
      setState({ examplesDir: (await invokeCommand("get_examples_dir")) ?? null });
    } catch {
      setState({ examplesDir: null });
    }
  }
  return AppState.examplesDir;
}

/** Opens a built-in sample: `hello` (a file), `project` or `velo` (folders; Velo is installed first when missing). */
async function openSample(which) {
  const dir = await examplesDir();
  if (!dir) {
    showToast("Examples directory not found.", "error");
    return;
  }
  if (which === "hello") {
    await act("openDocument", joinPath(dir, "single-file/hello.lua"));
  } else if (which === "project") {
    await act("openFolder", joinPath(dir, "multi-file-project"));
  } else if (which === "velo") {
    const installed = AppState.languages.some((l) => l?.id === "velo" && l.installed);
    if (!installed) {
      try {
        await installRuntime("velo");
      } catch {
        /* the install reports its own failure; the folder opens anyway */
      }
    }
    await act("openFolder", joinPath(dir, "velo-demo"));
  }
}

/** Home's buttons. */
export function bindHomeEvents() {
  byId("btn-home-new-file")?.addEventListener("click", () => act("newUntitledDocument"));
  byId("btn-home-open-file")?.addEventListener("click", () => void act("openFileDialog"));
  byId("btn-home-open-folder")?.addEventListener("click", () => void act("openFolderDialog"));
  byId("btn-home-hub")?.addEventListener("click", () => navigate("hub"));
  byId("btn-home-runtimes")?.addEventListener("click", () => navigate("runtimes"));
  byId("btn-clear-recents")?.addEventListener("click", () => clearRecentFolders());
  byId("btn-sample-hello")?.addEventListener("click", () => void openSample("hello"));
  byId("btn-sample-project")?.addEventListener("click", () => void openSample("project"));
  byId("btn-sample-velo")?.addEventListener("click", () => void openSample("velo"));
  byId("btn-ph-sample")?.addEventListener("click", () => void openSample("hello"));
}

subscribe("recentFolders", () => renderRecentFolders());
subscribe("runtimeSummary", () => renderRuntimeChips());
subscribe("view", () => {
  if (AppState.view === "home") refreshHome();
});
