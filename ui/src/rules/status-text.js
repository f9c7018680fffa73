// The status bar's texts, as pure functions of their inputs.

/** Whole seconds from `since` to `nowMs` (never negative) as hh:mm:ss; hours go on past 99. */
export function formatElapsed(nowMs, since) {
  const total = Math.max(0, Math.floor((nowMs - since) / 1000));
  const two = (n) => String(n).padStart(2, "0");
  return `${two(Math.floor(total / 3600))}:${two(Math.floor(total / 60) % 60)}:${two(total % 60)}`;
}

/** The RAM text of a metrics reading, or null when the reading has no total. */
export function ramText(m) {
  if (!(Number(m?.ram_total_mb) > 0)) return null;
  const gb = (mb) => (Number(mb) / 1024).toFixed(1);
  return `RAM ${gb(m.ram_used_mb)}/${gb(m.ram_total_mb)} GB (${m.ram_percent}%)`;
}

/** The CPU text of a metrics reading. */
export function cpuText(m) {
  return `CPU ${Math.round(Number(m?.cpu_percent) || 0)}%`;
}

/**
 * "12w · 80c", and " · 5 sel" while a selection is made: the words of the trimmed text,
 * the document's length as the editor counts it (line breaks one each).
 */
export function documentStatsText(text, length, selectionLength = 0) {
  const trimmed = String(text ?? "").trim();
  const words = trimmed === "" ? 0 : trimmed.split(/\s+/).length;
  const base = `${words}w · ${length}c`;
  return selectionLength > 0 ? `${base} · ${selectionLength} sel` : base;
}

/** The runtime text of a language id: name and version when installed, else "(not installed)". */
export function runtimeText(languageId, languages) {
  const lang = (languages ?? []).find((l) => l?.id === languageId);
  if (!lang) return "Plain Text";
  if (!lang.installed) return `${lang.name} (not installed)`;
  return `${lang.name} v${lang.installed_version || lang.version}`;
}

