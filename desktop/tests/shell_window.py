#!/usr/bin/env python3
"""The shell of the real `mirelo` window under Xvfb, driven through WebKitWebDriver.

Usage: shell_window.py <path to mirelo-test> <the page folder it embeds>

Launches the program with test automation switched on (MIRELO_TEST_AUTOMATION=1) and
checks the window, the page's policy and assets, the page interface, local storage and the
chosen theme and language across a restart and a move of the storage root, the refusal
of other frames and navigations, and the exit codes. Prints one PASS/FAIL line per check;
exits 1 if any check failed. Python standard library only.
"""
import ctypes
import http.server
import os
import re
import shutil
import subprocess
import threading

import window_harness as wh
from window_harness import (CSP, DIST, ICONS, MIRELO, PAGE_STARTED, TIMEOUT, TITLE, Driver,
                            Pointer, check, exit_code_launcher, geometry, pid_alive, report, run,
                            settled_geometry, start_xvfb, wait_for, x_window, xprop)


# ---------------------------------------------------------------- a local page server
class ProbeHandler(http.server.BaseHTTPRequestHandler):
    seen = []

    def do_GET(self):
        ProbeHandler.seen.append(self.path)
        body = PROBE_PAGE.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


# The page a preview frame could show: it tries every way to reach the shell.
PROBE_PAGE = """<!doctype html><meta charset="utf-8"><script>
(async () => {
  const out = { api: typeof window.__MIRELO__ };
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mirelo;
  out.handler = typeof h;
  if (h) {
    const tries = [
      JSON.stringify({ kind: 'invoke', command: 'test_echo', args: { value: 'leak' } }),
      JSON.stringify({ kind: 'invoke', command: 'test_echo', args: { value: 'leak' }, token: '' }),
      JSON.stringify({ kind: 'window', op: 'close', token: 'guess' }),
    ];
    out.replies = [];
    for (const t of tries) {
      try { out.replies.push(JSON.parse(await h.postMessage(t))); }
      catch (e) { out.replies.push({ thrown: String(e) }); }
    }
  }
  try { out.parentApi = typeof window.parent.__MIRELO__; } catch (e) { out.parentApi = 'blocked'; }
  window.parent.postMessage(JSON.stringify(out), '*');
})();
</script>"""


def serve_probe():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ProbeHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


