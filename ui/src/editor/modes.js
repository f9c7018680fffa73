// What a file's extension decides: the editor's language mode, and the run language a
// document starts with when the back-end names none.

import { StreamLanguage } from "@codemirror/language";
import { lua } from "@codemirror/legacy-modes/mode/lua";
import { html } from "@codemirror/lang-html";
import { css } from "@codemirror/lang-css";
import { javascript } from "@codemirror/lang-javascript";
import { python } from "@codemirror/lang-python";
import { json } from "@codemirror/lang-json";
import { cpp } from "@codemirror/lang-cpp";
import { rust } from "@codemirror/lang-rust";
import { markdown } from "@codemirror/lang-markdown";
import { fileExtension } from "../core/helpers.js";

const MODE_BY_EXTENSION = Object.freeze({
  lua: () => StreamLanguage.define(lua),
  html: () => html(),
  htm: () => html(),
  svg: () => html(),
  css: () => css(),
  js: () => javascript(),
  mjs: () => javascript(),
  cjs: () => javascript(),
  velo: () => javascript(),
  jsx: () => javascript({ jsx: true }),
  ts: () => javascript({ typescript: true }),
  mts: () => javascript({ typescript: true }),
  cts: () => javascript({ typescript: true }),
  tsx: () => javascript({ typescript: true, jsx: true }),
  py: () => python(),
  pyw: () => python(),
  json: () => json(),
  c: () => cpp(),
  cc: () => cpp(),
  cpp: () => cpp(),
  cxx: () => cpp(),
  h: () => cpp(),
  hpp: () => cpp(),
  rs: () => rust(),
  md: () => markdown(),
});

// One mode object per extension, so that every document of a kind shares it.
const builtModes = new Map();

/** The editor language mode for a file's path (by its extension); plain text gives []. */
export function languageModeFor(path) {
  const ext = fileExtension(path);
  const make = Object.hasOwn(MODE_BY_EXTENSION, ext) ? MODE_BY_EXTENSION[ext] : null;
  if (!make) return [];
  if (!builtModes.has(ext)) builtModes.set(ext, make());
  return builtModes.get(ext);
}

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
