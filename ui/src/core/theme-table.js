// The fifteen colour themes of the page and the editor, in gallery order, and the
// accent swatches. Pure data and lookups: the editor's theme objects are editor/themes.js.

const COLUMNS = [
  "id", "name", "group",
  "bg", "fg", "gutter", "gutterFg", "border", "line", "sel", "accent",
  "kw", "str", "num", "cmt", "fn", "type", "tag", "op",
  "swatches",
];

const ROWS = [
  ["light", "Lavender Light", "light", "#ffffff", "#222960", "#fafbff", "#9aa3c7", "#eef0fb", "#f5f6ff", "#dfd9ff", "#6757f5", "#7c4dff", "#d96b27", "#2d7dd2", "#8a93b8", "#3148a8", "#6c48c5", "#7c4dff", "#525c8a", ["#f1f2ff", "#6757f5", "#d96b27"]],
  ["github-light", "GitHub Light", "light", "#ffffff", "#1f2328", "#f6f8fa", "#6e7781", "#d8dee4", "#f6f8fa", "#b6e3ff", "#0969da", "#cf222e", "#0a3069", "#0550ae", "#6e7781", "#8250df", "#953800", "#116329", "#1f2328", ["#f6f8fa", "#0969da", "#cf222e"]],
  ["solarized-light", "Solarized Light", "light", "#fdf6e3", "#586e75", "#eee8d5", "#93a1a1", "#dfd8c3", "#eee8d5", "#e2dcc8", "#268bd2", "#859900", "#2aa198", "#d33682", "#93a1a1", "#268bd2", "#b58900", "#268bd2", "#586e75", ["#fdf6e3", "#268bd2", "#859900"]],
  ["ocean", "Nordic Ocean", "light", "#f9fcfd", "#123142", "#eef7fa", "#648294", "#d4e6ed", "#edf6f9", "#c8e6f0", "#0891b2", "#0e7490", "#0f766e", "#7c3aed", "#6b8a9c", "#0369a1", "#0284c7", "#0e7490", "#35586b", ["#dff0f5", "#0891b2", "#0f766e"]],
  ["dark", "Soft Dark", "dark", "#1d2033", "#e6ebff", "#191c2d", "#6f78a3", "#2b2f48", "#232740", "#3e3a6e", "#7f71ff", "#b59dff", "#ffb885", "#7cc4ff", "#6d769e", "#8ea8ff", "#d2b4ff", "#ff8fb1", "#9ba3c7", ["#171928", "#7f71ff", "#ffb885"]],
  ["github-dark", "GitHub Dark", "dark", "#0d1117", "#e6edf3", "#0d1117", "#6e7681", "#21262d", "#161b22", "#1f3a5f", "#2f81f7", "#ff7b72", "#a5d6ff", "#79c0ff", "#8b949e", "#d2a8ff", "#ffa657", "#7ee787", "#c9d1d9", ["#0d1117", "#2f81f7", "#ff7b72"]],
  ["jetbrains-darcula", "JetBrains Darcula", "dark", "#2b2b2b", "#a9b7c6", "#313335", "#606366", "#3c3f41", "#323232", "#214283", "#6897bb", "#cc7832", "#6a8759", "#6897bb", "#808080", "#ffc66d", "#a9b7c6", "#e8bf6a", "#a9b7c6", ["#2b2b2b", "#cc7832", "#6a8759"]],
  ["jetbrains-mono", "JetBrains New UI", "dark", "#1e1f22", "#bcbec4", "#1e1f22", "#4b5059", "#2b2d30", "#26282e", "#2e436e", "#3574f0", "#cf8e6d", "#6aab73", "#2aacb8", "#7a7e85", "#56a8f5", "#c77dbb", "#d5b778", "#bcbec4", ["#1e1f22", "#3574f0", "#cf8e6d"]],
  ["one-dark", "One Dark Pro", "dark", "#282c34", "#abb2bf", "#282c34", "#5c6370", "#353b45", "#2c313c", "#3e4451", "#61afef", "#c678dd", "#98c379", "#d19a66", "#5c6370", "#61afef", "#e5c07b", "#e06c75", "#56b6c2", ["#282c34", "#61afef", "#c678dd"]],
  ["dracula", "Dracula", "dark", "#282a36", "#f8f8f2", "#282a36", "#6272a4", "#3a3d4e", "#343746", "#44475a", "#bd93f9", "#ff79c6", "#f1fa8c", "#bd93f9", "#6272a4", "#50fa7b", "#8be9fd", "#ff79c6", "#ff79c6", ["#282a36", "#bd93f9", "#50fa7b"]],
  ["tokyo-night", "Tokyo Night", "dark", "#1a1b26", "#c0caf5", "#16161e", "#565f89", "#24283b", "#1f2335", "#2e3c64", "#7aa2f7", "#bb9af7", "#9ece6a", "#ff9e64", "#565f89", "#7aa2f7", "#2ac3de", "#f7768e", "#89ddff", ["#1a1b26", "#7aa2f7", "#bb9af7"]],
  ["catppuccin-mocha", "Catppuccin Mocha", "dark", "#1e1e2e", "#cdd6f4", "#181825", "#6c7086", "#313244", "#24273a", "#45475a", "#cba6f7", "#cba6f7", "#a6e3a1", "#fab387", "#6c7086", "#89b4fa", "#f9e2af", "#f38ba8", "#89dceb", ["#1e1e2e", "#cba6f7", "#a6e3a1"]],
  ["nord", "Nord", "dark", "#2e3440", "#d8dee9", "#2e3440", "#616e88", "#3b4252", "#3b4252", "#434c5e", "#88c0d0", "#81a1c1", "#a3be8c", "#b48ead", "#616e88", "#88c0d0", "#8fbcbb", "#81a1c1", "#eceff4", ["#2e3440", "#88c0d0", "#a3be8c"]],
  ["monokai", "Monokai Pro", "dark", "#272822", "#f8f8f2", "#272822", "#75715e", "#3e3d32", "#32332c", "#49483e", "#a6e22e", "#f92672", "#e6db74", "#ae81ff", "#75715e", "#a6e22e", "#66d9ef", "#f92672", "#f8f8f2", ["#272822", "#f92672", "#a6e22e"]],
  ["midnight", "Midnight OLED", "dark", "#090b10", "#f1f3ff", "#07080d", "#586082", "#1a1e2e", "#121622", "#2a2750", "#8b7cff", "#c4b5fd", "#6ee7b7", "#fbbf24", "#5c6486", "#7aa2ff", "#67e8f9", "#fb7185", "#94a3b8", ["#08090f", "#8b7cff", "#6ee7b7"]],];

