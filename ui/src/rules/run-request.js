// What a run sends and what the project's settings file receives, from the Run
// Configuration panel and the runner settings. Pure functions of their inputs.

import { baseName } from "./helpers.js";

const DEFAULT_TIMEOUT_SECS = 30;

/** The `envVars` setting as a map: NAME=value lines; blank lines and "#" lines skipped. */
export function parseEnvVars(text) {
  const env = {};
  for (const raw of String(text ?? "").split(/\r?\n/)) {
    const line = raw.trim();
    if (line === "" || line.startsWith("#")) continue;
    const eq = line.indexOf("=");
    if (eq <= 0) continue;
    env[line.slice(0, eq).trim()] = line.slice(eq + 1);
  }
  return env;
}

/** The panel's arguments, then the default ones, split at runs of white space (no quoting). */
export function splitArgs(panelArgs, defaultArgs) {
  const joined = [panelArgs, defaultArgs]
    .map((part) => String(part ?? "").trim())
    .filter((part) => part !== "")
    .join(" ");
  return joined === "" ? [] : joined.split(/\s+/);
}

/** The `timeoutSecs` setting as seconds; 0 or no number gives the default. */
export function timeoutSecsOf(value) {
  const secs = Number(value);
  return Number.isFinite(secs) && secs !== 0 ? secs : DEFAULT_TIMEOUT_SECS;
}

/** The run request, fields in the order the back-end reads them. */
export function buildRunRequest({ language, target, document, projectRoot, workingDir, panelArgs, settings }) {
  const cwd = String(workingDir ?? "").trim();
  return {
    language_id: language || "lua",
    target: target || "file",
    file_path: document ? document.path : null,
    project_root: projectRoot ?? null,
    working_dir: cwd === "" ? null : cwd,
    args: splitArgs(panelArgs, settings.defaultArgs),
    env: parseEnvVars(settings.envVars),
    timeout_secs: timeoutSecsOf(settings.timeoutSecs),
  };
}

/**
 * `path` relative to `folder` with "/" separators and no leading separator, when it lies
 * in the folder (letter case counts: "/home/u/Site" and "/home/u/site" are two folders);
 * else null. A sibling whose name merely starts with the folder's ("/site2/a.html" for
 * "/site") is not inside it.
 */
export function projectRelativePath(folder, path) {
  const root = String(folder ?? "");
  const full = String(path ?? "");
  if (root === "" || !full.startsWith(root)) return null;
  const rest = full.slice(root.length);
  if (!/[/\\]$/.test(root) && rest !== "" && !/^[/\\]/.test(rest)) return null;
  return rest.replace(/^[/\\]+/, "").replace(/\\/g, "/");
}

/** The project's settings as the panel gives them. */
export function buildProjectConfig({ projectRoot, language, target, entry, panelArgs }) {
  const args = String(panelArgs ?? "").trim();
  return {
    schema_version: 1,
    name: baseName(projectRoot),
    language: language || "lua",
    runtime: null,
    run: {
      target: target || "project",
      entry: entry ?? null,
      working_directory: ".",
      arguments: args === "" ? [] : args.split(/\s+/),
    },
  };
}
