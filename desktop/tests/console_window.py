#!/usr/bin/env python3
"""The run console, the terminal and the web preview in the real window, on real
commands: a project folder opened by the page, a Lua hello to its finished line, input
typed into a running Python program, a busy loop stopped, 2 MiB of output to the
truncation notice, a progress counter's 800 KB line cut into blocks, a shell command's
output in the Terminal tab, and the folder's page served into the preview frame.

Usage: console_window.py <path to mirelo-test> <the page folder it embeds>

Prints one PASS/FAIL line per check and exits 1 if any failed. Python standard library
only.
"""
import json
import math
import os
import re
import shutil
import sys
import tempfile
import time
import traceback
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_harness as wh  # noqa: E402  (shares the display, driver and environment)

check = wh.check
js = wh.js
LONG = 60
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"  # WebDriver's key of an element reference


def run_settings(root, language, entry):
    """Points the project's run settings at `entry` in `language` (read again by each run)."""
    with open(os.path.join(root, ".mirelo", "project.toml"), "w") as f:
        f.write(f'schema_version = 1\nname = "proj"\nlanguage = "{language}"\n\n[run]\n'
                f'target = "project"\nentry = "{entry}"\nworking_directory = "."\narguments = []\n')


def run_in(d, root, language, entry):
    """`run_settings`, with `language` chosen in the Run Configuration as well."""
    run_settings(root, language, entry)
    js(d, """
        const select = document.getElementById("cfg-language");
        select.value = args[0];
        select.dispatchEvent(new Event("change"));
        return null;
    """, language)


def console_text(d):
    return js(d, "return document.getElementById('output-console').textContent;") or ""


def wait_console(d, text, timeout=LONG, step=0.025):
    return d.wait("return document.getElementById('output-console').textContent.includes(args[0]);",
                  text, timeout=timeout, step=step)


def badge_is(d, text, timeout=15):
    return d.wait("return document.getElementById('run-state-badge').textContent === args[0];",
                  text, timeout=timeout)


def lua_hello(d, root):
    wh.click(d, "#btn-run")
    check("the Lua run finishes", wait_console(d, "Process finished"))
    shown = js(d, "return [...document.querySelectorAll('#output-console span')]"
                  ".map((el) => [el.className, el.textContent]);") or []
    check("the run's start line is shown",
          any(cls == "console-meta" and text.startswith("\u25b6 Running ") for cls, text in shown),
          json.dumps(shown))
    check("the program's output is shown",
          any(cls == "" and text == "hello from lua\n" for cls, text in shown), json.dumps(shown))
    check("the finished line closes the output",
          bool(shown) and re.fullmatch(r"\n\u2713 Process finished with exit code 0 in \d+\.\d\ds\n",
                                       shown[-1][1]) is not None, shown[-1:])
    check("the badge shows the run completed", badge_is(d, "Completed"))
    timing = js(d, "return document.getElementById('run-timing').textContent;")
    check("the run's exit and time are shown",
          re.fullmatch(r"Exit 0 \u00b7 \d+\.\d\ds", timing or "") is not None, timing)


def python_input(d, root):
    installed = js(d, """
        try { await window.__MIRELO__.invoke("install_language", { languageId: "python" }); return "ok"; }
        catch (err) { return String(err); }
    """)
    check("python installs", installed == "ok", installed)
    run_in(d, root, "python", "ask.py")
    wh.click(d, "#btn-run")
    check("the Python program runs and takes input",
          d.wait("return document.getElementById('run-state-badge').textContent === 'Running' &&"
                 " !document.getElementById('output-stdin-input').disabled;", timeout=LONG))
    js(d, """
        document.getElementById("output-stdin-input").value = "Ada";
        document.getElementById("btn-output-stdin-send").click();
        return null;
    """)
    check("the Python run finishes", wait_console(d, "Process finished"))
    text = console_text(d)
    check("typed input is echoed", "\u276f Ada\n" in text, text)
    check("typed input reaches the program", "got Ada\n" in text, text)
    check("the program finishes with exit code 0", "\u2713 Process finished with exit code 0" in text,
          text)


