// The page interface: injected into the app's own top-level page before its script
// runs. It defines `window.__MIRELO__` and carries the per-launch token that the native
// side checks on every message, so that no other page or frame can reach a command.
#include <string>
#include <string_view>

#include "shell_internal.hpp"

namespace mirelo::desktop::shell {
namespace {

// Both directions depend on names that must match the native side. Outgoing calls carry a `kind`
// that handle_message switches on, and the reply is the text made by envelope(), where an own
// `err` key rejects and `ok` resolves. Incoming events enter through `__dispatchAll`, which
// drain() calls by name. In a frame, on another origin or without the message handler the script
// returns early and `window.__MIRELO__` stays undefined, which is why drain() tests for it first.
// A listener is stored only after the shell has answered its `listen` call, so events dispatched
// before that do not reach it. Dispatch walks a copy of the listeners, so a handler may
// unsubscribe itself or add others meanwhile.
constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.top !== window || location.protocol !== 'mirelo:' || location.host !== 'app') return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.mirelo;
  if (!handler) return;
  const TOKEN = '@TOKEN@';
  const post = handler.postMessage.bind(handler);
  const hasOwn = Object.prototype.hasOwnProperty;

  // One message to the shell; resolves with its value, rejects with its failure text.
  const call = (message) => {
    message.token = TOKEN;
    let text;
    try {
      text = JSON.stringify(message);
    } catch (e) {
      return Promise.reject(String((e && e.message) || e));
    }
    return post(text).then((reply) => {
      const r = JSON.parse(reply);
      if (hasOwn.call(r, 'err')) throw r.err;
      return r.ok;
    });
  };

  const listeners = new Map();
  let nextListener = 1;
  const listen = (event, handler) => {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    const name = String(event);
    return call({ kind: 'listen', event: name }).then(() => {
      const id = nextListener++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      return () => {
        const set = listeners.get(name);
        if (set) set.delete(id);
      };
    });
  };
  const dispatch = (token, event, payload) => {
    if (token !== TOKEN) return 0;
    const set = listeners.get(event);
    if (!set) return 0;
    for (const handler of Array.from(set.values())) {
      try {
        handler({ event, payload });
      } catch (e) {
        console.error(e);
      }
    }
    return set.size;
  };

  // Events queued together arrive as one JSON text of [event, payload] pairs.
  const dispatchAll = (token, text) => {
    if (token !== TOKEN) return 0;
    let list;
    try {
      list = JSON.parse(text);
    } catch (e) {
      console.error(e);
      return 0;
    }
    for (const [event, payload] of list) dispatch(token, event, payload);
    return list.length;
  };

  const win = (op, args) => call({ kind: 'window', op, args: args || {} });

  // While a close guard is set, the window's close requests (the window manager's
  // close button, Alt+F4) come here instead of closing the window; the guard decides,
  // and closes with window.close() when it will.
  let closeGuard = null;
  const setCloseGuard = (guard) => {
    if (guard !== null && typeof guard !== 'function') {
      return Promise.reject('setCloseGuard needs a function or null');
    }
    closeGuard = guard;
    return win('guard_close', { on: guard !== null }).then(() => undefined);
  };
  const closeRequested = (token) => {
    if (token !== TOKEN) return;
    if (!closeGuard) {
      win('close').catch(() => {});
      return;
    }
    try {
      closeGuard();
    } catch (e) {
      console.error(e);
    }
  };

  // Pressing the primary button on an element that itself carries the drag-region
  // marker, then moving, moves the window; clicks and double-clicks stay the page's.
  let armed = false;
  document.addEventListener('mousedown', (e) => {
    armed = e.button === 0 && e.detail === 1 && e.target instanceof Element &&
      e.target.hasAttribute('data-drag-region');
  }, true);
  document.addEventListener('mousemove', (e) => {
    if (!armed) return;
    armed = false;
    if (e.buttons & 1) win('start_dragging').catch(() => {});
  }, true);
  document.addEventListener('mouseup', () => { armed = false; }, true);

  const api = Object.freeze({
    invoke: (command, args) =>
      call({ kind: 'invoke', command: String(command), args: args === undefined ? {} : args }),
    event: Object.freeze({ listen }),
    dialog: Object.freeze({
      open: (options) => call({ kind: 'dialog', op: 'open', options: options || {} }),
      save: (options) => call({ kind: 'dialog', op: 'save', options: options || {} }),
    }),
    window: Object.freeze({
      minimize: () => win('minimize').then(() => undefined),
      toggleMaximize: () => win('toggle_maximize').then(() => undefined),
      close: () => win('close').then(() => undefined),
      isMaximized: () => win('is_maximized'),
      startDragging: () => win('start_dragging').then(() => undefined),
      setCloseGuard,
      setSize: (width, height) => win('set_size', { width, height }),
      setPosition: (x, y) => win('set_position', { x, y }),
      setTitle: (title) => win('set_title', { title }),
    }),
    __dispatchAll: dispatchAll,
    __closeRequested: closeRequested,
  });
  Object.defineProperty(window, '__MIRELO__', { value: api, enumerable: false });
  document.addEventListener('DOMContentLoaded', () => { call({ kind: 'loaded' }).catch(() => {}); },
    { once: true });
})();
)JS";

} // namespace

// Returns the script with this launch's token filled in. The token lands inside a single-quoted
// JavaScript literal, here and again in the script drain() builds, so it must contain no quote,
// backslash or line break. It must also be the same `w.token` that on_script_message compares
// with, or every call from the page is refused.
std::string page_interface_script(std::string_view token) {
    std::string script(kScript);
    const std::string_view placeholder = "@TOKEN@";
    // Replaces the first occurrence only, so the script must hold the placeholder exactly once.
    // Were it missing, find() would return npos and replace() would throw std::out_of_range.
    script.replace(script.find(placeholder), placeholder.size(), token);
    return script;
}

// Tells whether the address lies under the app's origin; on_script_message asks this of the view's
// current address before it looks at the token.
bool is_app_uri(std::string_view uri) {
    return uri.starts_with(kOrigin) && uri.size() > kOrigin.size() && uri[kOrigin.size()] == '/';
}

} // namespace mirelo::desktop::shell
