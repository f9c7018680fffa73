// Texts that may be cut with an ellipsis when their room is narrow: while one is cut,
// its whole text is its tooltip; while it shows in full it has no tooltip of its own.
// A drop-down list shows its chosen choice, an empty text field its placeholder.

const measure = typeof document === "undefined" ? null : document.createElement("canvas").getContext("2d");

function shownText(el) {
  if (el instanceof HTMLSelectElement) return el.selectedOptions[0]?.textContent ?? "";
  if (el instanceof HTMLInputElement) return el.value === "" ? el.placeholder : "";
  return el.textContent;
}

/** The font of a field's placeholder: its own font, or the family its --placeholder-font names. */
function placeholderFont(style) {
  const family = style.getPropertyValue("--placeholder-font").trim();
  return family ? `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${family}` : style.font;
}

/** Whether `el` shows less than its whole text. */
export function isCut(el) {
  if (!(el instanceof HTMLSelectElement) && !(el instanceof HTMLInputElement)) return el.scrollWidth > el.clientWidth;
  if (!measure || el.clientWidth === 0 || (el instanceof HTMLInputElement && el.value !== "")) return false;
  const style = getComputedStyle(el);
  measure.font = el instanceof HTMLInputElement ? placeholderFont(style) : style.font;
  const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  return measure.measureText(shownText(el)).width > room + 0.5;
}

/** Brings the tooltip of `el` up to date now (after a change that fires no event). */
export function updateCutText(el) {
  if (!el || el.clientWidth === 0) return;
  if (isCut(el)) {
    el.title = shownText(el).trim();
    el.dataset.cutTip = "1";
  } else if (el.dataset.cutTip) {
    el.removeAttribute("title");
    delete el.dataset.cutTip;
  }
}

/** Keeps the tooltip of each element up to date as its size, text or choice changes. */
export function watchCutText(...elements) {
  const shown = elements.filter(Boolean);
  if (shown.length === 0) return;
  const resized = typeof ResizeObserver === "function" ? new ResizeObserver((entries) => entries.forEach((e) => updateCutText(e.target))) : null;
  const changed = new MutationObserver((records) => records.forEach((r) => {
    const el = shown.find((candidate) => candidate.contains(r.target));
    if (el) updateCutText(el);
  }));
  for (const el of shown) {
    resized?.observe(el);
    changed.observe(el, { childList: true, characterData: true, subtree: true, attributeFilter: ["placeholder"] });
    el.addEventListener("change", () => updateCutText(el));
    if (el instanceof HTMLInputElement) el.addEventListener("input", () => updateCutText(el));
    updateCutText(el);
  }
}

/** Brings the tooltips of the elements of `container` matching `selector` up to date. */
export function updateCutTextsIn(container, selector) {
  for (const el of container?.querySelectorAll(selector) ?? []) updateCutText(el);
}

/**
 * Keeps the tooltips of the elements of `container` matching `selector` up to date as
 * the container's size changes; a view that refills it calls updateCutTextsIn after.
 */
export function watchCutTextsIn(container, selector) {
  if (!container) return;
  if (typeof ResizeObserver === "function") new ResizeObserver(() => updateCutTextsIn(container, selector)).observe(container);
  updateCutTextsIn(container, selector);
}