def stop_busy_loop(d, root):
    run_in(d, root, "lua", "busy.lua")
    wh.click(d, "#btn-run")
    check("the busy loop runs", wait_console(d, "spinning"))
    wh.click(d, "#btn-stop")
    check("the stopped run finishes", wait_console(d, "Process finished"))
    text = console_text(d)
    check("Stop ends a busy loop as cancelled",
          re.search(r"\u2715 Process finished with exit code -?\d+ \(cancelled\) in \d+\.\d\ds\n$",
                    text) is not None, text[-200:])
    check("the badge shows the stopped run failed", badge_is(d, "Failed"))
    check("Run is enabled again", js(d, "return document.getElementById('btn-run').disabled;") is False)


def output_flood(d, root):
    run_settings(root, "lua", "flood.lua")
    wh.click(d, "#btn-run")
    # An unoptimised, instrumented build takes its time over 52,000 messages; each look
    # reads the whole console, so the looks are spaced out. The notice is this run's own
    # (the console still shows the last run's end until this one starts).
    finished = (wait_console(d, "Output truncated", timeout=180, step=0.5) and
                wait_console(d, "Process finished", timeout=180, step=0.5))
    check("the flood run finishes", finished,
          js(d, "return [document.getElementById('run-state-badge').textContent,"
                " document.getElementById('output-console').textContent.slice(-300)];"))
    r = js(d, """
        const consoleEl = document.getElementById("output-console");
        const spans = consoleEl.querySelectorAll("span");
        const drawn = (b) => !b.classList.contains("deferred");
        const blocks = [...consoleEl.children];
        const middle = blocks[Math.floor(blocks.length / 2)];
        consoleEl.scrollTop = middle.offsetTop - consoleEl.offsetTop;
        const t0 = performance.now();
        while (!drawn(middle) && performance.now() - t0 < 10000) await new Promise((r) => setTimeout(r, 20));
        // The program's output travels in pieces of many lines each, and blocks far from the
        // end keep their text without an element per piece: read the output from the text.
        const line = "x".repeat(39) + "\\n";
        const text = consoleEl.textContent;
        const out = text.slice(text.indexOf(line), text.indexOf("\\n[Mirelo] Output truncated"));
        return { pieces: spans.length, notice: [...spans].find((el) => el.textContent.includes("Output truncated"))?.className,
                 lines: out.split("\\n").length - 1, whole: out === line.repeat(out.length / line.length),
                 after: drawn(middle), height: middle.getBoundingClientRect().height };
    """) or {}
    # 2 MiB of 40-byte lines, then the notice in the error colour.
    check("2 MiB of 40-byte lines are shown", r.get("lines") == math.ceil(2 * 1024 * 1024 / 40),
          r.get("lines"))
    check("the output is those lines and nothing else", r.get("whole") is True, r.get("pieces"))
    check("the output came in pieces of many lines", (r.get("pieces") or 0) < (r.get("lines") or 0) / 10,
          f"{r.get('pieces')} pieces for {r.get('lines')} lines")
    check("the truncation notice is in the error colour", r.get("notice") == "console-stderr",
          r.get("notice"))
    # Whether the middle waited to be drawn depends on how fast the output came (blocks
    # that one frame puts in above its last one wait); scrolled into view it is drawn.
    check("scrolled back, the earlier output is drawn", r.get("after") is True, r)
    check("a drawn block of 256 lines has their height", (r.get("height") or 0) > 256 * 12,
          f"a drawn block of 256 lines is {r.get('height')} px tall")


