#!/usr/bin/env python3
"""Real commands through the real window: the page object of `mirelo` under Xvfb,
driven through WebKitWebDriver, calling the program's commands on a temporary folder.

Usage: commands_window.py <path to mirelo> <front-end dist folder>

Covers the file commands, a Lua run with its runner:event sequence, stopping a busy
run, C and C++ runs of a PATH install (with a prompt read after it shows), a terminal
session, a web preview loaded in a frame, the metrics reply's field order, a Velo
install with its runtime:progress stages, and the program ended by SIGTERM, SIGINT or
SIGHUP while a run and the terminal are busy. Prints one PASS/FAIL line
per check and exits 1 if any failed. Python standard library only.
"""
import os
import signal
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_harness as wh  # noqa: E402  (shares the display, driver and environment)

check = wh.check


def invoke(d, name, args=None):
    return d.run("return await window.__MIRELO__.invoke(args[0], args[1]);", name, args or {})


def reply_keys(d, name, args=None):
    """The keys of a reply object in the order the page sees them (the driver's own
    serialization of objects does not keep it)."""
    return d.run("return Object.keys(await window.__MIRELO__.invoke(args[0], args[1]));",
                 name, args or {}).get("ok")


def check_files(d, root):
    fixture = os.path.join(root, "fixture.txt")
    with open(fixture, "w", encoding="utf-8") as f:
        f.write("line one\r\nline two ✓")
    read = invoke(d, "read_file", {"path": fixture}).get("ok") or {}
    check("read_file answers the fixture's text and line ending",
          read.get("content") == "line one\r\nline two ✓" and read.get("line_ending") == "CRLF"
          and reply_keys(d, "read_file", {"path": fixture}) ==
          ["path", "content", "line_ending", "encoding", "size_bytes"], read)

    saved = os.path.join(root, "src", "main.lua")
    wrote = invoke(d, "write_file", {"path": saved, "content": "print('saved')\n"})
    again = invoke(d, "read_file", {"path": saved}).get("ok") or {}
    on_disk = open(saved, encoding="utf-8").read() if os.path.exists(saved) else None
    check("write_file then read_file", wrote == {"ok": None} and
          again.get("content") == "print('saved')\n" and on_disk == "print('saved')\n", again)

    made = os.path.join(root, "made")
    created = invoke(d, "create_fs_entry", {"path": made, "isDir": True})
    twice = invoke(d, "create_fs_entry", {"path": made, "isDir": True})
    check("create_fs_entry makes a folder and refuses to make it twice",
          created == {"ok": None} and os.path.isdir(made) and
          twice.get("err") == f"Invalid path: Already exists: {made}", twice)
    moved = os.path.join(root, "moved")
    renamed = invoke(d, "rename_fs_entry", {"from": made, "to": moved})
    deleted = invoke(d, "delete_fs_entry", {"path": moved})
    check("rename_fs_entry and delete_fs_entry",
          renamed == {"ok": None} and deleted == {"ok": None} and not os.path.exists(moved)
          and not os.path.exists(made), [renamed, deleted])
    tree = invoke(d, "read_project_tree", {"path": root}).get("ok") or {}
    names = [c["name"] for c in tree.get("children") or []]
    check("read_project_tree lists folders first", names == ["src", "fixture.txt"], names)

    metrics = reply_keys(d, "get_system_metrics")
    check("get_system_metrics fields in order",
          metrics == ["cpu_percent", "ram_used_mb", "ram_total_mb", "ram_percent"], metrics)
    missing = invoke(d, "read_file", {})
    check("a missing argument is refused with the command's text",
          missing.get("err") == "invalid args `path` for command `read_file`: "
                                "command read_file missing required key path", missing)


RUN_EVENTS = """
    const [request, stopAfterMs] = args;
    const events = [];
    await window.__MIRELO__.event.listen('runner:event',
                                         (e) => events.push({...e.payload, keys: Object.keys(e.payload)}));
    // The slot is free once the previous run's adapter has been shut down, a moment
    // after that run's final state: until then a start is refused as already running.
    let runId;
    for (const until = Date.now() + 10000; ; ) {
      try {
        runId = await window.__MIRELO__.invoke('start_run', { request });
        break;
      } catch (e) {
        if (e !== 'Execution already running' || Date.now() > until) throw e;
        await new Promise(r => setTimeout(r, 20));
      }
    }
    let stopped = null;
    if (stopAfterMs !== null) {
      await new Promise(r => setTimeout(r, stopAfterMs));
      stopped = await window.__MIRELO__.invoke('stop_run', {});
    }
    const ended = () => events.some(e => e.run_id === runId && e.kind === 'state' &&
                                         (e.state === 'completed' || e.state === 'failed'));
    const until = Date.now() + 60000;
    while (!ended() && Date.now() < until) await new Promise(r => setTimeout(r, 20));
    return { runId, stopped, events: events.filter(e => e.run_id === runId) };
"""


