#!/usr/bin/env python3
"""The page in the real window: `mirelo` under a private Xvfb display, driven through
WebKitWebDriver. The page must load whole (script, sheet, faces, pictures, inline style
attributes) with no console error and no refusal by the window's security policy.

Usage: page_window.py <path to mirelo-test> <the page folder it embeds>

Prints one PASS/FAIL line per check and exits 1 if any failed. Python standard library
only.
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_harness as wh  # noqa: E402  (shares the display, driver and environment)

check = wh.check
MARKER = "quenlow-window-console-marker"


def console_lines():
    """The page's console as WebKit reports it: with automation on, the shell has WebKit
    write the page's console to standard output, which the driver's log collects."""
    with open(os.path.join(wh.work, "driver.log"), "rb") as f:
        text = f.read().decode(errors="replace")
    return [line for line in text.split("\n") if re.search(r"\bCONSOLE\b", line)]


def check_loaded_whole(d):
    r = d.run("""
        await document.fonts.ready;
        await document.fonts.load('400 13px "Plus Jakarta Sans"', "Quenlow");
        await document.fonts.load('400 13px "JetBrains Mono"', "code");
        const img = (sel) => { const el = document.querySelector(sel); return [el.complete, el.naturalWidth, el.naturalHeight]; };
        return {
          title: document.title,
          titlebar: getComputedStyle(document.getElementById("titlebar")).height,
          swatch: getComputedStyle(document.querySelector(".swatch[data-accent='#0f9d6e']")).backgroundColor,
          faces: [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family.replace(/"/g, "") + " " + f.weight),
          logo: img(".tb-logo"),
          mascot: img("#mascot-box img"),
          emptyIcons: [...document.querySelectorAll("[data-icon]")].filter((el) => !el.querySelector("svg")).length,
          ids: document.querySelectorAll("[id]").length,
          console: [...document.querySelectorAll("#output-console span")].map((el) => el.textContent),
        };
    """)
    page = r.get("ok") or {}
    check("the page's title", page.get("title") == wh.TITLE, r)
    check("the title bar is 44 px tall", page.get("titlebar") == "44px", page.get("titlebar"))
    check("an inline style attribute applies", page.get("swatch") == "rgb(15, 157, 110)",
          page.get("swatch"))
    faces = page.get("faces") or []
    check("the interface face is loaded", "Plus Jakarta Sans 400" in faces, ", ".join(faces))
    check("the code face is loaded", "JetBrains Mono 400" in faces, ", ".join(faces))
    check("the logo is drawn", page.get("logo") == [True, 128, 128], page.get("logo"))
    check("the mascot is drawn", page.get("mascot") == [True, 360, 389], page.get("mascot"))
    check("every icon has its picture", page.get("emptyIcons") == 0, page.get("emptyIcons"))
    check("the page has its 248 named elements", page.get("ids") == 248, page.get("ids"))
    if page.get("console"):
        print(f"     console after start-up: {page['console']}", flush=True)

    # A marker line shows the console is visible; then nothing the page did may be an
    # error or a refused load.
    d.run(f"console.log('{MARKER}'); return null;")
    deadline = time.monotonic() + 10
    while not any(MARKER in line for line in console_lines()) and time.monotonic() < deadline:
        time.sleep(0.05)
    lines = console_lines()
    check("the page's console is visible", any(MARKER in line for line in lines))
    bad = [line for line in lines if re.search(r"CONSOLE (\w+ )*(ERROR|WARN)|Refused", line, re.I)]
    check("no console error, warning or policy refusal", bad == [], bad)


def main():
    display = wh.start_xvfb()
    wh.env["DISPLAY"] = display
    driver = wh.Driver(dict(wh.env, MIRELO_TEST_AUTOMATION="1"))
    try:
        driver.start(wh.MIRELO)
        if check("the page starts", driver.wait_started()):
            check_loaded_whole(driver)
    finally:
        driver.end()
    return wh.report()


if __name__ == "__main__":
    wh.run(main)