# ---------------------------------------------------------------- the checks
def check_exit_codes():
    headless = {k: v for k, v in wh.env.items() if k != "DISPLAY"}
    no_display = subprocess.run([MIRELO], env=headless, capture_output=True, text=True, timeout=TIMEOUT)
    check("exit 101 without a display", no_display.returncode == 101,
          f"{no_display.returncode} {no_display.stderr[-300:]}")
    check("no display is reported as a failed shell",
          "Error while running Quenlow desktop application" in no_display.stderr,
          no_display.stderr[-300:])
    no_home = {k: v for k, v in headless.items()
               if k not in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME")}
    no_core = subprocess.run([MIRELO], env=no_home, capture_output=True, text=True, timeout=TIMEOUT)
    check("exit 101 when the core cannot be created",
          no_core.returncode == 101 and "Failed to initialize Quenlow core" in no_core.stderr,
          f"{no_core.returncode} {no_core.stderr[-300:]}")


def check_window(d, display):
    check("the page is the app's own", d.get("/url") == "mirelo://app/index.html", d.get("/url"))
    rect = d.get("/window/rect")
    check("window size 1440 x 920", (rect.get("width"), rect.get("height")) == (1440, 920), rect)
    wid = wait_for(lambda: x_window(display, TITLE), timeout=20)
    if check("window title", wid is not None, "no X window with the title"):
        hints = xprop(display, wid, "WM_NORMAL_HINTS")
        check("minimum size 820 x 560", "minimum size: 820 by 560" in hints, hints)
        motif = xprop(display, wid, "_MOTIF_WM_HINTS")
        # flags, functions, decorations: decorations 0 means no system frame.
        fields = re.findall(r"0x[0-9a-f]+|\d+", motif.split("=", 1)[-1])
        check("no system frame", len(fields) >= 3 and int(fields[2], 0) == 0, motif)
        pictures = [n for n in os.listdir(ICONS) if n.endswith(".png")] if os.path.isdir(ICONS) else []
        if pictures:
            icons = xprop(display, wid, "_NET_WM_ICON")
            check("window icon set", "_NET_WM_ICON(CARDINAL)" in icons, icons[:80])
    return wid


def check_policy_and_assets(d):
    csp = d.run("const r = await fetch('/index.html'); return r.headers.get('content-security-policy');")
    check("the page is served with the exact policy", csp.get("ok") == CSP, csp)
    inline = d.run("""
        const s = document.createElement('script');
        s.textContent = 'window.__inlineRan = true;';
        document.body.appendChild(s);
        const b = document.createElement('button');
        b.setAttribute('onclick', 'window.__handlerRan = true;');
        document.body.appendChild(b); b.click(); b.remove();
        const p = document.createElement('p');
        p.setAttribute('style', 'color: rgb(1, 2, 3)');
        document.body.appendChild(p);
        const color = getComputedStyle(p).color; p.remove();
        await new Promise(r => setTimeout(r, 50));
        return { script: window.__inlineRan === true, handler: window.__handlerRan === true, color };
    """)
    check("an injected inline script does not run", inline.get("ok", {}).get("script") is False, inline)
    check("an inline event handler does not run", inline.get("ok", {}).get("handler") is False, inline)
    check("an inline style applies", inline.get("ok", {}).get("color") == "rgb(1, 2, 3)", inline)

    expected = {".html": "text/html", ".js": "text/javascript", ".css": "text/css",
                ".png": "image/png", ".woff2": "font/woff2"}
    keys = ["/"] + sorted("/" + os.path.relpath(os.path.join(root, f), DIST)
                          for root, _, files in os.walk(DIST) for f in files)
    answers = d.run("""
        const out = {};
        for (const k of args[0]) {
          const r = await fetch(k);
          const body = await r.arrayBuffer();
          out[k] = [r.status, r.headers.get('content-type'), body.byteLength];
        }
        return out;
    """, keys).get("ok", {})
    for key in keys:
        ext = os.path.splitext(key if key != "/" else "/index.html")[1]
        size = os.path.getsize(os.path.join(DIST, (key if key != "/" else "/index.html")[1:]))
        got = answers.get(key)
        check(f"asset {key}", got is not None and got[0] == 200 and got[2] == size and
              (got[1] or "").split(";")[0] == expected.get(ext, "application/octet-stream"), got)
    missing = d.run("const r = await fetch('/no/such/file.js'); return r.status;")
    check("an unknown path is 404", missing.get("ok") == 404, missing)

    # The page's answer preloads the faces its first paint uses (each declared by its style
    # sheet), as fonts fetched the way the style sheet fetches them (else each is fetched
    # twice); the faces of other ranges wait until a character of theirs shows.
    faces = d.run("""
        await document.fonts.ready;
        const link = (await fetch('/')).headers.get('link') || '';
        const preloads = link.split(/,\\s*/).filter(Boolean).map((entry) => {
          const url = (/^<([^>]*)>/.exec(entry) || [])[1];
          const params = entry.split(/;\\s*/).slice(1).sort();
          return [new URL(url, location.href).pathname, params.join('; ')];
        });
        // The style sheet's faces and the document's faces come in the same order.
        const declared = [];
        for (const sheet of document.styleSheets)
          for (const rule of sheet.cssRules)
            if (rule instanceof CSSFontFaceRule) {
              const m = /url\\(\"?([^")]*)\"?\\)/.exec(rule.style.getPropertyValue('src'));
              declared.push([new URL(m[1], sheet.href).pathname, rule.style.getPropertyValue('font-family').replace(/"/g, ''),
                             rule.style.getPropertyValue('font-weight')]);
            }
        const used = [...document.fonts].map((f) => [f.family.replace(/"/g, ''), f.weight, f.status]);
        const paired = declared.length === used.length && declared.every((d, i) => d[1] === used[i][0] && d[2] === used[i][1]);
        return { preloads, paired, declared: declared.map((d) => d[0]).sort(),
                 used: declared.filter((d, i) => used[i]?.[2] === 'loaded').map((d) => d[0]).sort() };
    """).get("ok") or {}
    preloads = faces.get("preloads", [])
    named = sorted(p[0] for p in preloads)
    check("the page preloads exactly the faces its first paint uses",
          faces.get("paired") is True and named == faces.get("used") and len(named) == 7 and
          set(named) < set(faces.get("declared", [])) and len(faces.get("declared", [])) == 11, faces)
    check("each preload is a font fetched as the style sheet fetches it",
          all(p[1] == 'as=font; crossorigin; rel=preload; type="font/woff2"' for p in preloads), preloads)


def check_page_interface(d):
    value = {"text": "héllo ✓", "list": [1, 2.5, None, True], "nested": {"a": {"b": []}}}
    echo = d.run("return await window.__MIRELO__.invoke('test_echo', { value: args[0] });", value)
    check("invoke round trip", echo.get("ok") == value, echo)
    fail = d.run("return await window.__MIRELO__.invoke('test_fail', { text: 'Not found: x ✓' });")
    check("a failure rejects with the plain text",
          fail.get("err") == "Not found: x ✓" and fail.get("type") == "string", fail)
    unknown = d.run("return await window.__MIRELO__.invoke('Test_Echo', {});")
    check("an unknown command rejects with its name",
          unknown.get("err") == "Command Test_Echo not found" and unknown.get("type") == "string",
          unknown)
    thrown = d.run("return await window.__MIRELO__.invoke('test_throw', {});")
    check("an exception in a command becomes its failure text",
          thrown.get("type") == "string" and thrown.get("err", "").startswith("Command test_throw failed: "),
          thrown)
    bad_args = d.run("return await window.__MIRELO__.invoke('test_echo', 5);")
    check("arguments that are not an object are refused", bad_args.get("type") == "string", bad_args)

    events = d.run("""
        const got = [];
        await window.__MIRELO__.event.listen('test:event', (e) => got.push([e.event, e.payload.n]));
        const stop = await window.__MIRELO__.event.listen('test:other', () => got.push('other'));
        stop();
        const count = await window.__MIRELO__.invoke('test_emit', { event: 'test:event', count: 300 });
        await window.__MIRELO__.invoke('test_emit', { event: 'test:other', count: 1 });
        const until = Date.now() + 60000;
        while (got.length < count && Date.now() < until) await new Promise(r => setTimeout(r, 20));
        return got;
    """)
    got = events.get("ok") or []
    check("events reach the listener in order",
          got == [["test:event", n] for n in range(300)], str(got[:5]) + f" ... ({len(got)})")

    ops = d.run("""
        const w = window.__MIRELO__.window;
        const out = { maximized: await w.isMaximized() };
        for (const [name, call] of [['setSize', () => w.setSize(100, 100)],
                                    ['setPosition', () => w.setPosition(0, 0)],
                                    ['setTitle', () => w.setTitle('x')]]) {
          try { await call(); out[name] = 'allowed'; } catch (e) { out[name] = e; }
        }
        return out;
    """).get("ok", {})
    check("the maximized query answers", ops.get("maximized") is False, ops)
    check("operations outside the grant are refused",
          ops.get("setSize") == "window:set_size not allowed" and
          ops.get("setPosition") == "window:set_position not allowed" and
          ops.get("setTitle") == "window:set_title not allowed", ops)


def check_isolation(d, probe_port, display):
    probe = f"http://127.0.0.1:{probe_port}/probe.html"
    framed = d.run("""
        const answer = new Promise((resolve) => window.addEventListener('message',
            (e) => resolve(JSON.parse(e.data)), { once: true }));
        const f = document.createElement('iframe');
        f.src = args[0];
        document.body.appendChild(f);
        const result = await answer;
        f.remove();
        return result;
    """, probe).get("ok", {})
    check("a frame from 127.0.0.1 has no page interface",
          framed.get("api") == "undefined" and framed.get("parentApi") == "blocked", framed)
    replies = framed.get("replies", [])
    check("a frame from 127.0.0.1 cannot invoke",
          len(replies) == 3 and all("err" in r and "ok" not in r for r in replies), framed)

    opened = d.run("return String(window.open(args[0]));", probe + "?popup")
    handles = d.get("/window/handles")
    check("new windows are refused", opened.get("ok") == "null" and len(handles) == 1,
          f"{opened} {handles}")
    # The page marks itself; a page that replaced it would not carry the mark.
    d.run("window.__stillHere = true; location.href = args[0]; return null;", probe + "?top")
    # The attempt reaches the server (or is stopped before); either way the app's page,
    # the same document, is what the view shows afterwards.
    wait_for(lambda: any("?top" in p for p in ProbeHandler.seen), timeout=10)
    wait_for(lambda: d.get("/url") == "mirelo://app/index.html", timeout=10)
    here = d.run("return window.__stillHere === true;")
    check("navigation away from the app is refused",
          d.get("/url") == "mirelo://app/index.html" and here.get("ok") is True,
          f"{d.get('/url')} {here}")
    after = d.run("return await window.__MIRELO__.invoke('test_echo', { value: 1 });")
    check("the page interface still works after the refusals", after.get("ok") == 1, after)




# Shows the Settings view, which loads when first shown, and waits until it has drawn.
SETTINGS_SHOWN = """
    document.querySelector('.nav-item[data-view="settings"]').click();
    const shownBy = Date.now() + 60000;
    while (!document.querySelector('#theme-gallery .theme-pill') && Date.now() < shownBy)
      await new Promise(r => setTimeout(r, 20));
"""


def choose_settings(d):
    """Chooses a theme and a language in the Settings view, as the user does."""
    chosen = d.run(PAGE_STARTED + SETTINGS_SHOWN + """
        for (const [id, value] of [['setting-theme', 'dracula'], ['setting-locale', 'ja']]) {
          const el = document.getElementById(id);
          el.value = value;
          el.dispatchEvent(new Event('change', { bubbles: true }));
        }
        const saved = JSON.parse(localStorage.getItem('mirelo.settings.v1'));
        return [document.documentElement.dataset.theme, saved.theme, saved.locale];
    """)
    check("a chosen theme applies and is saved", chosen.get("ok") == ["dracula", "dracula", "ja"], chosen)


def check_settings_kept(d):
    kept = d.run(PAGE_STARTED + SETTINGS_SHOWN + """
        return [document.documentElement.dataset.theme, document.getElementById('setting-theme').value,
                getComputedStyle(document.querySelector('.cm-editor')).backgroundColor,
                document.documentElement.lang,
                document.querySelector('.nav-item[data-view="settings"] [data-i18n]').textContent];
    """)
    check("the chosen theme and language survive a restart",
          kept.get("ok") == ["dracula", "dracula", "rgb(40, 42, 54)", "ja", "設定"], kept)


def send_close_request(display, wid):
    """Asks the window to close the way a window manager does: a WM_DELETE_WINDOW
    client message (the close button of a frame, Alt+F4)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    event = Event()
    event.client.type = 33  # ClientMessage
    event.client.window = int(wid, 16)
    event.client.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.client.format = 32
    event.client.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    event.client.data[1] = 0  # CurrentTime
    x11.XSendEvent(dpy, int(wid, 16), 0, 0, ctypes.byref(event))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


def check_close_prompt(d, display, rc_file):
    """With unsaved work the window manager's close request goes to the page, which asks;
    Cancel keeps the window, OK closes it."""
    wid = wait_for(lambda: x_window(display, TITLE), timeout=20)
    made = d.run(PAGE_STARTED + """
        document.querySelector('#home-starter-grid [data-starter="lua"]').click();
        // Page messages are handled in order: once this answers, the guard is in place.
        await window.__MIRELO__.invoke('test_echo', { value: 1 });
        return document.querySelector('#tabs-bar .tab-item.active .tab-dirty') !== null;
    """)
    check("an unsaved document is open", made.get("ok") is True, made)
    asked = """
        const until = Date.now() + 60000;
        const modal = document.getElementById('dialog-modal');
        while (modal.classList.contains('hidden') && Date.now() < until) await new Promise(r => setTimeout(r, 20));
        return [modal.classList.contains('hidden'), document.getElementById('dialog-message').textContent];
    """
    send_close_request(display, wid)
    shown = d.run(asked)
    check("the close request asks about the unsaved document",
          shown.get("ok") == [False, "Discard unsaved changes in untitled-1.lua and close Quenlow?"], shown)
    d.run("document.getElementById('dialog-cancel').click(); await new Promise(r => setTimeout(r, 500)); return null;")
    check("Cancel keeps the window", x_window(display, TITLE) is not None and not os.path.exists(rc_file))
    send_close_request(display, wid)
    again = d.run(asked)
    check("a second close request asks again", again.get("ok", [True])[0] is False, again)
    d.run("document.getElementById('dialog-ok').click(); return null;")
    code = wait_for(lambda: os.path.exists(rc_file) and open(rc_file).read().strip())
    check("OK closes the window, exit 0", code == "0", code)


def check_frame(d, display, wid):
    """Resizing from the edges (down to the minimum size only) and moving the window from
    a drag region, with real pointer input."""
    if wid is None:
        return
    pointer = Pointer(display)
    try:
        d.run("window.__presses = []; document.addEventListener('mousedown',"
              " (e) => window.__presses.push([e.clientX, e.clientY]), true); return null;")
        x, y, w, h = settled_geometry(display, wid)
        pointer.drag((x + w - 2, y + h // 2), (x + w - 202, y + h // 2))
        resized = wait_for(lambda: geometry(display, wid)[2] != w and geometry(display, wid), timeout=10)
        check("the right edge resizes the window", resized and abs(resized[2] - (w - 200)) <= 4,
              f"{(x, y, w, h)} -> {geometry(display, wid)}")
        x, y, w, h = settled_geometry(display, wid)
        pointer.drag((x + w - 2, y + h - 2), (x + 100, y + 100))
        small = wait_for(lambda: geometry(display, wid)[2:] == (820, 560) and geometry(display, wid),
                         timeout=10)
        check("the window cannot be made smaller than 820 x 560", bool(small), geometry(display, wid))
        presses = d.run("return window.__presses;").get("ok")
        check("presses on the edge never reach the page", presses == [], presses)

        # The brand name carries the drag-region marker in the page's title bar.
        spot = d.run("""
            const el = document.querySelector('[data-drag-region]:not(:has(*))') ||
                       document.querySelector('[data-drag-region]');
            const r = el.getBoundingClientRect();
            return [r.left + Math.min(r.width / 2, 20), r.top + r.height / 2];
        """).get("ok")
        # The page has laid itself out again after the resizes before it is pressed; the
        # press is held long enough for a slow (sanitized) page to see it before the move.
        d.run("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return null;")
        x, y, w, h = settled_geometry(display, wid)
        pointer.drag((x + spot[0], y + spot[1]), (x + spot[0] + 150, y + spot[1] + 80), hold=1.0)
        moved = wait_for(lambda: geometry(display, wid)[:2] != (x, y) and geometry(display, wid),
                         timeout=10)
        check("a drag region moves the window", moved and moved[:2] == (x + 150, y + 80) and
              moved[2:] == (w, h), f"{(x, y, w, h)} -> {geometry(display, wid)}")
        pointer.move(x + 400, y + 300)
        inside = d.run("window.__presses = []; return null;")
        pointer.button(True)
        pointer.button(False)
        got = wait_for(lambda: d.run("return window.__presses;").get("ok"), timeout=10)
        check("a press inside the window reaches the page", bool(got) and inside.get("ok") is None, got)
    finally:
        pointer.close()


def check_dialogs(d, display):
    several = d.run("return await window.__MIRELO__.dialog.open({ directory: false, multiple: true, title: 'x' });")
    check("choosing several files is refused with a text", several.get("type") == "string", several)
    # The folder dialog opens as a window of its own; its promise stays pending until the
    # user answers (nobody does here: the program is closed with the dialog open).
    d.run("window.__MIRELO__.dialog.open({ directory: true, multiple: false, title: args[0] }); return null;",
          "Choose a test folder")
    check("the folder dialog opens", bool(wait_for(lambda: x_window(display, "Choose a test folder"),
                                                   timeout=30)))


def holders(folder):
    """The processes with a file under `folder` open."""
    found = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                if os.readlink(f"/proc/{pid}/fd/{fd}").startswith(folder + os.sep):
                    found.add(int(pid))
        except OSError:
            continue
    return found


def restart(d, launcher, rc_file):
    if os.path.exists(rc_file):
        os.remove(rc_file)
    d.start(launcher)
    wait_for(lambda: d.run("return typeof window.__MIRELO__;").get("ok") == "object")


def close_and_wait(d, rc_file):
    d.run("await window.__MIRELO__.window.close(); return null;")
    code = wait_for(lambda: os.path.exists(rc_file) and open(rc_file).read().strip())
    d.end()
    return code


def check_root_move_keeps_page_data(d, launcher, rc_file, fixed, moved_root):
    """The page's local storage stays in its per-user folder when the storage root
    moves, and a folder an earlier build kept under the root is taken over at start."""
    restart(d, launcher, rc_file)
    kept = d.run("return localStorage.getItem('mirelo.test');")
    check("local storage survives a move of the storage root", kept.get("ok") == "kept ✓", kept)
    check_settings_kept(d)
    check("nothing of the page's data goes under the new root",
          not os.path.exists(os.path.join(moved_root, "webview")), os.listdir(moved_root))
    check("exit 0 after the root move", close_and_wait(d, rc_file) == "0")

    # The layout of earlier builds: the page's data under the chosen root, moved once the
    # web view's own processes have let go of it.
    check("the web view's processes let go of its folder",
          wait_for(lambda: not holders(fixed), timeout=30), holders(fixed))
    earlier = os.path.join(moved_root, "webview")
    shutil.move(fixed, earlier)
    os.remove(os.path.join(earlier, ".fixed-folder"))
    restart(d, launcher, rc_file)
    taken = d.run("return localStorage.getItem('mirelo.test');")
    check("local storage kept under the root by an earlier build is taken over",
          taken.get("ok") == "kept ✓", taken)
    check("the earlier folder is moved, not copied",
          not os.path.exists(earlier) and os.path.isfile(os.path.join(fixed, ".fixed-folder")),
          os.listdir(moved_root))
    check("exit 0 after the takeover", close_and_wait(d, rc_file) == "0")


def main():
    display = start_xvfb()
    wh.env["DISPLAY"] = display
    check_exit_codes()

    rc_file = os.path.join(wh.work, "exit-code")
    launcher = exit_code_launcher()
    driver = Driver(dict(wh.env, MIRELO_TEST_AUTOMATION="1", MIRELO_BINARY=MIRELO,
                         MIRELO_EXIT_FILE=rc_file))
    probe = serve_probe()
    try:
        driver.start(launcher)
        ready = wait_for(lambda: driver.run("return typeof window.__MIRELO__;").get("ok") == "object")
        check("the page interface is present", bool(ready))
        wid = check_window(driver, display)
        check_policy_and_assets(driver)
        check_page_interface(driver)
        check_isolation(driver, probe.server_address[1], display)

        check_frame(driver, display, wid)
        choose_settings(driver)
        check_dialogs(driver, display)
        stored = driver.run("localStorage.setItem('mirelo.test', 'kept ✓'); return localStorage.getItem('mirelo.test');")
        check("local storage writes", stored.get("ok") == "kept ✓", stored)
        child = driver.run("return await window.__MIRELO__.invoke('test_spawn_group', {});").get("ok")
        check("a child process group runs", isinstance(child, int) and pid_alive(child), child)
        driver.run("await window.__MIRELO__.window.close(); return null;")
        code = wait_for(lambda: os.path.exists(rc_file) and open(rc_file).read().strip())
        check("exit 0 when the window closes", code == "0", code)
        check("child process groups end with the program",
              isinstance(child, int) and wait_for(lambda: not pid_alive(child), timeout=10), child)
        driver.end()

        os.remove(rc_file)
        driver.start(launcher)
        wait_for(lambda: driver.run("return typeof window.__MIRELO__;").get("ok") == "object")
        again = driver.run("return localStorage.getItem('mirelo.test');")
        check("local storage survives a restart", again.get("ok") == "kept ✓", again)
        check_settings_kept(driver)
        data_root = os.path.join(wh.env["XDG_DATA_HOME"], "mirelo", "webview")
        check("local storage lives under the data root", os.path.isdir(data_root), data_root)
        moved_root = os.path.join(wh.work, "moved-root")
        moved = driver.run("return await window.__MIRELO__.invoke('set_storage_root', "
                           "{ newPath: args[0], migrate: true });", moved_root)
        check("the storage root moves", moved.get("ok") == moved_root, moved)
        check_close_prompt(driver, display, rc_file)
        driver.end()
        check_root_move_keeps_page_data(driver, launcher, rc_file, data_root, moved_root)
    finally:
        probe.shutdown()
        driver.end()
    return report()


if __name__ == "__main__":
    run(main)
