#!/usr/bin/env python3
"""The built-in samples in the real window, on a fresh start (no settings, no recent
folder, the examples folder shipped beside the program): "Try hello.lua" opens the
hello file, Run shows its question and answers the name typed into the console; Home's
"Lua Project" opens the sample project and Run runs its entry file, which requires a
module of its folder.

Usage: samples_window.py <path to mirelo-test> <the page folder it embeds>

With MIRELO_WINDOW_SHOTS set to a folder, screenshots of the window are saved there.
Prints one PASS/FAIL line per check and exits 1 if any failed. Python standard library
only.
"""
import os
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_harness as wh  # noqa: E402  (shares the display, driver and environment)
import console_window as cw  # noqa: E402  (the console helpers)
import layout_window as lw  # noqa: E402  (screenshots)

check = wh.check
js = wh.js
LONG = 60
console_text = cw.console_text
wait_console = cw.wait_console


def screenshot(d, name):
    lw.screenshot(d, f"samples-{name}")


def toasts(d):
    return js(d, "return [...document.querySelectorAll('#toast-container .toast')]"
                 ".map((el) => el.textContent);") or []


def hello(d):
    # The first screen: the workspace's placeholder offers the hello sample.
    wh.click(d, "#btn-ph-sample")
    active = wh.wait_page(d, "document.querySelector('#tabs-bar .tab-item.active')?.dataset.path ?? ''")
    check("\"Try hello.lua\" opens the shipped hello.lua",
          (active or "").endswith("/examples/single-file/hello.lua"), [active, toasts(d)])
    source = js(d, "return window.__MIRELO__.invoke('read_file', { path: args[0] });", active) or {}
    check("the sample asks for a name with io.read", "io.read" in str(source.get("content")),
          source)
    wh.click(d, "#btn-run")
    check("Run shows the sample's question", wait_console(d, "What is your name? "),
          console_text(d))
    check("the console takes input while the question waits",
          d.wait("return !document.getElementById('output-stdin-input').disabled;", timeout=LONG))
    screenshot(d, "hello-asks")
    wh.send_keys(d, "#output-stdin-input", "Ada\uE007")  # typed, then Enter
    check("the sample's run finishes", wait_console(d, "Process finished"), console_text(d))
    text = console_text(d)
    check("the typed name is answered", "Nice to meet you, Ada!" in text, text)
    check("the sample ends with exit code 0", "\u2713 Process finished with exit code 0" in text, text)
    screenshot(d, "hello-answered")


def project(d):
    wh.click(d, '.nav-item[data-view="home"]')
    wh.wait_page(d, "!document.getElementById('btn-sample-project')?.closest('.hidden') && "
                    "document.getElementById('btn-sample-project').offsetParent !== null")
    wh.click(d, "#btn-sample-project")
    folder = wh.wait_page(d, "(document.getElementById('cfg-cwd')?.value ?? '').endsWith("
                             "'/examples/multi-file-project') && document.getElementById('cfg-cwd').value",
                          timeout=LONG)
    check("\"Lua Project\" opens the shipped project folder", bool(folder), toasts(d))
    names = wh.wait_page(d, "(() => { const n = [...document.querySelectorAll('#file-tree .tree-label')]"
                            ".map((el) => el.textContent); return n.includes('main.lua') && n; })()")
    check("the explorer lists the project's files",
          bool(names) and "main.lua" in names and "shapes.lua" in names, names)
    target = js(d, "return document.getElementById('cfg-target').value;")
    check("the project's settings make Run a project run", target == "project", target)
    js(d, "document.getElementById('output-console').textContent = ''; return null;")
    wh.click(d, "#btn-run")
    check("the project's run finishes", wait_console(d, "Process finished"), console_text(d))
    text = console_text(d)
    check("the run starts the project's entry", "\u25b6 Running main.lua via " in text, text)
    check("the entry file runs", "main.lua uses the module shapes.lua" in text, text)
    check("the required module of the folder is used",
          "A square with side 3 has area 9." in text and "A triangle has 3 corners." in text, text)
    check("the project ends with exit code 0", "\u2713 Process finished with exit code 0" in text, text)
    screenshot(d, "project-run")


def main():
    display = wh.start_xvfb("1366x768")
    wh.env["DISPLAY"] = display
    driver = wh.Driver(dict(wh.env, MIRELO_TEST_AUTOMATION="1"))
    try:
        driver.start(wh.MIRELO)
        if check("the page starts", driver.wait_started()):
            for part in (hello, project):
                try:
                    part(driver)
                except Exception:  # noqa: BLE001
                    check(f"{part.__name__} runs to its end", False, traceback.format_exc())
    finally:
        driver.end()
    return wh.report()


if __name__ == "__main__":
    wh.run(main)
