// What a file's extension decides for the editor: its language mode. (The run language
// a document starts with is extension-languages.js.)
//
// Each grammar is a chunk of the bundle of its own, fetched the first time a document
// of its kind opens: together they are nearly half the page's script, and none of them
// is needed to show the page. Until its mode has loaded, a document is plain text.

import { StreamLanguage } from "@codemirror/language";
import { fileExtension } from "../core/helpers.js";

// Closing tags is the tag-closer add-on's job, so the HTML mode closes none of its own.
const markup = async () => (await import("@codemirror/lang-html")).html({ autoCloseTags: false });
const script = (options) => async () => (await import("@codemirror/lang-javascript")).javascript(options);
const clike = async () => (await import("@codemirror/lang-cpp")).cpp();
const python = async () => (await import("@codemirror/lang-python")).python();

const MODE_BY_EXTENSION = Object.freeze({
  lua: async () => StreamLanguage.define((await import("@codemirror/legacy-modes/mode/lua")).lua),
  html: markup,
  htm: markup,
  svg: markup,
  css: async () => (await import("@codemirror/lang-css")).css(),
  js: script(),
  mjs: script(),
  cjs: script(),
  velo: script(),
  jsx: script({ jsx: true }),
  ts: script({ typescript: true }),
  mts: script({ typescript: true }),
  cts: script({ typescript: true }),
  tsx: script({ typescript: true, jsx: true }),
  py: python,
  pyw: python,
  json: async () => (await import("@codemirror/lang-json")).json(),
  c: clike,
  cc: clike,
  cpp: clike,
  cxx: clike,
  h: clike,
  hpp: clike,
  rs: async () => (await import("@codemirror/lang-rust")).rust(),
  md: async () => (await import("@codemirror/lang-markdown")).markdown(),
});

// One mode object per extension, so that every document of a kind shares it.
const builtModes = new Map();
const loadingModes = new Map();

function modeMaker(path) {
  const ext = fileExtension(path);
  return [ext, Object.hasOwn(MODE_BY_EXTENSION, ext) ? MODE_BY_EXTENSION[ext] : null];
}

/**
 * The editor language mode for a file's path (by its extension) as far as it has
 * loaded: plain text ([]) for a file with no mode and for one whose mode is still
 * loading (see `loadLanguageMode`).
 */
export function languageModeFor(path) {
  const [ext] = modeMaker(path);
  return builtModes.get(ext) ?? [];
}

/** Whether `languageModeFor(path)` is already the file's final mode. */
export function languageModeReady(path) {
  const [ext, make] = modeMaker(path);
  return !make || builtModes.has(ext);
}

/**
 * Loads the mode of a file's path (once per extension) and resolves with it; a mode
 * that fails to load leaves the file plain text ([]) and is tried again next time.
 */
export function loadLanguageMode(path) {
  const [ext, make] = modeMaker(path);
  if (!make) return Promise.resolve([]);
  if (builtModes.has(ext)) return Promise.resolve(builtModes.get(ext));
  if (!loadingModes.has(ext)) {
    const loading = make()
      .then((mode) => {
        builtModes.set(ext, mode);
        return mode;
      })
      .catch((err) => {
        console.error(`The ${ext} editor mode did not load:`, err);
        return [];
      })
      .finally(() => loadingModes.delete(ext));
    loadingModes.set(ext, loading);
  }
  return loadingModes.get(ext);
}

export { languageIdForExtension } from "./extension-languages.js";
