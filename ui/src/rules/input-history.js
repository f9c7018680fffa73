// Line history of an input field (the console's input bar and the terminal), newest
// first, browsed with ArrowUp and ArrowDown.

/** `history` with `line` put first, cut to `limit` entries. */
export function rememberLine(history, line, limit) {
  return [line, ...history].slice(0, limit);
}

/**
 * The step a key makes through `history` from `index` (-1 = not browsing): `{ index,
 * text }` to show, or null when the key is not a history key (ArrowUp with an empty
 * history is none either).
 */
export function browseHistory(key, history, index) {
  if (key === "ArrowUp") {
    if (history.length === 0) return null;
    const next = Math.min(index + 1, history.length - 1);
    return { index: next, text: history[next] };
  }
  if (key === "ArrowDown") {
    const next = Math.max(index - 1, -1);
    return { index: next, text: next === -1 ? "" : (history[next] ?? "") };
  }
  return null;
}
