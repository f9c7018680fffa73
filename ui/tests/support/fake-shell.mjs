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
 *   hold: [command] commands whose calls wait, unanswered, until the test releases them
 *         with `window.__probe.release(name)` (answered then as they would have been)
 *   shell: false leaves the page object out (the page outside the desktop program)
 *   fs: { [path]: text | null } a small file system in memory (null or a path ending
 *       in "/" is a folder) that answers the file commands as the back-end does, for the
 *       commands without a scripted reply; `window.__probe.fs` shows and changes it
 *   fakeIntervals: true makes the page's setInterval a fake clock's: nothing repeats
 *         until the test moves the clock on with `window.__probe.tick(ms)`, which runs
 *         every interval due by then, in order (timeouts keep the real clock)
 */
export function fakeShellScript(config = {}) {
  return `const fakeFileSystem = (${fakeFileSystem.toString()});\nconst installFakeIntervals = (${installFakeIntervals.toString()});\n(${install.toString()})(${JSON.stringify(config)});`;
}

// The file commands over folders and text files kept in memory, with the back-end's
// failure texts. Returns { files, dirs, answer(name, args) -> reply | undefined }.
function fakeFileSystem(initial) {
  const files = new Map();
  const dirs = new Set();
  const trim = (p) => (p.length > 1 ? p.replace(/\/+$/, "") : p);
  const parentOf = (p) => p.slice(0, Math.max(p.lastIndexOf("/"), 0)) || "/";
  const addParents = (p) => {
    for (let dir = parentOf(p); dir !== "/" && !dirs.has(dir); dir = parentOf(dir)) dirs.add(dir);
  };
  for (const [path, value] of Object.entries(initial)) {
    const p = trim(path);
    addParents(p);
    if (value === null || path.endsWith("/")) dirs.add(p);
    else files.set(p, value);
  }
  const exists = (p) => files.has(p) || dirs.has(p);
  const under = (p, root) => p === root || p.startsWith(`${root}/`);
  const lineEnding = (text) => (text.includes("\r\n") ? "CRLF" : "LF");
  const bytes = (text) => new TextEncoder().encode(text).length;
  const mime = (p) => ({ lua: "text/x-lua", html: "text/html", svg: "image/svg+xml", txt: "text/plain", png: "image/png" })[p.split(".").pop()] ?? "application/octet-stream";
  const fail = (text) => ({ err: text });
  const tree = (p, depth) => ({
    name: p.split("/").pop(),
    path: p,
    is_dir: true,
    children: [
      ...[...dirs].filter((d) => parentOf(d) === p && d !== p).sort((a, b) => a.toLowerCase().localeCompare(b.toLowerCase()))
        .map((d) => (depth >= 7 ? { name: d.split("/").pop(), path: d, is_dir: true, children: [] } : tree(d, depth + 1))),
      ...[...files.keys()].filter((f) => parentOf(f) === p).sort((a, b) => a.toLowerCase().localeCompare(b.toLowerCase()))
        .map((f) => ({ name: f.split("/").pop(), path: f, is_dir: false, children: null })),
    ],
  });
  const commands = {
    read_project_tree: ({ path }) => (dirs.has(path) ? { ok: tree(path, 0) } : fail(`Not found: Directory does not exist: ${path}`)),
    read_file: ({ path }) => {
      if (!files.has(path)) return fail(`Not found: File not found: ${path}`);
      const content = files.get(path);
      return { ok: { path, content, line_ending: lineEnding(content), encoding: "UTF-8", size_bytes: bytes(content) } };
    },
    read_file_preview: ({ path }) => {
      if (!files.has(path)) return fail(`Not found: File not found: ${path}`);
      const content = files.get(path);
      const svg = path.endsWith(".svg");
      return {
        ok: {
          kind: svg ? "svg" : "text", path, mime: mime(path), size_bytes: bytes(content), content,
          base64_data: svg ? btoa(content) : null, line_ending: lineEnding(content), encoding: "UTF-8",
        },
      };
    },
    write_file: ({ path, content }) => {
      if (dirs.has(path)) return fail(`I/O error: Is a directory: ${path}`);
      addParents(path);
      files.set(path, content);
      return { ok: null };
    },
    create_fs_entry: ({ path, isDir }) => {
      if (exists(path)) return fail(`Invalid path: Already exists: ${path}`);
      addParents(path);
      if (isDir) dirs.add(path);
      else files.set(path, "");
      return { ok: null };
    },
    rename_fs_entry: ({ from, to }) => {
      if (!exists(from)) return fail(`Not found: Path does not exist: ${from}`);
      if (exists(to)) return fail(`Invalid path: Destination already exists: ${to}`);
      addParents(to);
      for (const d of [...dirs].filter((d) => under(d, from))) {
        dirs.delete(d);
        dirs.add(to + d.slice(from.length));
      }
      for (const f of [...files.keys()].filter((f) => under(f, from))) {
        files.set(to + f.slice(from.length), files.get(f));
        files.delete(f);
      }
      return { ok: null };
    },
    delete_fs_entry: ({ path }) => {
      if (!exists(path)) return fail(`Not found: Path does not exist: ${path}`);
      for (const d of [...dirs].filter((d) => under(d, path))) dirs.delete(d);
      for (const f of [...files.keys()].filter((f) => under(f, path))) files.delete(f);
      return { ok: null };
    },
  };
  return { files, dirs, answer: (name, args) => commands[name]?.(args ?? {}) };
}

