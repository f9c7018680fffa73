#!/usr/bin/env python3
"""The window checks' harness: the real `mirelo` window under Xvfb, driven through
WebKitWebDriver (its own small client here), and the steps the checks take in it.

A check script imports it (`import window_harness as wh`) and runs its `main` with
`wh.run(main)`; it names the program and its page as its two arguments:
  <check>.py <path to mirelo-test> <the page folder it embeds>
(`mirelo-test` is `mirelo` with the test commands test_echo, test_fail, test_emit and
test_spawn_group). The harness gives the checks' reports (`check`, `report`), a private
Xvfb display, the environment the program runs with (`env`: a home and XDG folders in a
temporary folder, `work`, both made when first used, never on import), the WebDriver
client (`Driver`), the X window and pointer helpers, the keyboard of the native dialogs
(through XTEST), and the page helpers (`js`, `wait_page`, `click`, `answer_dialog`...).
Python standard library only.
"""
import ctypes
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

# A window check names the program and its page; a benchmark that borrows the harness
# starts its own program.
MIRELO = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else None
DIST = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
ICONS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "icons")
TITLE = "Quenlow — Code. Run. Learn. Explore."
CSP = ("default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
       "img-src 'self' data: http://127.0.0.1:* http://localhost:*; "
       "frame-src 'self' http://127.0.0.1:* http://localhost:*; script-src 'self'")
TIMEOUT = 90  # generous: the program runs under AddressSanitizer

failures = []


def check(name, ok, detail=""):
    print(("PASS " if ok else "FAIL ") + name + (f"  [{detail}]" if detail and not ok else ""),
          flush=True)
    if not ok:
        failures.append(name)
    return ok


def wait_for(predicate, timeout=TIMEOUT, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---------------------------------------------------------------- environment
# The checks' temporary folder `work` and the environment `env` the program runs with
# (a `home` and XDG folders inside that folder) are made when first used, as members of
# this module, so that importing the harness makes nothing.
_made = {}


def _prepare():
    if not _made:
        work = tempfile.mkdtemp(prefix="mirelo-window-")
        home = os.path.join(work, "home")
        runtime_dir = os.path.join(work, "run")
        for d in (home, runtime_dir):
            os.makedirs(d, mode=0o700)
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "DISPLAY")}
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_RUNTIME_DIR": runtime_dir,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            # WebKit and GTK keep caches for the life of the process: no leak report for them.
            "ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"])),
            "UBSAN_OPTIONS": ":".join(filter(None, [os.environ.get("UBSAN_OPTIONS"), "print_stacktrace=1"])),
        })
        _made.update(work=work, home=home, env=env)
    return _made


def __getattr__(name):
    if name in ("work", "home", "env"):
        return _prepare()[name]
    raise AttributeError(f"module 'window_harness' has no attribute '{name}'")


procs = []


def start_xvfb(screen="1920x1080"):
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen + "x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    procs.append(xvfb)
    number = b""
    with os.fdopen(read_fd, "rb") as r:
        while not number.endswith(b"\n"):
            chunk = r.read(1)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
    return ":" + number.decode().strip()


def cleanup():
    for p in reversed(procs):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
    if _made:
        shutil.rmtree(_made["work"], ignore_errors=True)


def exit_code_launcher():
    """A script that runs $MIRELO_BINARY and then writes its exit status to
    $MIRELO_EXIT_FILE, for the driver to launch in place of the program."""
    launcher = os.path.join(_prepare()["work"], "launch.sh")
    with open(launcher, "w") as f:
        f.write('#!/bin/sh\n"$MIRELO_BINARY" "$@"\necho $? > "$MIRELO_EXIT_FILE"\n')
    os.chmod(launcher, 0o755)
    return launcher


def report():
    """After the checks: the end of the driver's and the program's output when a check
    failed, then the summary line. Returns the exit status."""
    if failures:
        with open(os.path.join(_prepare()["work"], "driver.log"), "rb") as f:
            lines = f.read().decode(errors="replace").splitlines()
        print("---- last lines of the driver's and the program's output ----")
        print("\n".join(lines[-60:]))
    print(f"{'FAILED: ' + ', '.join(failures) if failures else 'all checks passed'}")
    return 1 if failures else 0


def run(main):
    """Runs a window check's `main` and exits with its status; the display, the driver
    and the temporary folder go in any case."""
    try:
        sys.exit(main())
    finally:
        cleanup()


