// The named layouts of the workspace: the presets in cycling order with the three
// positions each sets, and the rules of the Settings preset and position selectors.

/** The named presets in cycling order, with the three positions each sets. */
export const LAYOUT_PRESETS = Object.freeze([
  Object.freeze({ id: "classic", explorerPos: "left", consolePos: "bottom", configPos: "right" }),
  Object.freeze({ id: "explorer-right", explorerPos: "right", consolePos: "bottom", configPos: "left" }),
  Object.freeze({ id: "terminal-right", explorerPos: "left", consolePos: "right", configPos: "bottom" }),
  Object.freeze({ id: "swapped", explorerPos: "right", consolePos: "right", configPos: "bottom" }),
]);

export const POSITION_KEYS = Object.freeze(["explorerPos", "consolePos", "configPos"]);

/** The id of the first preset whose three positions are those of `settings`, else "custom". */
export function presetFor(settings) {
  const match = LAYOUT_PRESETS.find((preset) => POSITION_KEYS.every((key) => preset[key] === settings[key]));
  return match ? match.id : "custom";
}

/** The preset after `id` in cycling order; after the last, "custom" or an unknown id: the first. */
export function nextPreset(id) {
  const at = LAYOUT_PRESETS.findIndex((preset) => preset.id === id);
  return LAYOUT_PRESETS[at < 0 ? 0 : (at + 1) % LAYOUT_PRESETS.length];
}

/**
 * The Settings preset selector: sets the preset and, for a named one, its positions
 * ("custom" moves nothing). Mutates `settings`; the caller saves and applies.
 */
export function choosePreset(settings, id) {
  settings.layoutPreset = id;
  const preset = LAYOUT_PRESETS.find((p) => p.id === id);
  if (preset) for (const key of POSITION_KEYS) settings[key] = preset[key];
}

/** A Settings position selector: sets the position, then the preset that matches (or custom). */
export function choosePosition(settings, key, position) {
  settings[key] = position;
  settings.layoutPreset = presetFor(settings);
}