def check_runs(d, root):
    hello = os.path.join(root, "hello.lua")
    with open(hello, "w") as f:
        f.write('print("hello from lua")\n')
    result = d.run(RUN_EVENTS, {"language_id": "lua", "target": "file", "file_path": hello},
                   None).get("ok") or {}
    events = result.get("events") or []
    kinds = [(e["kind"], e.get("state")) for e in events]
    out = "".join(e["text"] for e in events if e["kind"] == "stdout")
    check("a Lua run sends its events in order",
          kinds[:2] == [("state", "preparing"), ("state", "running")] and
          kinds[-2:] == [("finished", None), ("state", "completed")] and
          out == "hello from lua\n", kinds)
    first = events[0] if events else {}
    check("the first run event is the preparing state",
          first.get("keys") == ["kind", "run_id", "state", "message"] and
          first.get("message") == "Resolving 'lua' adapter...", first)

    busy = os.path.join(root, "busy.lua")
    with open(busy, "w") as f:
        f.write("print('spinning')\nwhile true do end\n")
    raw = d.run(RUN_EVENTS, {"language_id": "lua", "target": "file", "file_path": busy}, 1500)
    result = raw.get("ok") or {}
    events = result.get("events") or []
    finished = [e for e in events if e["kind"] == "finished"]
    check("stop_run stops a busy loop",
          result.get("stopped") is True and len(finished) == 1 and
          finished[0]["cancelled"] is True and events[-1].get("state") == "failed", [raw])


C_ONLY = """#include <stdio.h>
#include <stdlib.h>
int main(void) {
    int *a = malloc(3 * sizeof *a);
    int new = 0;
    for (int i = 0; i < 3; ++i) { a[i] = i + 1; new += a[i]; }
    free(a);
    printf("new=%d\\n", new);
    return 0;
}
"""
CXX = """#include <iostream>
#include <string>
int main() { std::string s = "C++"; std::cout << s << " ok\\n"; }
"""
PROMPT = """#include <stdio.h>
int main(void) {
    char name[64];
    printf("Enter your name: ");
    if (scanf("%63s", name) != 1) return 1;
    printf("Hello, %s!\\n", name);
    return 0;
}
"""

PROMPT_RUN = """
    const [request] = args;
    const events = [];
    await window.__MIRELO__.event.listen('runner:event', (e) => events.push(e.payload));
    const runId = await window.__MIRELO__.invoke('start_run', { request });
    const mine = () => events.filter(e => e.run_id === runId);
    const out = () => mine().filter(e => e.kind === 'stdout').map(e => e.text).join('');
    let until = Date.now() + 60000;
    while (!out().includes('Enter your name: ') && Date.now() < until)
      await new Promise(r => setTimeout(r, 20));
    const before = out();
    const sent = await window.__MIRELO__.invoke('send_run_stdin', { data: 'Ada\\n', eof: false });
    const ended = () => mine().some(e => e.kind === 'state' &&
                                         (e.state === 'completed' || e.state === 'failed'));
    until = Date.now() + 60000;
    while (!ended() && Date.now() < until) await new Promise(r => setTimeout(r, 20));
    return { before, sent, out: out(), last: mine().slice(-1)[0] };
"""