# ---------------------------------------------------------------- WebDriver client
class Driver:
    def __init__(self, environment):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.log = open(os.path.join(_prepare()["work"], "driver.log"), "ab")
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=environment,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        procs.append(self.proc)
        if not wait_for(self._ready, timeout=30):
            raise RuntimeError("WebKitWebDriver did not start")
        self.session = None

    def _ready(self):
        try:
            return self.request("GET", "/status", timeout=1)[0] == 200
        except OSError:
            return False

    def request(self, method, path, body=None, timeout=TIMEOUT):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return resp.status, json.loads(resp.read() or b"null")
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b"null")

    def start(self, binary):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": []}}}}
        status, value = self.request("POST", "/session", caps)
        if status != 200:
            raise RuntimeError(f"no session: {status} {value}")
        self.session = "/session/" + value["value"]["sessionId"]

    def get(self, what):
        return self.request("GET", self.session + what)[1]["value"]

    def run(self, script, *args):
        """Runs `script` as an async function body; its returned value (awaited) comes back."""
        wrapped = ("const done = arguments[arguments.length - 1];"
                   "(async (...args) => {" + script + "})(...Array.from(arguments).slice(0, -1))"
                   ".then(v => done({ok: v === undefined ? null : v}),"
                   " e => done({err: typeof e === 'string' ? e : 'Error: ' + String(e && e.message || e),"
                   " type: typeof e}));")
        status, value = self.request("POST", self.session + "/execute/async",
                                     {"script": wrapped, "args": list(args)})
        if status != 200:
            return {"driver_error": value}
        return value["value"]

    def wait(self, script, *args, timeout=15, step=0.025):
        """Runs `script` again and again until it returns a truthy value, and returns it
        (None after `timeout` seconds or a failed run)."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.run(script, *args).get("ok")
            if value or time.monotonic() > deadline:
                return value or None
            time.sleep(step)

    def wait_started(self):
        """Waits until the page has loaded whole and its editor is up; True then."""
        return bool(self.wait("return typeof window.__MIRELO__ === 'object' && "
                              "document.readyState === 'complete';", timeout=90) and
                    self.wait("return document.querySelector('#editor-host .cm-editor') !== null;",
                              timeout=30))

    def reload(self):
        """Loads the page again; True once the new page has started. The old page is
        marked first, so that nothing it answers before it goes counts as the new one's."""
        self.run("window.__oldPage = true; setTimeout(() => location.reload(), 0); return null;")
        return bool(self.wait("return !window.__oldPage && typeof window.__MIRELO__ === 'object' && "
                              "document.readyState === 'complete';", timeout=90) and
                    self.wait("return document.querySelector('#editor-host .cm-editor') !== null;",
                              timeout=30))

    def reopen_with_folder(self, folder, settings=None):
        """Opens `folder` in the page as a restart does: the settings (over `reopenLast`)
        and the recent folders go into local storage and the page loads again, reopening
        the folder with its run settings. True once the Run Configuration panel shows it."""
        self.run("""
            localStorage.setItem('mirelo.settings.v1', JSON.stringify(args[1]));
            localStorage.setItem('mirelo.recentFolders', JSON.stringify([args[0]]));
            setTimeout(() => location.reload(), 0);
            return null;
        """, folder, dict(settings or {}, reopenLast=True))
        return bool(self.wait("""
            return document.getElementById('cfg-cwd')?.value === args[0] &&
                   document.getElementById('cfg-language').value !== '';
        """, folder, timeout=60))

    def end(self):
        if self.session:
            try:
                self.request("DELETE", self.session, timeout=30)
            except OSError:
                pass
            self.session = None


# ---------------------------------------------------------------- processes, X windows, the pointer
def pid_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def x_window(display, title):
    """The id of the top-level X window with this title, or None."""
    out = subprocess.run(["xwininfo", "-root", "-tree", "-display", display],
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) "([^"]*)":', line)
        if m and m.group(2) == title:
            return m.group(1)
    return None


def xprop(display, wid, prop):
    return subprocess.run(["xprop", "-display", display, "-id", wid, prop],
                          capture_output=True, text=True).stdout


# The start of a page script that waits until the page has started: its editor is up and
# its theme applied.
PAGE_STARTED = """
    const until = Date.now() + 60000;
    while (!(document.querySelector('#editor-host .cm-editor') && document.documentElement.dataset.theme)
           && Date.now() < until) await new Promise(r => setTimeout(r, 20));
"""


