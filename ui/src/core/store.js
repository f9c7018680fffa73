// The page's store: the one state record (state.js) with listeners by key. A change
// names the keys it touched; every listener of any of them runs once, in the order the
// listeners subscribed, after all the keys are set. A change never compares values:
// setting a key to what it holds still tells its listeners, as a redraw request.
//
// Besides the record's own keys, a few names announce what happened rather than what
// changed (the record keeps no value for them):
//   "cursor"       the editor's selection or text moved, or it shows another document
//   "tabChosen"    a tab was opened, chosen or closed by the user

import { AppState } from "./state.js";

const listeners = [];
let subscribed = 0;

/**
 * Calls `listener(keys)` after every change of any of `keys` (a name or a list of
 * names); `keys` is the set of the keys the change touched. Returns a function that
 * removes the listener.
 */
export function subscribe(keys, listener) {
  const entry = { keys: new Set([keys].flat()), listener, order: subscribed };
  subscribed += 1;
  listeners.push(entry);
  return () => {
    const at = listeners.indexOf(entry);
    if (at >= 0) listeners.splice(at, 1);
  };
}

/** Tells the listeners of `keys` that they changed (in place, or an announcement). */
export function notify(...keys) {
  const touched = new Set(keys.flat());
  for (const entry of [...listeners]) {
    if (!listeners.includes(entry)) continue;
    if ([...entry.keys].some((key) => touched.has(key))) entry.listener(touched);
  }
}

/** A mark of the listeners subscribed so far, for `catchUp`. */
export function listenerMark() {
  return subscribed;
}

/**
 * Calls each listener subscribed since `mark` once, with the keys it follows, as if
 * they had all changed: a view loaded late draws what the state holds by then.
 */
export function catchUp(mark) {
  for (const entry of listeners.filter((candidate) => candidate.order >= mark)) {
    if (listeners.includes(entry)) entry.listener(new Set(entry.keys));
  }
}

/** Sets every member of `changes` in the state record, then tells their listeners once. */
export function setState(changes) {
  Object.assign(AppState, changes);
  notify(Object.keys(changes));
}
