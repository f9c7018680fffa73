// Finds, in the page as it is shown, every text that shows less than its whole: a text
// that runs past the box that clips it (an ellipsis, or lines cut off below), the chosen
// choice of a drop-down list wider than its room, a placeholder wider than its field.
// Run as the body of an async function; returns
// { scanned, cut: [{ where, text, tip, content }] }, where `tip` is the tooltip the text
// shows (its own or an ancestor's title) and `content` tells a name of the user's or the
// system's (a file, a folder, a path, a version found on the PATH) from a text of the
// page's own.
const CONTENT = ".tree-label, .tab-name, #explorer-root-label, .recent-item, .cm-editor, .output-view, " +
  "#output-console, #terminal-output, .console-line, #settings-storage-path, #tb-active-label, #term-cwd-label, " +
  ".ver-select";

const measure = document.createElement("canvas").getContext("2d");

function shown(el) {
  const box = el.getBoundingClientRect();
  if (box.width === 0 || box.height === 0) return false;
  const style = getComputedStyle(el);
  return style.visibility === "visible" && Number(style.opacity) > 0;
}

function tipOf(el) {
  return (el.title || el.closest("[title]")?.title || "").trim();
}

// The box that clips `el`'s content: the nearest of it and its ancestors whose overflow
// is not visible, with the room that box gives its content.
function clipBox(el) {
  for (let node = el; node && node.nodeType === 1; node = node.parentElement) {
    const style = getComputedStyle(node);
    if (style.overflowX !== "visible" || style.overflowY !== "visible") {
      const r = node.getBoundingClientRect();
      const left = r.left + node.clientLeft;
      const top = r.top + node.clientTop;
      const scrolls = (v) => v === "auto" || v === "scroll";
      return {
        node,
        left, top,
        right: scrolls(style.overflowX) ? Infinity : left + node.clientWidth,
        bottom: scrolls(style.overflowY) ? Infinity : top + node.clientHeight,
      };
    }
  }
  return null;
}

function textRect(el) {
  const range = document.createRange();
  let rect = null;
  for (const n of el.childNodes) {
    if (n.nodeType !== 3 || !n.textContent.trim()) continue;
    range.selectNodeContents(n);
    const r = range.getBoundingClientRect();
    rect = rect ? { left: Math.min(rect.left, r.left), top: Math.min(rect.top, r.top),
                    right: Math.max(rect.right, r.right), bottom: Math.max(rect.bottom, r.bottom) } : r;
  }
  return rect;
}

// A field's placeholder is drawn in the family its --placeholder-font names, if any.
function textWidth(el, text, placeholder = false) {
  const style = getComputedStyle(el);
  const family = placeholder ? style.getPropertyValue("--placeholder-font").trim() : "";
  measure.font = family ? `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${family}` : style.font;
  return measure.measureText(text).width;
}

function room(el) {
  const style = getComputedStyle(el);
  return el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
}

const cut = [];
let scanned = 0;
for (const el of document.body.querySelectorAll("*")) {
  if (el.closest("script, style, svg, option, .hidden, [hidden]") || !shown(el)) continue;
  let text = "";
  let over = false;
  if (el instanceof HTMLSelectElement) {
    text = el.selectedOptions[0]?.textContent.trim() ?? "";
    over = text !== "" && textWidth(el, text) > room(el) + 0.5;
  } else if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) {
    if (el.value !== "" || !el.placeholder) continue;
    text = el.placeholder.trim();
    over = el instanceof HTMLInputElement && textWidth(el, text, true) > room(el) + 0.5;
  } else {
    text = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join("").trim();
    if (!text) continue;
    const rect = textRect(el);
    const clip = clipBox(el);
    over = Boolean(rect && clip) && (rect.right > clip.right + 0.5 || rect.bottom > clip.bottom + 1 ||
                                     rect.left < clip.left - 1);
    // A box that cuts its own text with an ellipsis may report the drawn, shortened text.
    if (clip?.node === el && getComputedStyle(el).overflowX === "hidden" && el.scrollWidth > el.clientWidth) over = true;
  }
  if (!text) continue;
  scanned += 1;
  if (over) cut.push({ where: where(el), text: text.slice(0, 80), tip: tipOf(el), content: Boolean(el.closest(CONTENT)) });
}
return { scanned, cut };
