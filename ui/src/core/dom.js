// Building the views' content from data: elements made with text content only, so
// nothing that comes from the back-end is ever read as markup.

/**
 * A new element: `el("button", { cls: "btn", text: "Install", title, disabled, data: {...} }, ...children)`.
 * Children are nodes or texts (texts become text nodes); null and false are skipped.
 */
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  const { cls, text, title, data, attrs, disabled, html, ...rest } = props ?? {};
  if (cls) node.className = cls;
  if (text !== undefined && text !== null) node.textContent = String(text);
  if (title) node.title = String(title);
  if (disabled) node.disabled = true;
  // `html` is for the page's own static markup (icons and logos), never for data.
  if (html) node.insertAdjacentHTML("afterbegin", html);
  for (const [key, value] of Object.entries(data ?? {})) node.dataset[key] = String(value);
  for (const [key, value] of Object.entries(attrs ?? {})) node.setAttribute(key, String(value));
  Object.assign(node, rest);
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

/** A button of the page's style; `onClick` runs without the click reaching its parents. */
export function button(text, cls, onClick, props = {}) {
  const node = el("button", { type: "button", cls: `btn ${cls}`, text, ...props });
  node.addEventListener("click", (event) => {
    event.stopPropagation();
    onClick(event);
  });
  return node;
}

/** A badge of one of the page's kinds (`badge-success`, ...). */
export function badge(cls, text) {
  return el("span", { cls: `badge ${cls}`, text });
}
