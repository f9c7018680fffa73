// Shared by the scripts that measure the page (theme_contrast.js, cut_texts.js), which
// the window checks run with this file before them: a short name of where an element
// is, by its nearest id and the tags and first classes below it.
function where(el) {
  const parts = [];
  for (let node = el; node && node.nodeType === 1 && parts.length < 4; node = node.parentElement) {
    parts.unshift(node.id ? "#" + node.id : node.tagName.toLowerCase() + (node.classList[0] ? "." + node.classList[0] : ""));
    if (node.id) break;
  }
  return parts.join(" > ");
}
