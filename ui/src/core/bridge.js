// The page's only road to the back-end: the desktop shell's page object. Commands by
// name with named arguments, the three pushed events, the native dialogs and the
// current window. Outside the desktop program the object is missing: commands reject,
// no event arrives, dialogs give nothing and the window buttons do nothing.

export const DESKTOP_UNAVAILABLE =
  "Desktop runtime is unavailable: run this page inside the Quenlow desktop app.";

/** The shell's page object, looked up at each use (the shell injects it before load). */
function shell() {
  const api = globalThis.__MIRELO__;
  return api && typeof api === "object" ? api : null;
}

/**
 * Invokes the back-end command `name` with the named arguments `args`; resolves with its
 * JSON result, rejects with the back-end's error text (a string).
 */
export function invokeCommand(name, args = {}) {
  const api = shell();
  if (!api || typeof api.invoke !== "function") {
    return Promise.reject(new Error(DESKTOP_UNAVAILABLE));
  }
  try {
    return Promise.resolve(api.invoke(name, args ?? {}));
  } catch (err) {
    return Promise.reject(err);
  }
}

/** Whether the shell's event facility is there. */
export function hasEvents() {
  return typeof shell()?.event?.listen === "function";
}

/**
 * Subscribes `handler` to the event `name`; the handler receives `{ event, payload }`.
 * Resolves once the subscription is in place (immediately when there are no events).
 */
export async function listenEvent(name, handler) {
  const listen = shell()?.event?.listen;
  if (typeof listen !== "function") return () => {};
  return listen.call(shell().event, name, handler);
}

/**
 * Native open dialog, opening in the folder `defaultPath` when given (the shell's
 * own choice, the home folder, otherwise). Resolves with the chosen path, or null when
 * cancelled or when the dialog facility is missing.
 */
export async function openNativeDialog({ directory = false, title = "", defaultPath = "" } = {}) {
  const open = shell()?.dialog?.open;
  if (typeof open !== "function") return null;
  const options = { directory: Boolean(directory), multiple: false, title };
  if (defaultPath) options.defaultPath = defaultPath;
  const chosen = await open.call(shell().dialog, options);
  return typeof chosen === "string" && chosen !== "" ? chosen : null;
}

/** Native save dialog. Resolves with the chosen path or null. */
export async function saveNativeDialog({ defaultPath = "", title = "" } = {}) {
  const save = shell()?.dialog?.save;
  if (typeof save !== "function") return null;
  const chosen = await save.call(shell().dialog, { defaultPath, title });
  return typeof chosen === "string" && chosen !== "" ? chosen : null;
}

/**
 * The current window (`minimize`, `toggleMaximize`, `close`, `isMaximized`), or null
 * when the page runs outside the desktop program.
 */
export function currentWindow() {
  const win = shell()?.window;
  return win && typeof win === "object" ? win : null;
}
