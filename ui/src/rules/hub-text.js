// The texts and choices of the Language Hub and the Runtime Manager, as pure functions of
// the back-end's records: badges, sizes, version options, filtering and sorting, and the
// rules for what a link from catalog data may open. No page access here.

import { formatBytes } from "./helpers.js";

/** The languages the page offers to install (the built-in lua and web never are). */
export const INSTALLABLE = Object.freeze([
  "python", "javascript", "typescript", "cpp", "rust", "go",
  "java", "csharp", "php", "ruby", "shell", "velo",
]);

/** Languages that come with the program and are never removed. */
export const BUILT_IN_IDS = Object.freeze(["lua", "web"]);

/** The version value standing for the tool found on the system PATH (sent as null). */
export const SYSTEM_VERSION = "__system__";

export function isInstallable(id) {
  return INSTALLABLE.includes(id);
}

/** The version to send: `__system__` and an empty choice both mean none. */
export function versionArgument(value) {
  return value === undefined || value === null || value === "" || value === SYSTEM_VERSION ? null : String(value);
}

/** Whether `text` is an http(s) address, the only kind a catalog link may open. */
export function isWebAddress(text) {
  if (typeof text !== "string" || !/^https?:\/\/[^/\s]/i.test(text)) return false;
  try {
    const url = new URL(text);
    return url.protocol === "http:" || url.protocol === "https:";
  } catch {
    return false;
  }
}

/**
 * The target that opens `path` as a folder and as nothing else: the path with a trailing
 * separator (so a file of that name does not resolve), or null for anything that is not
 * a plain path (an address with a scheme, an empty or non-text value).
 */
export function folderTarget(path) {
  if (typeof path !== "string" || path.trim() === "") return null;
  // "C:\..." keeps its one-letter drive; "https:", "file:" and the like are addresses.
  if (/^[a-z][a-z0-9+.-]+:/i.test(path)) return null;
  if (path.endsWith("/") || path.endsWith("\\")) return path;
  const sep = path.includes("\\") && !path.includes("/") ? "\\" : "/";
  return `${path}${sep}`;
}

/** The card's badge: `{ cls, text }`. */
export function hubBadge(lang) {
  if (lang.update_available) return { cls: "badge-warning", text: `Update \u2192 v${lang.update_available}` };
  if (lang.installed) {
    return { cls: "badge-success", text: lang.source === "built-in" ? "Built-in" : "Installed" };
  }
  if (lang.source === "community") return { cls: "badge-info", text: "Community" };
  return { cls: "badge-neutral", text: "Optional" };
}

/** The strip row's badge: `{ cls, text }`. */
export function stripBadge(lang) {
  if (lang.update_available) return { cls: "badge-warning", text: "Update" };
  if (lang.installed) return { cls: "badge-success", text: "Installed" };
  return { cls: "badge-info", text: "Available" };
}

const present = (value) => value !== undefined && value !== null;

/**
 * Whether, on Linux, installing `lang` takes nothing but the tool on the system PATH:
 * none of its offered versions has an archive for Linux.
 */
function takesPathOnly(lang, linux) {
  const offered = offeredVersions(lang);
  return linux && !BUILT_IN_IDS.includes(lang.id) && lang.id !== "velo" && offered.length > 0 && !offered.some(hasLinuxArchive);
}

/** What a package running a tool of the system takes on disk: the system's, not the package's. */
const SYSTEM_SIZE = "System runtime";

export function downloadSizeText(lang, linux = false) {
  if (takesPathOnly(lang, linux)) return "No download";
  if (lang.download_size_mb === 0) return "Bundled";
  if (present(lang.download_size_mb)) return `~${lang.download_size_mb} MB`;
  return "Fixture";
}

export function installedSizeText(lang, linux = false) {
  if (present(lang.measured_size_bytes)) return formatBytes(lang.measured_size_bytes);
  if (lang.installed || takesPathOnly(lang, linux)) return SYSTEM_SIZE;
  if (present(lang.estimated_installed_size_mb)) return `~${lang.estimated_installed_size_mb} MB est.`;
  return "Local";
}

export function stripSizeText(lang, linux = false) {
  if (present(lang.measured_size_bytes)) return formatBytes(lang.measured_size_bytes);
  if (lang.installed || takesPathOnly(lang, linux)) return SYSTEM_SIZE;
  if (present(lang.estimated_installed_size_mb)) return `~${lang.estimated_installed_size_mb} MB`;
  return "Local";
}

/** The size a Runtime Manager row shows for an installed runtime (a `RuntimeStatus`). */
export function runtimeSizeText(runtime) {
  return runtime.size_is_measured === false ? SYSTEM_SIZE : `${formatBytes(runtime.size_bytes)} (measured)`;
}

