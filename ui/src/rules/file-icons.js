// The small pictures that stand for files, folders and languages everywhere in the
// page: tree rows, tabs, the status bar, the Home lists and chips, the Language Hub.
// A language logo is a coloured badge with the language's short mark; a file gets its
// language's logo by extension, or a drawing of its kind.

import { languageIdForExtension } from "../editor/extension-languages.js";

/**
 * Badge colour and mark of each language logo, by language id. The mark is white
 * unless `ink` names a darker one; `bright` badges are too light to stand out from a
 * light surface by their colour alone, so they take an edge there (lang-logo styles).
 */
const LANGUAGE_LOGOS = Object.freeze({
  lua: { color: "#2c2d72", mark: "Lua" },
  web: { color: "#e34f26", mark: "</>" },
  html: { color: "#e34f26", mark: "</>" },
  css: { color: "#1572b6", mark: "#" },
  python: { color: "#3572a5", mark: "Py" },
  javascript: { color: "#d9b500", mark: "JS", ink: "#1b1f24", bright: true },
  typescript: { color: "#3178c6", mark: "TS" },
  cpp: { color: "#00599c", mark: "C++" },
  rust: { color: "#b7410e", mark: "Rs" },
  go: { color: "#00add8", mark: "Go", ink: "#1b1f24", bright: true },
  java: { color: "#b07219", mark: "Jv" },
  csharp: { color: "#68217a", mark: "C#" },
  php: { color: "#777bb4", mark: "php" },
  ruby: { color: "#cc342d", mark: "Rb" },
  shell: { color: "#3e474a", mark: "$_" },
  velo: { color: "#6757f5", mark: "V" },
});

const GENERIC_LOGO = Object.freeze({ color: "#64748b", mark: "{ }" });

// Pages and style sheets have logos of their own ("web" stands for both as a run
// language); every other source file gets its run language's logo.
const OWN_LOGOS = Object.freeze({ html: "html", htm: "html", css: "css" });

function logoForExtension(ext) {
  return Object.hasOwn(OWN_LOGOS, ext) ? OWN_LOGOS[ext] : languageIdForExtension(ext);
}

const PICTURE_EXTENSIONS = new Set(["png", "jpg", "jpeg", "webp", "gif", "bmp", "ico", "svg"]);

function px(size) {
  const n = Number(size);
  return Number.isFinite(n) && n > 0 ? n : 16;
}

function svg(size, className, body) {
  const s = px(size);
  return `<svg class="${className}" viewBox="0 0 24 24" width="${s}" height="${s}" aria-hidden="true" focusable="false">${body}</svg>`;
}

function escapeSvgText(text) {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

/** The logo of a language id at `size` pixels; any id without its own logo gets the generic one. */
export function languageLogo(id, size = 16) {
  const logo = LANGUAGE_LOGOS[String(id ?? "").toLowerCase()] ?? GENERIC_LOGO;
  const mark = escapeSvgText(logo.mark);
  const fontSize = logo.mark.length >= 3 ? 8.5 : logo.mark.length === 2 ? 10.5 : 13;
  return svg(
    size,
    logo.bright ? "lang-logo logo-bright" : "lang-logo",
    `<rect class="logo-badge" x="1" y="1" width="22" height="22" rx="5" fill="${logo.color}"/>` +
      `<text x="12" y="12.5" fill="${logo.ink ?? "#ffffff"}" font-family="system-ui, sans-serif" font-weight="700" font-size="${fontSize}" text-anchor="middle" dominant-baseline="middle">${mark}</text>`,
  );
}

const STROKE = 'fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"';

const DRAWINGS = Object.freeze({
  folder: `<path ${STROKE} d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" fill="#e8b84a" fill-opacity="0.35"/>`,
  folderOpen: `<path ${STROKE} d="M3 18V7a2 2 0 0 1 2-2h4l2 2h6a2 2 0 0 1 2 2v1"/><path ${STROKE} d="m3 18 3-7h15l-3 7z" fill="#e8b84a" fill-opacity="0.35"/>`,
  picture: `<rect ${STROKE} x="3" y="4" width="18" height="16" rx="2"/><circle cx="8.5" cy="9.5" r="1.8" fill="#f2b01e"/><path ${STROKE} d="m4 18 5-5 4 4 3-3 4 4"/>`,
  data: `<text x="12" y="13" fill="#c28b00" font-family="ui-monospace, monospace" font-weight="700" font-size="12" text-anchor="middle" dominant-baseline="middle">{}</text>`,
  info: `<circle ${STROKE} cx="12" cy="12" r="8"/><path ${STROKE} d="M12 11v5M12 8v.01"/>`,
  page: `<path ${STROKE} d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z"/><path ${STROKE} d="M14 3v5h5"/>`,
});

/** The lower-cased text after the name's last dot; the whole name without a dot. */
function iconExtension(name) {
  const text = String(name ?? "");
  const dot = text.lastIndexOf(".");
  return (dot < 0 ? text : text.slice(dot + 1)).toLowerCase();
}

/**
 * The icon markup for a file or folder name: a folder drawing (open or closed), the
 * language logo for a source file, or a drawing of the file's kind.
 */
export function fileIconFor(name, isDir = false, isOpen = false, size = 16) {
  if (isDir) return svg(size, "file-icon", isOpen ? DRAWINGS.folderOpen : DRAWINGS.folder);
  const ext = iconExtension(name);
  const language = logoForExtension(ext);
  if (language) return languageLogo(language, size);
  if (PICTURE_EXTENSIONS.has(ext)) return svg(size, "file-icon", DRAWINGS.picture);
  if (ext === "json" || ext === "toml") return svg(size, "file-icon", DRAWINGS.data);
  if (ext === "md" || ext === "txt") return svg(size, "file-icon", DRAWINGS.info);
  return svg(size, "file-icon", DRAWINGS.page);
}