def counter_rows(d, root):
    """A progress counter drawn with carriage returns and no line end (800 KB in one line),
    which the console cuts into blocks by counting the rows of its cells: the blocks show
    the rows one block of the whole text shows, each (laid out or not) about its rows'
    height; the text is the counter whole."""
    run_settings(root, "lua", "counter.lua")
    wh.click(d, "#btn-run")
    check("the counter run finishes",
          d.wait("return !document.getElementById('btn-run').disabled && document.getElementById"
                 "('output-console').textContent.includes('Process finished');", timeout=180))
    r = js(d, """
        const consoleEl = document.getElementById("output-console");
        let counter = "";
        for (let i = 0; i < 100000; i += 1) counter += "\\r" + String(i).padStart(7, "0");
        const blocks = [...consoleEl.children];
        const kept = blocks.map((b) => parseFloat(b.style.containIntrinsicSize));
        const single = document.createElement("pre");
        single.className = "console";
        single.style.cssText = "position: absolute; left: 0; top: 0; visibility: hidden; overflow: hidden;"
          + " height: auto; box-sizing: border-box; width: " + consoleEl.offsetWidth + "px";
        single.textContent = consoleEl.textContent;
        document.body.appendChild(single);
        for (const b of blocks) b.style.contentVisibility = "visible";
        const heights = blocks.map((b) => b.getBoundingClientRect().height);
        const chunked = consoleEl.scrollHeight;
        const whole = single.scrollHeight;
        single.remove();
        for (const b of blocks) b.style.contentVisibility = "";
        const ratios = kept.map((k, i) => k / heights[i]).filter((x, i) => blocks[i].textContent.length > 2000);
        return { text: consoleEl.textContent.includes(counter), blocks: blocks.length, chunked, whole,
                 off: ratios.filter((x) => !(x > 0.9 && x < 1.3)).slice(0, 8), ratios: ratios.length };
    """) or {}
    check("the console holds the counter whole", r.get("text") is True, r)
    check("the counter spreads over many blocks", (r.get("blocks") or 0) > 50, r)
    check("cut where its rows start, the counter shows the rows of one block",
          r.get("chunked") is not None and abs(r["chunked"] - r["whole"]) < 2, r)
    check("a block of the counter keeps about its rows' height while skipped",
          (r.get("ratios") or 0) > 50 and r.get("off") == [], r)


# The wheel, the selection and the place, on 2 MiB of output.
MARK = """
    // The character at the top of the console's view, and its distance from the view's top.
    const c = document.getElementById("output-console");
    const box = c.getBoundingClientRect();
    let r = null;
    for (let i = 0; i < 20 && !(r && c.contains(r.startContainer) && r.startContainer.nodeType === 3); i += 1) {
      if (i > 0) await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 20)));
      r = document.caretRangeFromPoint(box.left + 30, box.top + 12 + (i % 3) * 6);
    }
    if (!r || !c.contains(r.startContainer) || r.startContainer.nodeType !== 3) return null;
    window.__mark = [r.startContainer, Math.min(r.startOffset, r.startContainer.length - 1)];
    const m = document.createRange();
    m.setStart(window.__mark[0], window.__mark[1]);
    m.setEnd(window.__mark[0], window.__mark[1] + 1);
    return m.getBoundingClientRect().top - box.top;
"""

SETTLED = """
    // Once the view rests: how far the marked character moved, and the wheel's step.
    const c = document.getElementById("output-console");
    const start = c.scrollTop;
    let last = start, same = 0, moved = false;
    const t0 = performance.now();
    while ((same < 3 || (!moved && performance.now() - t0 < 1000)) && performance.now() - t0 < 5000) {
      await new Promise((r) => setTimeout(r, 40));
      if (c.scrollTop !== start) moved = true;
      if (c.scrollTop === last) same += 1; else { same = 0; last = c.scrollTop; }
    }
    const [node, at] = window.__mark;
    const m = document.createRange();
    m.setStart(node, at);
    m.setEnd(node, at + 1);
    return [m.getBoundingClientRect().top - c.getBoundingClientRect().top, window.__step ?? null];
"""


def flood_run(d, root, entry):
    run_settings(root, "lua", entry)
    wh.click(d, "#btn-run")
    return (wait_console(d, "Output truncated", timeout=300, step=0.5) and
            d.wait("return !document.getElementById('btn-run').disabled && document.getElementById"
                   "('output-console').textContent.includes('Process finished');", timeout=120))


def console_box(d):
    return js(d, "const b = document.getElementById('output-console').getBoundingClientRect();"
                 " return [b.left + window.screenX, b.top + window.screenY, b.width, b.height];")