def check_c_runs(d, root):
    """C / C++ installed from the PATH as a learner does, then run from the page."""
    if not os.path.exists("/usr/bin/g++"):
        print("SKIP C / C++ runs: no /usr/bin/g++ on this machine", flush=True)
        return
    status = invoke(d, "install_language", {"languageId": "cpp"}).get("ok") or {}
    check("install_language installs C / C++ from the PATH",
          status.get("name") == "C / C++" and status.get("is_default") is True, status)
    for name, source, expected in [("alloc.c", C_ONLY, "[Compile] /usr/bin/gcc\nnew=6\n"),
                                   ("hello.cpp", CXX, "[Compile] /usr/bin/g++\nC++ ok\n")]:
        path = os.path.join(root, name)
        with open(path, "w") as f:
            f.write(source)
        result = d.run(RUN_EVENTS, {"language_id": "cpp", "target": "file", "file_path": path},
                       None).get("ok") or {}
        events = result.get("events") or []
        out = "".join(e["text"] for e in events if e["kind"] == "stdout")
        check(f"{name} compiles as its own language and runs",
              out == expected and events and events[-1].get("state") == "completed",
              [out, events[-3:]])
    path = os.path.join(root, "name.c")
    with open(path, "w") as f:
        f.write(PROMPT)
    result = d.run(PROMPT_RUN, {"language_id": "cpp", "target": "file", "file_path": path}
                   ).get("ok") or {}
    check("a C program's prompt shows before it reads, and the typed name reaches it",
          result.get("before") == "[Compile] /usr/bin/gcc\nEnter your name: " and
          result.get("sent") is True and
          result.get("out") == "[Compile] /usr/bin/gcc\nEnter your name: Hello, Ada!\n" and
          (result.get("last") or {}).get("state") == "completed", result)


def check_terminal(d, root):
    result = d.run("""
        const events = [];
        await window.__MIRELO__.event.listen('terminal:event', (e) => events.push(e.payload));
        const cwd = await window.__MIRELO__.invoke('start_terminal', { workingDir: args[0] });
        const wrote = await window.__MIRELO__.invoke('write_terminal', { data: 'echo "$((6*7))-$PWD"\\r\\n' });
        const seen = () => events.some(e => e.kind === 'output' && e.text.includes('42-'));
        const until = Date.now() + 30000;
        while (!seen() && Date.now() < until) await new Promise(r => setTimeout(r, 20));
        const stopped = await window.__MIRELO__.invoke('stop_terminal', {});
        return { cwd, wrote, stopped, events };
    """, root).get("ok") or {}
    events = result.get("events") or []
    output = "".join(e.get("text", "") for e in events if e["kind"] == "output")
    check("a terminal runs a typed command in its folder",
          result.get("cwd") == root and result.get("wrote") is True and
          result.get("stopped") is True and events and events[0]["kind"] == "started" and
          f"42-{root}" in output, result)


def check_preview(d, root):
    site = os.path.join(root, "site")
    os.makedirs(site)
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write("<!doctype html><title>preview</title><p id=x>served ✓</p>")
    result = d.run("""
        const info = await window.__MIRELO__.invoke('start_web_preview', { rootDir: args[0] });
        const frame = document.createElement('iframe');
        const loaded = new Promise(r => frame.addEventListener('load', () => r(true)));
        frame.src = info.url;
        document.body.appendChild(frame);
        const ok = await Promise.race([loaded, new Promise(r => setTimeout(() => r(false), 30000))]);
        frame.remove();
        return { info, keys: Object.keys(info), loaded: ok };
    """, site).get("ok") or {}
    info = result.get("info") or {}
    body = ""
    if info.get("url"):
        with urllib.request.urlopen(info["url"], timeout=30) as resp:
            body = resp.read().decode()
    check("start_web_preview serves the folder into a frame",
          result.get("keys") == ["url", "port", "root"] and
          info.get("url") == f"http://127.0.0.1:{info.get('port')}/index.html" and
          result.get("loaded") is True and "served ✓" in body, result)
    stopped = invoke(d, "stop_web_preview")
    check("stop_web_preview", stopped == {"ok": None}, stopped)


def check_velo_install(d):
    result = d.run("""
        const stages = [];
        await window.__MIRELO__.event.listen('runtime:progress', (e) => stages.push(e.payload));
        let status, error = null;
        try {
          status = await window.__MIRELO__.invoke('install_language_version', { languageId: 'velo' });
        } catch (e) { error = e; }
        await new Promise(r => setTimeout(r, 200));
        const languages = await window.__MIRELO__.invoke('list_languages', {});
        return { status, error, stages, velo: languages.find(l => l.id === 'velo') };
    """).get("ok") or {}
    stages = [s["stage"] for s in result.get("stages") or []]
    status = result.get("status") or {}
    check("install_language_version installs Velo with its progress stages",
          result.get("error") is None and status.get("language_id") == "velo" and
          status.get("is_default") is True and stages and stages[-1] == "completed" and
          "smoke_test" in stages and (result.get("velo") or {}).get("installed") is True, result)


