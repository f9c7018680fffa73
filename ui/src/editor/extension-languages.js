// The run language a file's extension stands for: what a document starts with when the
// back-end names none, and which language logo a file gets.

const LANGUAGE_BY_EXTENSION = Object.freeze({
  lua: "lua",
  html: "web",
  htm: "web",
  css: "web",
  py: "python",
  pyw: "python",
  js: "javascript",
  mjs: "javascript",
  cjs: "javascript",
  jsx: "javascript",
  ts: "typescript",
  mts: "typescript",
  cts: "typescript",
  tsx: "typescript",
  c: "cpp",
  cc: "cpp",
  cpp: "cpp",
  cxx: "cpp",
  h: "cpp",
  hpp: "cpp",
  rs: "rust",
  go: "go",
  java: "java",
  php: "php",
  cs: "csharp",
  rb: "ruby",
  ps1: "shell",
  sh: "shell",
  velo: "velo",
});

/** The run language of a file extension (without the dot, any case), or null. */
export function languageIdForExtension(extension) {
  const ext = String(extension ?? "").toLowerCase();
  return Object.hasOwn(LANGUAGE_BY_EXTENSION, ext) ? LANGUAGE_BY_EXTENSION[ext] : null;
}
