// Measures, in the page as it is shown, the contrast of every visible text against the
// background it is drawn on, and of every language logo: its badge against the ground
// (by the badge's colour or by its edge) and its mark against the badge. Run as the body
// of an async function with args = [body minimum, large-text minimum, icon minimum];
// returns { checked, toasts, icons, unmeasured, failures: [{ where, text, ratio, need, fg, bg }] }.
//
// The background of a text is found by laying the backgrounds of the element and its
// ancestors over each other, from the window's white canvas up; a gradient counts with
// every colour stop, and the worst of them decides. Disabled controls, the editor's
// syntax colours and its gutter are left out (they are not body text of the page).
const [bodyMinimum, largeMinimum, iconMinimum] = args;

function parse(text) {
  let m = /^rgba?\(([^)]+)\)$/.exec(text);
  if (m) {
    const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  }
  m = /^color\(srgb ([^)]+)\)$/.exec(text);
  if (m) {
    const p = m[1].split(/[\s/]+/).filter(Boolean).map(Number);
    return [p[0] * 255, p[1] * 255, p[2] * 255, p.length > 3 ? p[3] : 1];
  }
  return null;
}

function over(top, base) {
  const a = top[3] + base[3] * (1 - top[3]);
  if (a === 0) return [0, 0, 0, 0];
  const mix = (i) => (top[i] * top[3] + base[i] * base[3] * (1 - top[3])) / a;
  return [mix(0), mix(1), mix(2), a];
}

function luminance([r, g, b]) {
  const lin = (v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

function ratio(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const hex = (c) => "#" + c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, "0")).join("");

// The colours a box's own background can show: its gradient stops over its colour.
function layers(style) {
  const image = style.backgroundImage;
  const colour = parse(style.backgroundColor);
  // Small tiles (a drawn arrow, say) are marks, not the ground the text lies on.
  const tiles = style.backgroundSize.split(",").some((size) => /\d+px/.test(size));
  if (image && image !== "none" && !tiles) {
    if (/url\(/.test(image)) return null;
    const stops = [...image.matchAll(/rgba?\([^)]+\)|color\(srgb [^)]+\)/g)].map((m) => parse(m[0]));
    if (stops.some((s) => s === null)) return null;
    return { colour, stops };
  }
  return { colour, stops: [] };
}

function backgroundsOf(el) {
  const chain = [];
  for (let node = el; node && node.nodeType === 1; node = node.parentElement) chain.unshift(node);
  let candidates = [[255, 255, 255, 1]];
  for (const node of chain) {
    const style = getComputedStyle(node);
    const own = layers(style);
    if (own === null) return null;
    if (own.colour === null) return null;
    candidates = candidates.map((c) => over(own.colour, c));
    if (own.stops.length > 0) candidates = candidates.flatMap((c) => own.stops.map((s) => over(s, c)));
    if (candidates.length > 64) candidates = candidates.slice(0, 64);
  }
  return candidates;
}

function opacityOf(el) {
  let value = 1;
  for (let node = el; node && node.nodeType === 1; node = node.parentElement) value *= Number(getComputedStyle(node).opacity);
  return value;
}

function shownText(el) {
  if (el instanceof HTMLSelectElement) return el.selectedOptions[0]?.textContent.trim() ?? "";
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) {
    return ["checkbox", "radio", "range", "color", "hidden", "file"].includes(el.type) ? "" : el.value.trim();
  }
  return [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join("").trim();
}

const failures = [];
let checked = 0;
let toasts = 0;
let unmeasured = 0;
for (const el of document.body.querySelectorAll("*")) {
  if (el.closest("option, script, style, svg, .cm-gutters") || el.closest(":disabled")) continue;
  if (el.closest(".cm-content") && !el.classList.contains("cm-line")) continue;
  const text = shownText(el);
  if (!text) continue;
  const box = el.getBoundingClientRect();
  const style = getComputedStyle(el);
  if (box.width === 0 || box.height === 0 || style.visibility !== "visible") continue;
  const fg = parse(style.color);
  const backgrounds = backgroundsOf(el);
  if (fg === null || backgrounds === null) {
    unmeasured += 1;
    continue;
  }
  checked += 1;
  if (el.classList.contains("toast")) toasts += 1;
  const size = parseFloat(style.fontSize);
  const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
  const need = large ? largeMinimum : bodyMinimum;
  const opacity = opacityOf(el);
  let worst = null;
  for (const bg of backgrounds) {
    const seen = over([fg[0], fg[1], fg[2], fg[3] * opacity], bg);
    const r = ratio(seen, bg);
    if (worst === null || r < worst.ratio) worst = { ratio: r, fg: hex(seen), bg: hex(bg) };
  }
  if (worst.ratio < need) {
    failures.push({ where: where(el), text: text.slice(0, 40), ratio: Math.round(worst.ratio * 100) / 100, need, fg: worst.fg, bg: worst.bg });
  }
}
// Language logos: a badge stands out from its ground by its fill or by its edge.
let icons = 0;
for (const logo of document.body.querySelectorAll("svg.lang-logo")) {
  const box = logo.getBoundingClientRect();
  if (box.width === 0 || box.height === 0 || getComputedStyle(logo).visibility !== "visible") continue;
  if (logo.closest(":disabled")) continue;
  const badge = logo.querySelector("rect");
  const mark = logo.querySelector("text");
  const grounds = backgroundsOf(logo.parentElement);
  const badgeStyle = getComputedStyle(badge);
  const fill = parse(badgeStyle.fill);
  const edge = badgeStyle.stroke === "none" || parseFloat(badgeStyle.strokeWidth) < 1 ? null : parse(badgeStyle.stroke);
  const ink = parse(getComputedStyle(mark).fill);
  if (grounds === null || fill === null || ink === null) {
    unmeasured += 1;
    continue;
  }
  icons += 1;
  const opacity = opacityOf(logo);
  let worst = null;
  for (const bg of grounds) {
    const seenFill = over([fill[0], fill[1], fill[2], fill[3] * opacity], bg);
    let r = ratio(seenFill, bg);
    let fg = hex(seenFill);
    if (edge) {
      const seenEdge = over([edge[0], edge[1], edge[2], edge[3] * opacity], bg);
      if (ratio(seenEdge, bg) > r) [r, fg] = [ratio(seenEdge, bg), hex(seenEdge)];
    }
    if (worst === null || r < worst.ratio) worst = { ratio: r, fg, bg: hex(bg) };
  }
  const name = `${logo.parentElement ? where(logo.parentElement) : ""} > logo`;
  if (worst.ratio < iconMinimum) {
    failures.push({ where: name, text: `${mark.textContent} badge`, ratio: Math.round(worst.ratio * 100) / 100, need: iconMinimum, fg: worst.fg, bg: worst.bg });
  }
  const markRatio = ratio(ink, fill);
  if (markRatio < iconMinimum) {
    failures.push({ where: name, text: `${mark.textContent} mark`, ratio: Math.round(markRatio * 100) / 100, need: iconMinimum, fg: hex(ink), bg: hex(fill) });
  }
}
return { checked, toasts, icons, unmeasured, failures };