class Pointer:
    """The X server's own pointer, moved and pressed through the XTEST extension, so the
    window gets real input events (WebDriver's input goes to the page directly)."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(display.encode())

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, 0, int(x), int(y), 0)
        self.x11.XFlush(self.dpy)

    def button(self, down):
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 1 if down else 0, 0)
        self.x11.XFlush(self.dpy)

    def drag(self, start, end, steps=20, hold=0.1):
        """Presses at `start`, waits `hold` seconds, moves to `end` in steps (paced like a
        hand), releases."""
        self.move(*start)
        time.sleep(0.1)
        self.button(True)
        time.sleep(hold)
        for i in range(1, steps + 1):
            time.sleep(0.03)
            self.move(start[0] + (end[0] - start[0]) * i / steps,
                      start[1] + (end[1] - start[1]) * i / steps)
        time.sleep(0.1)
        self.button(False)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


def geometry(display, wid):
    out = subprocess.run(["xwininfo", "-display", display, "-id", wid],
                         capture_output=True, text=True).stdout
    value = {k: int(v) for k, v in re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", out)}
    return (value.get("Absolute upper-left X"), value.get("Absolute upper-left Y"),
            value.get("Width"), value.get("Height"))


def settled_geometry(display, wid, timeout=10):
    """The window's geometry once a resize or move in progress has ended (two reads
    0.2 s apart agree), so that a press aimed at its edge lands on the edge."""
    last = geometry(display, wid)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        time.sleep(0.2)
        now = geometry(display, wid)
        if now == last:
            return now
        last = now
    return last


# ---------------------------------------------------------------- the keyboard of the native dialogs
# WebDriver key values.
CONTROL = "\ue009"
END = "\ue010"
ALT = "\ue00a"
ENTER = "\ue007"


class Keyboard:
    """The X server's keyboard through XTEST: key presses reach whichever window has the
    input focus, as a user's typing does (WebDriver's keys go to the page only)."""

    SHIFT = 0xFFE1
    CTRL = 0xFFE3
    RETURN = 0xFF0D
    DELETE = 0xFFFF

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XKeycodeToKeysym.restype = ctypes.c_ulong
        self.x11.XKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int]
        self.x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(display.encode())

    def focus(self, wid):
        """Gives `wid` the input focus, as a window manager does for a new dialog."""
        self.x11.XSetInputFocus(self.dpy, int(wid, 16), 2, 0)  # RevertToParent, CurrentTime
        self.x11.XSync(self.dpy, 0)

    def _key(self, keysym, down):
        code = self.x11.XKeysymToKeycode(self.dpy, keysym)
        if code == 0:
            raise ValueError(f"no key for keysym {keysym:#x}")
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1 if down else 0, 0)
        self.x11.XFlush(self.dpy)
        time.sleep(0.01)
        return code

    def press(self, keysym, *modifiers):
        for m in modifiers:
            self._key(m, True)
        self._key(keysym, True)
        self._key(keysym, False)
        for m in reversed(modifiers):
            self._key(m, False)

    def type(self, text):
        for ch in text:
            keysym = ord(ch)  # Latin-1 keysyms are the characters' own numbers
            code = self.x11.XKeysymToKeycode(self.dpy, keysym)
            shifted = code != 0 and self.x11.XKeycodeToKeysym(self.dpy, code, 0) != keysym
            self.press(keysym, *([self.SHIFT] if shifted else []))

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


# A picture of 1 x 1 pixels.


# ---------------------------------------------------------------- page helpers
READY = PAGE_STARTED + """
    // Every toast the page shows, kept after it goes.
    if (!window.__toasts) {
      window.__toasts = [];
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) window.__toasts.push(n.textContent);
      }).observe(document.getElementById('toast-container'), { childList: true });
    }
    return true;