def children_of(pid):
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(name))
            except (OSError, IndexError, ValueError):
                pass
    return found


def descendants_of(pid):
    below, todo = [], [pid]
    while todo:
        for child in children_of(todo.pop()):
            below.append(child)
            todo.append(child)
    return below


def pids_in(path, count):
    def read():
        try:
            with open(path) as f:
                pids = [int(w) for w in f.read().split()]
        except (OSError, ValueError):
            return None
        return pids if len(pids) >= count else None
    return wh.wait_for(read, timeout=30) or []


def check_ending_signals(driver, root):
    """The program ended by a signal ends every process tree it started, as a window
    close does: a busy run with a job it detached, the terminal's shell with a background
    job and a job that left the shell's session. After a SIGKILL the adapter, seeing its
    input end, still ends the run's processes; the terminal's jobs are left (the test
    ends them itself)."""
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL):
        name = signal.Signals(sig).name
        run_marks = os.path.join(root, f"{name}.run.pids")
        shell_marks = os.path.join(root, f"{name}.shell.pids")
        busy = os.path.join(root, f"{name}.lua")
        with open(busy, "w") as f:
            f.write(f"os.execute([[setsid sh -c 'echo $$ >> {run_marks}; exec sleep 600' "
                    f"> /dev/null 2>&1 &]])\nprint('spinning')\nwhile true do end\n")
        driver.start(wh.MIRELO)
        wh.wait_for(lambda: driver.run("return typeof window.__MIRELO__;").get("ok") == "object")
        program = [p for p in children_of(driver.proc.pid)
                   if os.path.realpath(f"/proc/{p}/exe") == os.path.realpath(wh.MIRELO)]
        started = driver.run("""
            const runId = await window.__MIRELO__.invoke('start_run', { request: args[0] });
            await window.__MIRELO__.invoke('start_terminal', { workingDir: args[1] });
            const wrote = await window.__MIRELO__.invoke('write_terminal', { data: args[2] });
            return { runId, wrote };
        """, {"language_id": "lua", "target": "file", "file_path": busy}, root,
            f"sleep 600 & echo $! >> {shell_marks}; "
            f"(setsid sleep 600 & echo $! >> {shell_marks})\n")
        run_jobs = pids_in(run_marks, 1)
        shell_jobs = pids_in(shell_marks, 2)
        below = descendants_of(program[0]) if len(program) == 1 else []
        check(f"{name}: a busy run and terminal jobs are running",
              len(program) == 1 and (started.get("ok") or {}).get("wrote") is True and
              len(run_jobs) == 1 and len(shell_jobs) == 2 and
              all(wh.pid_alive(p) for p in run_jobs + shell_jobs) and
              set(run_jobs + shell_jobs) <= set(below), [program, started, run_jobs, below])
        if len(program) != 1:
            driver.end()
            continue
        os.kill(program[0], sig)
        ended = wh.wait_for(lambda: not wh.pid_alive(program[0]), timeout=30)
        must_end = [p for p in below + run_jobs
                    if sig != signal.SIGKILL or p not in shell_jobs]
        gone = wh.wait_for(lambda: not any(wh.pid_alive(p) for p in must_end), timeout=10)
        check(f"{name} ends the program and everything it started" if sig != signal.SIGKILL
              else "SIGKILL: the run's processes and the shell still end",
              ended and gone, [p for p in must_end if wh.pid_alive(p)])
        for p in shell_jobs:
            if wh.pid_alive(p):
                os.kill(p, signal.SIGKILL)
        driver.end()


def main():
    display = wh.start_xvfb()
    wh.env["DISPLAY"] = display
    driver = wh.Driver(dict(wh.env, MIRELO_TEST_AUTOMATION="1"))
    root = os.path.join(wh.work, "project")
    os.makedirs(root)
    try:
        driver.start(wh.MIRELO)
        ready = wh.wait_for(lambda: driver.run("return typeof window.__MIRELO__;").get("ok") == "object")
        check("the page interface is present", bool(ready))
        check_files(driver, root)
        check_runs(driver, root)
        check_c_runs(driver, root)
        check_terminal(driver, root)
        check_preview(driver, root)
        check_velo_install(driver)
        driver.end()
        check_ending_signals(driver, root)
    finally:
        driver.end()
    return wh.report()


if __name__ == "__main__":
    wh.run(main)