/**
 * The version a card or row names: the installed one, else the one its Install would
 * take (the version chosen in its select; for the PATH option the version found there).
 */
export function shownVersion(lang, linux = false, selectedVersions = {}) {
  if (present(lang.installed_version)) return String(lang.installed_version);
  const selected = versionOptions(lang, selectedVersions, linux).selected;
  if (selected === SYSTEM_VERSION) return String(lang.path_tool?.version ?? lang.version ?? "");
  if (offeredVersions(lang).some((v) => String(v.version) === selected)) return selected;
  return String(lang.version ?? "");
}

/** ".py .pyw" for the extensions py and pyw; empty without extensions. */
export function extensionsLine(lang) {
  const list = Array.isArray(lang.extensions) ? lang.extensions : [];
  return list.length === 0 ? "" : `.${list.join(" .")}`;
}

/** The card's line "{download} · {installed} · v{version}". */
export function cardMetaLine(lang, linux = false, selectedVersions = {}) {
  return `${downloadSizeText(lang, linux)} \u00b7 ${installedSizeText(lang, linux)} \u00b7 v${shownVersion(lang, linux, selectedVersions)}`;
}

export const CARD_LINK_LABELS = Object.freeze([
  { field: "homepage", text: "Site", title: "Official homepage" },
  { field: "download_url", text: "Download", title: "Official downloads" },
  { field: "docs_url", text: "Docs", title: "Official documentation" },
]);

export const DETAILS_LINK_LABELS = Object.freeze([
  { field: "homepage", text: "Official Site", title: "Official homepage" },
  { field: "download_url", text: "Official Downloads", title: "Official downloads" },
  { field: "docs_url", text: "Docs", title: "Official documentation" },
]);

/** The link buttons an entry shows: one per field holding an http(s) address. */
export function catalogLinks(lang, labels = CARD_LINK_LABELS) {
  return labels
    .filter(({ field }) => isWebAddress(lang[field]))
    .map(({ field, text, title }) => ({ field, text, title, url: lang[field] }));
}

/** The versions a language offers (`available_versions`), always a list. */
export function offeredVersions(lang) {
  return Array.isArray(lang.available_versions) ? lang.available_versions : [];
}

// Catalog wording that is true of the Windows downloads only.
const WINDOWS_WORDING = [
  [/\s*\bon Windows x64\b/g, ""],
  [/\bWinLibs\s*\/\s*/g, ""],
  [/\bPortable Zip\b/g, "Portable"],
  [/\bzip (packages|archives|builds)\b/g, "$1"],
];

function withoutWindowsWording(text) {
  return WINDOWS_WORDING.reduce((t, [pattern, replacement]) => t.replace(pattern, replacement), text);
}

const hasText = (value) => typeof value === "string" && value !== "";

/** Whether this version option has an archive that a Linux build downloads. */
export function hasLinuxArchive(option) {
  return hasText(option?.archive_url_linux_x64);
}

/** The text of one version option; on Linux without the wording true of the Windows downloads only. */
export function versionLabel(option, linux = false) {
  const label = String(option.label ?? option.version);
  return linux ? withoutWindowsWording(label) : label;
}

/**
 * A language's notes as this build should show them. On Linux, notes that describe the
 * Windows downloads are replaced for a language with no Linux archive at all (it uses
 * the tool on the PATH there) and lose their Windows-only wording otherwise.
 */
export function languageNotes(lang, linux = false) {
  const notes = String(lang.notes ?? "");
  if (!linux || !/Windows|WinLibs|\bzip\b/i.test(notes)) return notes;
  if (!offeredVersions(lang).some(hasLinuxArchive)) return `On Linux, uses ${lang.name} from the system PATH.`;
  return withoutWindowsWording(notes);
}

/**
 * The text of the option that installs the tool found on the system PATH, named with
 * what was found there (`path_tool` of the language list): "Python 3.11.7 from the system
 * PATH", "PowerShell / Shell via bash 5.2.15 from the system PATH" for a stand-in tool.
 */
export function pathOptionLabel(lang) {
  const tool = lang.path_tool;
  if (!tool) return `${lang.name} from the system PATH (not found)`;
  if (tool.fallback) return `${lang.name} via ${tool.program} ${tool.version} from the system PATH`;
  return `${lang.name} ${tool.version} from the system PATH`;
}

/**
 * The options of a version select: `{ options: [{ value, text, disabled? }], selected }`,
 * with a last PATH option for every language that is neither built in nor velo.
 * Elsewhere that option reads "Auto-detect from System PATH". On Linux the versions with
 * a Linux archive are listed, and the PATH option, offered once, names the version found
 * there: a version with no Linux archive would install just that tool, so it is not
 * listed apart. Only where the language's own tool is missing from the PATH are those
 * versions shown, as not available on this system.
 * Selected: the version chosen in this page, else the installed one (the PATH option for
 * a tool of the PATH), else the first option that can be chosen.
 */