function installFakeIntervals(probe) {
  const realClear = window.clearInterval.bind(window);
  const live = new Map();
  let now = 0;
  let nextId = 1_000_000;
  window.setInterval = (fn, ms = 0, ...args) => {
    const id = nextId++;
    const every = Math.max(1, Number(ms) || 0);
    live.set(id, { fn, every, due: now + every, args });
    return id;
  };
  window.clearInterval = (id) => {
    if (!live.delete(id)) realClear(id);
  };
  probe.tick = (ms) => {
    const end = now + ms;
    for (;;) {
      let next = null;
      for (const timer of live.values()) if (timer.due <= end && (!next || timer.due < next.due)) next = timer;
      if (!next) break;
      now = next.due;
      next.due += next.every;
      next.fn(...next.args);
    }
    now = end;
    return live.size;
  };
}

function install(config) {
  const probe = {
    violations: [],
    errors: [],
    calls: [],
    listens: [],
    windowCalls: [],
    handlers: {},
    held: [],
    /** Answers the held calls of `name` (all held calls when none is given); resolves how many. */
    release(name = null) {
      const due = probe.held.filter((call) => name === null || call.name === name);
      probe.held = probe.held.filter((call) => !due.includes(call));
      for (const call of due) call.answer();
      return due.length;
    },
    emit(name, payload) {
      for (const handler of probe.handlers[name] ?? []) handler({ event: name, payload });
      return (probe.handlers[name] ?? []).length;
    },
  };
  window.__probe = probe;
  if (config.fakeIntervals) installFakeIntervals(probe);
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
  const fs = config.fs ? fakeFileSystem(config.fs) : null;
  probe.fs = fs;
  const nextReply = (name, args) => {
    const queue = queues[name];
    if ((!queue || queue.length === 0) && fs) {
      const reply = fs.answer(name, args);
      if (reply) return reply;
    }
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
      if ((config.hold ?? []).includes(name)) {
        const captured = JSON.parse(JSON.stringify(args ?? {}));
        return new Promise((resolve, reject) => {
          probe.held.push({ name, answer: () => settle(nextReply(name, captured)).then(resolve, reject) });
        });
      }
      return settle(nextReply(name, args));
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
      setCloseGuard: (handler) => {
        probe.windowCalls.push(`setCloseGuard ${handler === null ? "off" : "on"}`);
        probe.closeGuard = handler;
        return Promise.resolve();
      },
      isMaximized: () => {
        probe.windowCalls.push("isMaximized");
        return Promise.resolve(Boolean(config.maximized));
      },
    },
  };
}
