// The page's own modal dialog: a confirmation or a one-line prompt over the window.

function part(id) {
  return document.getElementById(id);
}

// The optional third answer of a question ("alternate"), shown before OK only when asked for.
function alternateButton(ok, text) {
  let button = part("dialog-alternate");
  if (!button && text) {
    button = document.createElement("button");
    button.type = "button";
    button.id = "dialog-alternate";
    button.className = "btn btn-secondary";
    ok.before(button);
  }
  if (!button) return null;
  button.textContent = String(text ?? "");
  button.classList.toggle("hidden", !text);
  return text ? button : null;
}

// Settles the dialog that is open, if any: opening a new one dismisses it.
let dismissOpenDialog = null;

/**
 * Opens the dialog. Resolves once, when it closes: OK gives the trimmed input (with
 * `input`) or true; Cancel, the close button and the backdrop give null or false; with
 * input, Enter gives the trimmed value and Escape null. With `alternateText`, a second
 * button before OK gives "alternate".
 */
export function openDialog({ title = "", message = "", input = false, defaultValue = "", okText = "OK", alternateText = null } = {}) {
  dismissOpenDialog?.();
  const modal = part("dialog-modal");
  const field = part("dialog-input");
  const ok = part("dialog-ok");
  const cancel = part("dialog-cancel");
  const close = part("dialog-close");
  part("dialog-title").textContent = String(title ?? "");
  part("dialog-message").textContent = String(message ?? "");
  ok.textContent = String(okText ?? "OK");
  field.classList.toggle("hidden", !input);
  field.value = input ? String(defaultValue ?? "") : "";
  const alternate = alternateButton(ok, alternateText);
  modal.classList.remove("hidden");
  setTimeout(() => {
    if (!input) return;
    field.focus();
    field.select();
  }, 0);

  return new Promise((resolve) => {
    const dismissed = input ? null : false;
    const handlers = [];
    const on = (target, type, fn) => {
      target.addEventListener(type, fn);
      handlers.push(() => target.removeEventListener(type, fn));
    };
    const finish = (value) => {
      dismissOpenDialog = null;
      for (const detach of handlers.splice(0)) detach();
      modal.classList.add("hidden");
      resolve(value);
    };
    dismissOpenDialog = () => finish(dismissed);
    on(ok, "click", () => finish(input ? field.value.trim() : true));
    if (alternate) on(alternate, "click", () => finish("alternate"));
    on(cancel, "click", () => finish(dismissed));
    on(close, "click", () => finish(dismissed));
    on(modal, "click", (event) => {
      if (event.target === modal) finish(dismissed);
    });
    if (input) {
      on(field, "keydown", (event) => {
        if (event.key === "Enter") {
          event.preventDefault();
          finish(field.value.trim());
        } else if (event.key === "Escape") {
          event.preventDefault();
          finish(null);
        }
      });
    }
  });
}

/** Asks for confirmation; resolves true or false. */
export function confirmDialog(message, title = "Confirm") {
  return openDialog({ title, message, input: false, okText: "Confirm" });
}

/** Asks for one line of text; resolves with the trimmed text, or null when dismissed. */
export function promptDialog(message, defaultValue = "", title = "Input") {
  return openDialog({ title, message, input: true, defaultValue, okText: "OK" });
}

/**
 * Asks a question with two ways forward and a way out: resolves "confirm" (OK, with
 * `confirmText`), "alternate" (the second button, `alternateText`) or null (Cancel, the
 * close button or the backdrop).
 */
export async function chooseDialog(message, title, { confirmText = "Confirm", alternateText = "No" } = {}) {
  const answer = await openDialog({ title, message, input: false, okText: confirmText, alternateText });
  if (answer === true) return "confirm";
  return answer === "alternate" ? "alternate" : null;
}
