// The pure helpers the rules and every part of the page use: escaping for markup,
// sizes, paths and failure texts. No element, no back-end, no toast.

/**
 * Text made safe to place in markup, inside elements and inside double-quoted
 * attributes. Null and undefined give an empty text.
 */
export function escapeHtml(value) {
  if (value === null || value === undefined) return "";
  return String(value)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");
}

const SIZE_UNITS = ["B", "KB", "MB", "GB"];

/** "0 B", "1023 B", "1.0 KB", "1.5 MB"; GB is the largest unit. */
export function formatBytes(bytes) {
  let value = Number(bytes);
  if (!Number.isFinite(value) || value <= 0) return "0 B";
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${Math.round(value)} B` : `${value.toFixed(1)} ${SIZE_UNITS[unit]}`;
}

function lastSeparator(path) {
  return Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
}

/** The part after the last separator; the whole path when that part is empty. */
export function baseName(path) {
  const text = String(path ?? "");
  const tail = text.slice(lastSeparator(text) + 1);
  return tail === "" ? text : tail;
}

/** The text before the last separator; the path itself when there is none or it leads. */
export function parentDir(path) {
  const text = String(path ?? "");
  const at = lastSeparator(text);
  return at <= 0 ? text : text.slice(0, at);
}

/** The lower-cased text after the base name's last dot; empty without a dot. */
export function fileExtension(path) {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

/** Joins with "\" when the folder holds a backslash, else "/"; never doubles a trailing one. */
export function joinPath(folder, name) {
  const dir = String(folder ?? "");
  const sep = dir.includes("\\") ? "\\" : "/";
  return dir.endsWith(sep) ? `${dir}${name}` : `${dir}${sep}${name}`;
}

/** The text to show for a failure: its message when it has one, else the value itself. */
export function errorText(err) {
  if (err && typeof err === "object" && typeof err.message === "string") return err.message;
  return String(err);
}