def wheel_up(d, display, entry, label, notches=100):
    """Scrolls up one wheel step at a time from the middle of a 2 MiB run, through blocks
    never drawn before: a step moves the text by one step (a block first laid out above
    the view keeps the text in place). A step that a block's first layout cuts short
    still happens now and then (the rest of it follows); one in ten is the bound, where
    heights left to estimates made about every third step jump."""
    check(f"the {label} flood runs to its end", flood_run(d, display[1], entry))
    js(d, """
        const c = document.getElementById("output-console");
        c.scrollTop = c.scrollHeight / 2;
        window.__step = null;
        c.addEventListener("wheel", (e) => { window.__step = Math.abs(e.deltaY); });
        await new Promise((r) => setTimeout(r, 600));
        return null;
    """)
    left, top, width, height = console_box(d)
    pointer = wh.Pointer(display[0])
    jumps = []
    try:
        pointer.move(left + width / 2, top + height / 2)
        time.sleep(0.2)
        for i in range(notches):
            before = js(d, MARK)
            if before is None:
                jumps.append((i, "no text at the top"))
                continue
            pointer.xtst.XTestFakeButtonEvent(pointer.dpy, 4, 1, 0)
            pointer.xtst.XTestFakeButtonEvent(pointer.dpy, 4, 0, 0)
            pointer.x11.XFlush(pointer.dpy)
            after, step = js(d, SETTLED) or [None, None]
            if after is None or step is None or abs((after - before) - step) > 2:
                jumps.append((i, before, after, step))
    finally:
        pointer.close()
    print(f"     {len(jumps)} of {notches} wheel steps through the {label} jumped: {jumps[:8]}",
          flush=True)
    check(f"wheel steps up through the {label} move the text one step", len(jumps) <= notches // 10,
          f"{len(jumps)} of {notches} steps jumped: {jumps[:5]}")


def select_all_copies(d, display, keys):
    """Ctrl+A in the console and Ctrl+C copy the console's whole text; a paste shows it."""
    left, top, width, height = console_box(d)
    pointer = wh.Pointer(display)
    try:
        pointer.move(left + width / 2, top + height / 2)
        time.sleep(0.1)
        pointer.button(True)
        pointer.button(False)
    finally:
        pointer.close()
    time.sleep(0.3)
    keys.press(ord("a"), keys.CTRL)
    # Selected whole, the console's blocks are all laid out: that takes its time.
    selected = d.wait("const c = document.getElementById('output-console');"
                      " return getSelection().toString().length === c.textContent.length;", timeout=120)
    check("Ctrl+A in the console selects its text", selected)
    js(d, "window.__copied = false; document.addEventListener('copy', () => setTimeout(() =>"
          " { window.__copied = true; }, 0), { once: true }); return null;")
    keys.press(ord("c"), keys.CTRL)
    d.wait("return window.__copied;", timeout=60)
    time.sleep(0.5)
    js(d, """
        const area = document.createElement("textarea");
        area.id = "paste-probe";
        area.style.cssText = "position: fixed; left: 0; top: 0; width: 50px; height: 20px;";
        document.body.appendChild(area);
        area.focus();
        return null;
    """)
    keys.press(ord("v"), keys.CTRL)
    # The paste of 2 MiB takes its time: wait until the field stops growing.
    last = -1
    for _ in range(120):
        size = js(d, "return document.getElementById('paste-probe').value.length;")
        if size and size == last:
            break
        last = size
        time.sleep(0.5)
    r = js(d, """
        const area = document.getElementById("paste-probe");
        const text = document.getElementById("output-console").textContent;
        const pasted = area.value;
        area.remove();
        let at = 0;
        while (at < text.length && text[at] === pasted[at]) at += 1;
        return { same: pasted === text, pasted: pasted.length, text: text.length, differs: at };
    """) or {}
    check("Ctrl+A and Ctrl+C in the console copy its whole text", r.get("same") is True, r)


