// The page's writes of documents to their files, one file at a time. At most one write
// of a file is on its way to the back-end; a text asked for meanwhile waits and goes
// when that write returns, and a newer text asked for before then takes its place (the
// texts in between are never written). A rename holds the writes of what it renames:
// it starts once the write on its way has returned, and the writes asked for while it
// runs go to the new name (or to the old one when the rename failed), so a file is
// never written under a name it no longer has.

import { invokeCommand } from "./bridge.js";

/** Each file's writer, by path: `{ path, busy, next: { text, settle[] } | null, idle[] }`. */
const writers = new Map();
/** The renames in progress: `{ root }` each, the renamed path. */
const holds = new Set();

function isWithin(path, root) {
  return path === root || path.startsWith(`${root}/`) || path.startsWith(`${root}\\`);
}

function held(path) {
  for (const hold of holds) if (isWithin(path, hold.root)) return true;
  return false;
}

function writerOf(path) {
  let writer = writers.get(path);
  if (!writer) {
    writer = { path, busy: false, next: null, idle: [] };
    writers.set(path, writer);
  }
  return writer;
}

function send(writer, { text, settle }) {
  writer.busy = true;
  const path = writer.path;
  const done = (error) => {
    writer.busy = false;
    const outcome = { path, text, ok: error === undefined, error, reported: new Set() };
    for (const resolve of settle) resolve(outcome);
    for (const resolve of writer.idle.splice(0)) resolve();
    pump(writer);
  };
  invokeCommand("write_file", { path, content: text }).then(
    () => done(undefined),
    (err) => done(err ?? "write failed"),
  );
}

/** Sends the writer's waiting text when nothing holds it; an idle writer is forgotten. */
function pump(writer) {
  if (writer.busy || held(writer.path)) return;
  if (writer.next) {
    const next = writer.next;
    writer.next = null;
    send(writer, next);
  } else if (writers.get(writer.path) === writer) {
    writers.delete(writer.path);
  }
}

/**
 * Writes `text` to the file at `path`, after the write of it on its way (if any).
 * Resolves, never rejects, with the outcome of the write that carried this text or a
 * newer one: `{ path, text, ok, error, reported }` (`path` and `text` as written;
 * `reported` is shared by every caller the write served, so that each outcome is told
 * once).
 */
export function writeFileText(path, text) {
  const writer = writerOf(path);
  return new Promise((resolve) => {
    if (writer.busy || writer.next || held(writer.path)) {
      writer.next = { text, settle: [...(writer.next?.settle ?? []), resolve] };
    } else {
      send(writer, { text, settle: [resolve] });
    }
  });
}

/** Whether `key` of the outcome is told here for the first time (then it is marked told). */
export function firstTelling(outcome, key) {
  if (outcome.reported.has(key)) return false;
  outcome.reported.add(key);
  return true;
}

/**
 * Holds the writes of `root` and of every path below it for a rename: resolves once the
 * writes on their way there have returned, with `release(to)`, to be called once the
 * rename has ended: `to` is the new path when it succeeded, null when it failed. The
 * writes asked for meanwhile then go to the path they have now.
 */
export async function holdFileWrites(root) {
  const hold = { root };
  holds.add(hold);
  const busy = [...writers.values()].filter((writer) => writer.busy && isWithin(writer.path, root));
  await Promise.all(busy.map((writer) => new Promise((resolve) => writer.idle.push(resolve))));
  let released = false;
  return (to) => {
    if (released) return;
    released = true;
    holds.delete(hold);
    const affected = [...writers.values()].filter((writer) => isWithin(writer.path, root));
    if (to) {
      for (const writer of affected) {
        if (writers.get(writer.path) === writer) writers.delete(writer.path);
        writer.path = to + writer.path.slice(root.length);
        if (!writers.has(writer.path)) writers.set(writer.path, writer);
      }
    }
    for (const writer of affected) pump(writer);
  };
}