export function versionOptions(lang, selectedVersions = {}, linux = false) {
  const withPath = lang.source !== "built-in" && lang.id !== "velo";
  const options = [];
  for (const v of offeredVersions(lang)) {
    const value = String(v.version);
    if (!linux || !withPath || hasLinuxArchive(v)) {
      options.push({ value, text: versionLabel(v, linux) });
    } else if (!lang.path_tool || lang.path_tool.fallback) {
      options.push({ value, text: `${versionLabel(v, true)} \u2014 not available on this system`, disabled: true });
    }
  }
  if (withPath) {
    options.push({ value: SYSTEM_VERSION, text: linux ? pathOptionLabel(lang) : "Auto-detect from System PATH" });
  }
  const choosable = (value) => options.some((o) => o.value === value && !o.disabled);
  const installed = present(lang.installed_version) ? String(lang.installed_version) : null;
  const candidates = [
    selectedVersions[lang.id],
    installed,
    linux && lang.installed && withPath ? SYSTEM_VERSION : undefined,
    options.find((o) => !o.disabled)?.value,
  ];
  const selected = candidates.find((value) => present(value) && choosable(String(value)));
  return { options, selected: String(selected ?? offeredVersions(lang)[0]?.version ?? SYSTEM_VERSION) };
}

/** The version a card's Install takes: its select's choice (`__system__` for the PATH). */
export function cardInstallChoice(lang, selectedVersions = {}, linux = false) {
  return versionOptions(lang, selectedVersions, linux).selected;
}

function searchText(lang) {
  const extensions = Array.isArray(lang.extensions) ? lang.extensions.join(" ") : "";
  return [lang.name, lang.id, lang.description, extensions, lang.maintainer]
    .map((part) => String(part ?? ""))
    .join(" ")
    .toLowerCase();
}

function inCategory(lang, category) {
  if (category === "all") return true;
  return (Array.isArray(lang.categories) && lang.categories.includes(category)) || lang.source === category;
}

const byName = (a, b) => String(a.name ?? "").localeCompare(String(b.name ?? ""));

/** The languages that pass the category and the search, in the chosen order. */
export function filterHubLanguages(languages, { category = "all", search = "", sort = "default" } = {}) {
  const query = String(search ?? "").trim().toLowerCase();
  const listed = (languages ?? []).filter(
    (lang) => inCategory(lang, category) && (query === "" || searchText(lang).includes(query)),
  );
  if (sort === "name") return listed.sort(byName);
  if (sort === "installed") {
    return listed.sort((a, b) => Number(Boolean(b.installed)) - Number(Boolean(a.installed)) || byName(a, b));
  }
  return listed;
}

const CAPABILITY_LABELS = Object.freeze([
  ["run_file", "Run File"],
  ["run_project", "Run Project"],
  ["build", "Build"],
  ["repl", "REPL"],
  ["format", "Format"],
  ["diagnostics", "Diagnostics"],
]);

/** The six capability lines of the details dialog. */
export function capabilityLines(capabilities) {
  const caps = capabilities && typeof capabilities === "object" ? capabilities : {};
  return CAPABILITY_LABELS.map(([key, label]) => `${caps[key] === true ? "\u2713" : "\u2014"} ${label}`);
}

/** The address behind "Release Notes": the chosen version's, else the downloads, else the homepage. */
export function releaseNotesAddress(lang, version) {
  const chosen = offeredVersions(lang).find((v) => String(v.version) === String(version));
  return [chosen?.release_url, lang.download_url, lang.homepage].find((url) => isWebAddress(url)) ?? null;
}

/** The Runtime Manager's four summary cards: `[{ label, value }]`. */
export function summaryCards(summary, updateCount) {
  return [
    { label: "Installed Runtimes", value: String(summary.installed_count ?? 0) },
    { label: "Updates Available", value: String(updateCount ?? 0) },
    { label: "Measured Disk Usage", value: formatBytes(summary.total_measured_bytes) },
    { label: "Download Cache", value: formatBytes(summary.cache_bytes) },
  ];
}

/** "SHA-256: {first 16}…", or null without a digest. */
export function shaLine(sha256) {
  return typeof sha256 === "string" && sha256 !== "" ? `SHA-256: ${sha256.slice(0, 16)}\u2026` : null;
}

/** The toast after an update check: `{ text, kind }`. */
export function updateCheckToast(report) {
  const count = Array.isArray(report?.runtime_updates) ? report.runtime_updates.length : 0;
  if (count > 0) return { text: `${count} runtime update(s) available.`, kind: "info" };
  return { text: `All ${report?.up_to_date_count ?? 0} installed runtime(s) are up to date.`, kind: "success" };
}
