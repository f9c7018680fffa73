// What a file's extension decides for the editor: its language mode. (The run language
// a document starts with is extension-languages.js.)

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

// Closing tags is the tag-closer add-on's job, so the HTML mode closes none of its own.
const markup = () => html({ autoCloseTags: false });

const MODE_BY_EXTENSION = Object.freeze({
  lua: () => StreamLanguage.define(lua),
  html: markup,
  htm: markup,
  svg: markup,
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

export { languageIdForExtension } from "./extension-languages.js";