/** The theme records, in gallery order: the columns above, plus `dark` for the dark group. */
export const THEMES = Object.freeze(
  ROWS.map((row) => {
    const record = Object.fromEntries(COLUMNS.map((column, i) => [column, row[i]]));
    record.dark = record.group === "dark";
    record.swatches = Object.freeze(record.swatches);
    return Object.freeze(record);
  }),
);

export const THEME_IDS = Object.freeze(THEMES.map((theme) => theme.id));

/** The theme record of `id`, or the light theme's for an unknown id. */
export function themeRecord(id) {
  return THEMES.find((theme) => theme.id === id) ?? THEMES[0];
}

/** The accent swatches in the order shown in Settings: colour and tooltip. */
export const ACCENT_SWATCHES = Object.freeze([
  ["#6757f5", "Lavender Violet"],
  ["#4f46e5", "Indigo"],
  ["#2563eb", "Ocean Blue"],
  ["#0f9d6e", "Emerald"],
  ["#e11d48", "Rose"],
  ["#d97706", "Amber"],
  ["#0891b2", "Cyan"],
  ["#0d9488", "Teal"],
].map(([color, label]) => Object.freeze({ color, label })));

/** Whether the operating system asks for a dark colour scheme (false when it cannot be asked). */
export function systemPrefersDark() {
  try {
    return Boolean(globalThis.matchMedia?.("(prefers-color-scheme: dark)").matches);
  } catch {
    return false;
  }
}

/**
 * The theme id a `theme` setting stands for: "system" follows the operating system's
 * scheme (dark or light), a known id gives itself, anything else gives "light".
 */
export function resolveTheme(setting, prefersDark = systemPrefersDark) {
  if (setting === "system") return prefersDark() ? "dark" : "light";
  return THEME_IDS.includes(setting) ? setting : "light";
}