def place_kept(d, root):
    """The console keeps its place across the bottom tabs and the views of the rail: the end
    while following (also after a run shown in a hidden pane), else the line at its top."""
    at_end = ("const c = document.getElementById('output-console');"
              " return c.scrollHeight - c.scrollTop - c.clientHeight;")
    # Scrolled to its end, the console follows the output again.
    js(d, """
        const c = document.getElementById("output-console");
        c.scrollTop = c.scrollHeight;
        await new Promise((r) => setTimeout(r, 300));
        return null;
    """)
    wh.click(d, '.bottom-tab[data-bottom-tab="problems"]')
    wh.click(d, '.bottom-tab[data-bottom-tab="output"]')
    left = js(d, at_end)
    check("back on the Output tab the console is still at its end", left is not None and left < 2, left)
    js(d, """
        const c = document.getElementById("output-console");
        c.scrollTop = c.scrollHeight / 3;
        await new Promise((r) => setTimeout(r, 400));
        return null;
    """)
    before = js(d, MARK)
    moved = []
    for view in ("home", "hub", "settings"):
        wh.click(d, f'.nav-item[data-view="{view}"]')
        wh.click(d, '.nav-item[data-view="workspace"]')
        time.sleep(0.3)
        after = js(d, SETTLED)
        if before is None or after is None or abs(after[0] - before) > 1:
            moved.append((view, before, after))
    wh.click(d, '.bottom-tab[data-bottom-tab="terminal"]')
    wh.click(d, '.bottom-tab[data-bottom-tab="output"]')
    after = js(d, SETTLED)
    if before is None or after is None or abs(after[0] - before) > 1:
        moved.append(("terminal", before, after))
    check("a place scrolled to stays across the rail's views and the bottom tabs", not moved, moved)
    # A run while another tab shows: coming back, the console shows the run's end (its
    # 400 lines do not fit in the view).
    run_settings(root, "lua", "count.lua")
    wh.click(d, '.bottom-tab[data-bottom-tab="problems"]')
    wh.click(d, "#btn-run")
    d.wait("return document.getElementById('run-state-badge').textContent === 'Completed';",
           timeout=LONG)
    time.sleep(0.5)
    wh.click(d, '.bottom-tab[data-bottom-tab="output"]')
    time.sleep(0.3)
    r = js(d, "const c = document.getElementById('output-console');"
              " return [c.scrollHeight - c.scrollTop - c.clientHeight, c.scrollHeight > 2 * c.clientHeight];")
    check("after a run shown in a hidden pane the console shows its end",
          r is not None and r[0] < 2 and r[1], r)


def wheel_copy_place(d, root):
    display = wh.env["DISPLAY"]
    wid = wh.x_window(display, wh.TITLE)
    keys = wh.Keyboard(display)
    try:
        wheel_up(d, (display, root), "short.lua", "short lines")
        keys.focus(wid)
        select_all_copies(d, display, keys)
        place_kept(d, root)
        wheel_up(d, (display, root), "wrapped.lua", "wrapped lines")
    finally:
        keys.close()


def terminal(d, root):
    wh.click(d, '.bottom-tab[data-bottom-tab="terminal"]')
    check("the terminal starts",
          d.wait("return document.getElementById('terminal-output').textContent.includes('started in');",
                 timeout=LONG))
    # The label shows the shell and its folder from the started event, then the folder the
    # command answered.
    label = js(d, "return document.getElementById('term-cwd-label').textContent;") or ""
    check("the terminal's label ends with the folder", label.endswith(root), label)
    # Events reach the page in batches: a listener that throws (here one registered after
    # the page's own) stops neither the page's listener nor the events after it.
    js(d, """
        window.__seen = [];
        await window.__MIRELO__.event.listen("terminal:event", (e) => { window.__seen.push(e.payload.kind); throw new Error("listener fails"); });
        return null;
    """)
    js(d, """
        document.getElementById("terminal-input").value = 'echo "$((6*7))-$PWD"; echo second';
        document.getElementById("btn-term-send").click();
        return null;
    """)
    shown = d.wait("return document.getElementById('terminal-output').textContent"
                   ".includes(`42-${args[0]}\\nsecond\\n`);", root, timeout=LONG)
    check("a command typed into the Terminal tab shows its output", shown)
    text = js(d, "return document.getElementById('terminal-output').textContent;") or ""
    check("the typed command is echoed", '\u276f echo "$((6*7))-$PWD"; echo second\n' in text, text)
    seen = js(d, "return window.__seen;") or []
    check("a failing listener does not stop the events", "output" in seen, seen)
    wh.click(d, "#btn-term-stop")
    check("the terminal stops",
          d.wait("return document.getElementById('terminal-output').textContent"
                 ".includes('[Terminal stopped]');"))


