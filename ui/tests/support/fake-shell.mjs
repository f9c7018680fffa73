// A stand-in for the desktop shell's page object, injected into the page before its
// script runs (as the shell injects the real one). It records every invocation (name
// and argument keys), answers with scripted replies or failures, records subscriptions
// and can push events. It also records security-policy violations and page errors.

/**
 * The script to inject. `config`:
 *   replies: { [command]: reply | reply[] }  reply = { ok: value } | { err: value } (+ delayMs)
 *            a list is used in order, its last reply repeating
 *   defaultReply: reply for unscripted commands ({ ok: null } when absent)
 *   listenDelayMs: how long each subscription takes to be in place
 *   maximized: what isMaximized answers
 *   shell: false leaves the page object out (the page outside the desktop program)
 */
export function fakeShellScript(config = {}) {
  return `(${install.toString()})(${JSON.stringify(config)});`;
}

function install(config) {
  const probe = {
    violations: [],
    errors: [],
    calls: [],
    listens: [],
    windowCalls: [],
    handlers: {},
    emit(name, payload) {
      for (const handler of probe.handlers[name] ?? []) handler({ event: name, payload });
      return (probe.handlers[name] ?? []).length;
    },
  };
  window.__probe = probe;
  document.addEventListener("securitypolicyviolation", (e) => {
    probe.violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  window.addEventListener("error", (e) => probe.errors.push(String(e.message)));
  window.addEventListener("unhandledrejection", (e) => probe.errors.push(`unhandled: ${String(e.reason?.message ?? e.reason)}`));
  if (config.shell === false) return;

  const queues = {};
  for (const [name, reply] of Object.entries(config.replies ?? {})) {
    queues[name] = Array.isArray(reply) ? [...reply] : [reply];
  }
  const nextReply = (name) => {
    const queue = queues[name];
    if (!queue || queue.length === 0) return config.defaultReply ?? { ok: null };
    return queue.length > 1 ? queue.shift() : queue[0];
  };
  const settle = (reply) =>
    new Promise((resolve, reject) => {
      setTimeout(() => ("err" in reply ? reject(reply.err) : resolve(reply.ok)), reply.delayMs ?? 0);
    });
  const windowCall = (name, value) => () => {
    probe.windowCalls.push(name);
    return Promise.resolve(value);
  };

  window.__MIRELO__ = {
    invoke(name, args) {
      probe.calls.push({ name, keys: Object.keys(args ?? {}), args: JSON.parse(JSON.stringify(args ?? {})) });
      return settle(nextReply(name));
    },
    event: {
      listen(name, handler) {
        const entry = { name, earlierAllInPlace: probe.listens.every((l) => l.inPlace), inPlace: false };
        probe.listens.push(entry);
        return new Promise((resolve) => {
          setTimeout(() => {
            (probe.handlers[name] ??= []).push(handler);
            entry.inPlace = true;
            resolve(() => {});
          }, config.listenDelayMs ?? 5);
        });
      },
    },
    dialog: {
      open: (options) => {
        probe.windowCalls.push(`open ${JSON.stringify(options)}`);
        return Promise.resolve(config.openPath ?? null);
      },
      save: (options) => {
        probe.windowCalls.push(`save ${JSON.stringify(options)}`);
        return Promise.resolve(config.savePath ?? null);
      },
    },
    window: {
      minimize: windowCall("minimize"),
      toggleMaximize: windowCall("toggleMaximize"),
      close: windowCall("close"),
      isMaximized: () => {
        probe.windowCalls.push("isMaximized");
        return Promise.resolve(Boolean(config.maximized));
      },
    },
  };
}