"""


def js(d, script, *args):
    """Runs `script` in the page; its value, or None after a failure (which is reported)."""
    answer = d.run(script, *args)
    if "ok" not in answer:
        print(f"     page script failed: {answer}", flush=True)
        return None
    return answer["ok"]


def wait_page(d, condition, *args, timeout=20):
    """Waits in the page until the expression `condition` (with `args`) is truthy; its value."""
    return js(d, f"""
        const until = Date.now() + {int(timeout * 1000)};
        for (;;) {{
          const v = (() => {{ return {condition}; }})();
          if (v || Date.now() > until) return v || null;
          await new Promise(r => setTimeout(r, 25));
        }}
    """, *args)


def element(d, selector):
    status, value = d.request("POST", d.session + "/element",
                              {"using": "css selector", "value": selector})
    if status != 200:
        raise RuntimeError(f"no element {selector}: {value}")
    return next(iter(value["value"].values()))


def click(d, selector):
    """A WebDriver click on the element (the pointer goes to it as a user's would)."""
    status, value = d.request("POST", f"{d.session}/element/{element(d, selector)}/click", {})
    if status != 200:
        raise RuntimeError(f"click {selector}: {value}")


def send_keys(d, selector, text):
    status, value = d.request("POST", f"{d.session}/element/{element(d, selector)}/value",
                              {"text": text})
    if status != 200:
        raise RuntimeError(f"keys to {selector}: {value}")


def chord(d, *keys):
    down = [{"type": "keyDown", "value": k} for k in keys]
    up = [{"type": "keyUp", "value": k} for k in reversed(keys)]
    d.request("POST", d.session + "/actions",
              {"actions": [{"type": "key", "id": "keyboard", "actions": down + up}]})
    d.request("DELETE", d.session + "/actions")


def row_action(d, name, act):
    """Presses a tree row's hover button (rename, delete, new-here): the pointer rests on
    the row first, which is what shows the buttons."""
    selector = f'#file-tree .tree-row[data-path$="/{name}"]'
    spot = js(d, "const r = document.querySelector(args[0]).getBoundingClientRect();"
                 "return [Math.round(r.left + 20), Math.round(r.top + r.height / 2)];", selector)
    if not spot:
        raise RuntimeError(f"no row {selector}")
    status, value = d.request("POST", d.session + "/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "origin": "viewport", "x": spot[0], "y": spot[1]}]}]})
    if status != 200:
        raise RuntimeError(f"hover {selector}: {value}")
    click(d, f'{selector} .tree-action-btn[data-act="{act}"]')


def answer_dialog(d, text=None, ok=True):
    """Answers the page's own modal dialog: types `text` into its field when given, then
    OK or Cancel. Returns the dialog's title and message as shown."""
    shown = wait_page(d, "!document.getElementById('dialog-modal').classList.contains('hidden') && "
                         "[document.getElementById('dialog-title').textContent, "
                         "document.getElementById('dialog-message').textContent]")
    if text is not None:
        js(d, "document.getElementById('dialog-input').select(); return null;")
        send_keys(d, "#dialog-input", text)
    click(d, "#dialog-ok" if ok else "#dialog-cancel")
    wait_page(d, "document.getElementById('dialog-modal').classList.contains('hidden')")
    return shown


def toasts(d):
    return js(d, "return window.__toasts.splice(0);") or []


def tree_names(d):
    return js(d, "return [...document.querySelectorAll('#file-tree .tree-row .tree-label')]"
                 ".map(el => el.textContent);")


def tabs(d):
    """The tab bar: [name, active, dirty] per tab."""
    return js(d, "return [...document.querySelectorAll('#tabs-bar .tab-item')].map(el => "
                 "[el.querySelector('.tab-name').textContent, el.classList.contains('active'), "
                 "el.querySelector('.tab-dirty') !== null]);")


def read(path):
    try:
        with open(path, encoding="utf-8", newline="") as f:
            return f.read()
    except FileNotFoundError:
        return None


def viewable(display, wid):
    out = subprocess.run(["xwininfo", "-display", display, "-id", wid],
                            capture_output=True, text=True).stdout
    return "IsViewable" in out


def native_dialog(display, keys, title, typed=None):
    """Waits for the native dialog window `title`, then types `typed` into its location
    field (nothing when None: its Select takes the folder it shows) and presses Enter, as
    a user does; tries again while the dialog stays open (a slow chooser may not take
    keys at once). Returns whether the dialog went away."""
    wid = wait_for(lambda: x_window(display, title), timeout=30)
    if not wid or not wait_for(lambda: viewable(display, wid), timeout=30):
        return False
    for attempt in range(3):
        time.sleep(1.0 + attempt)  # the chooser fills its widgets after it maps
        keys.focus(wid)
        time.sleep(0.2)
        if typed is not None:
            keys.press(ord("a"), Keyboard.CTRL)  # a Save dialog's name field starts with a name
            keys.type(typed)
            time.sleep(0.5)
            # The field completes a folder name inline, as selected text: Delete drops the
            # completion, so Enter takes exactly what was typed.
            keys.press(Keyboard.DELETE)
        keys.press(Keyboard.RETURN)
        if wait_for(lambda: x_window(display, title) is None, timeout=10):
            return True
    return False