def preview(d, root):
    js(d, """
        const frame = document.getElementById("preview-iframe");
        window.__framed = [];
        frame.addEventListener("load", () => window.__framed.push(frame.getAttribute("src")));
        document.getElementById("btn-preview-web").click();
        return null;
    """)
    url = d.wait("return (window.__framed ?? []).find((src) => src.startsWith('http://127.0.0.1:'));",
                 timeout=LONG) or ""
    check("the preview frame loads the served page",
          re.fullmatch(r"http://127\.0\.0\.1:\d+/index\.html", url) is not None, url)
    shown_url = js(d, "return document.getElementById('preview-url').value;")
    check("the address field shows the page's address", shown_url == url, shown_url)
    # The frame's own document is the served page.
    status, value = d.request("POST", d.session + "/frame", {"id": {ELEMENT: wh.element(d, "#preview-iframe")}})
    shown = None
    try:
        if check("the preview frame can be entered", status == 200, value):
            shown = d.wait("return document.body?.textContent.includes('served') &&"
                           " [document.title, document.body.textContent];", timeout=LONG)
    finally:
        d.request("POST", d.session + "/frame/parent", {})
    check("the frame's document is the served page", shown == ["site", "served \u2713"], shown)
    port = urllib.parse.urlsplit(url).port
    state = js(d, "return document.getElementById('status-state').textContent;")
    check("the status bar names the preview's port", state == f"Preview: localhost:{port}", state)


def main():
    display = wh.start_xvfb()
    wh.env["DISPLAY"] = display
    root = tempfile.mkdtemp(prefix="quenlow-console-")
    os.mkdir(os.path.join(root, ".mirelo"))
    files = {
        "hello.lua": 'print("hello from lua")\n',
        "busy.lua": "print('spinning')\nwhile true do end\n",
        "ask.py": 'name = input("name? ")\nprint("got " + name)\n',
        "flood.lua": "local line = string.rep('x', 39)\nfor i = 1, 53000 do print(line) end\n",
        "short.lua": "for i = 1, 60000 do print(string.format('line %06d %s', i, string.rep('x', 26))) end\n",
        "count.lua": "for i = 1, 400 do print('count ' .. i) end\n",
        "counter.lua": "for i = 0, 99999 do io.write(string.format('\\r%07d', i)) end\n",
        "wrapped.lua": "for i = 1, 4000 do print(string.format('wrap %05d ', i) .. string.rep('y', 588)) end\n",
        "index.html": "<!doctype html><title>site</title><p>served \u2713</p>",
    }
    for name, text in files.items():
        with open(os.path.join(root, name), "w", encoding="utf-8") as f:
            f.write(text)
    run_settings(root, "lua", "hello.lua")
    driver = wh.Driver(dict(wh.env, MIRELO_TEST_AUTOMATION="1"))
    try:
        driver.start(wh.MIRELO)
        if check("the page starts", driver.wait_started()) and check(
                "the page opens the project folder",
                driver.reopen_with_folder(root, {"clearOutput": True, "autoFocusStdin": False,
                                                 # A loaded machine may take the flood of an
                                                 # instrumented build past the default 30 s.
                                                 "timeoutSecs": 300})):
            # Each part runs on what the one before left; a part that breaks is a failure
            # and the next still runs.
            for part in (lua_hello, python_input, stop_busy_loop, output_flood, counter_rows, wheel_copy_place,
                         terminal, preview):
                try:
                    part(driver, root)
                except Exception:  # noqa: BLE001
                    check(f"{part.__name__} runs to its end", False, traceback.format_exc())
    finally:
        driver.end()
        shutil.rmtree(root, ignore_errors=True)
    return wh.report()


if __name__ == "__main__":
    wh.run(main)
