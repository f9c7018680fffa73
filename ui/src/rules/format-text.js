// The formatter's rule, a plain function of the text, its path and the indent settings.

/**
 * The formatted text: JSON (by the path) re-written with the indent, anything else with
 * LF line ends, no blanks at line ends and one final line feed. Throws the JSON parser's
 * error for invalid JSON.
 */
export function formatText(text, path, tabSize, insertSpaces) {
  const size = Number(tabSize);
  const indent = insertSpaces ? " ".repeat(Math.max(2, Number.isFinite(size) && size !== 0 ? size : 4)) : "\t";
  const source = String(text ?? "");
  if (String(path ?? "").toLowerCase().endsWith(".json")) {
    return `${JSON.stringify(JSON.parse(source), null, indent)}\n`;
  }
  const cleaned = source.replace(/\r\n/g, "\n").replace(/[ \t]+$/gm, "");
  return cleaned.endsWith("\n") ? cleaned : `${cleaned}\n`;
}
