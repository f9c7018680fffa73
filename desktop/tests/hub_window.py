#!/usr/bin/env python3
"""The Language Hub and the Runtime Manager in the real window: `mirelo` under Xvfb,
driven through WebKitWebDriver as a user drives it, on the real back-end.

Usage: hub_window.py <path to mirelo> <front-end dist folder>

Installs Velo from its Hub card and sees it installed and the default, installs
Python from the PATH through its card's one option (named with the version found), moves the
storage folder to a temporary one through the real folder dialog with the packages
copied, and back to the default, uninstalls Velo from the Runtime Manager, and clears
the download cache. Prints one PASS/FAIL line per check and exits 1 if any failed.
Python standard library only.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_harness as wh  # noqa: E402  (shares the display, driver and environment)

check = wh.check
js = wh.js
wait_page = wh.wait_page

# Every text the progress bar shows while it is visible.
WATCH_BAR = """
    window.__bar = [];
    const bar = document.getElementById('runtime-progress-bar');
    new MutationObserver(() => { if (!bar.classList.contains('hidden')) window.__bar.push(bar.textContent); })
      .observe(bar, { childList: true, characterData: true, subtree: true, attributes: true });
    return true;
"""


def press(d, scope, text):
    """A WebDriver click on the button reading `text` inside `scope`; False when none."""
    found = js(d, """
        for (const b of document.querySelectorAll('[data-test-press]')) delete b.dataset.testPress;
        const b = [...(document.querySelector(args[0])?.querySelectorAll('button') ?? [])]
          .find((b) => b.textContent.trim() === args[1]);
        if (b) b.dataset.testPress = '1';
        return Boolean(b);
    """, scope, text)
    if found:
        wh.click(d, "[data-test-press]")
    return bool(found)


def toast(d, start, timeout=90):
    """Waits for a toast that starts with `start`; its text, or None."""
    return wait_page(d, "window.__toasts.find((t) => t.startsWith(args[0])) || null", start,
                     timeout=timeout)


def velo_row(d):
    return js(d, """
        const row = document.querySelector('#runtime-list .runtime-row[data-lang="velo"]');
        return row && [[...row.querySelectorAll('.badge')].map((b) => b.textContent),
                       [...row.querySelectorAll('button')].map((b) => b.textContent)];
    """)


def storage_root(d):
    return js(d, "return document.getElementById('runtime-storage-root').textContent;")


def install_velo(d):
    # Settings and the Runtime Manager load when first shown; both show the storage folder.
    wh.click(d, '.nav-item[data-view="settings"]')
    wh.click(d, '.nav-item[data-view="runtimes"]')
    root = wait_page(d, "document.getElementById('settings-storage-path').textContent !== '\u2014' && "
                        "document.getElementById('runtime-storage-root').textContent !== '\u2014' && "
                        "document.getElementById('runtime-storage-root').textContent", timeout=60)
    wh.click(d, '.nav-item[data-view="hub"]')
    wait_page(d, "document.querySelector('#hub-cards [data-lang=\"velo\"]')", timeout=60)
    check("the storage folder is the default one under the data home",
          root == os.path.join(wh.env["XDG_DATA_HOME"], "mirelo"), root)
    check("Velo's card offers Install", press(d, '#hub-cards [data-lang="velo"]', "Install"))
    done = toast(d, "Installed Velo")
    wait_page(d, "document.getElementById('runtime-progress-bar').classList.contains('hidden')")
    bar = js(d, "return window.__bar;") or []
    check("the install says so when done", done == "Installed Velo 0.4.2-fixture", wh.toasts(d))
    check("the progress bar shows the install, then the back-end's stages",
          bar[:1] == ["Installing velo 0.4.2-fixture..."] and
          any(t.startswith("[smoke_test] ") for t in bar) and
          any(t.startswith("[completed] ") for t in bar), bar)
    card = js(d, """
        const c = document.querySelector('#hub-cards [data-lang="velo"]');
        return [c.querySelector('.badge').textContent,
                [...c.querySelectorAll('.lang-card-foot button')].map((b) => b.textContent)];
    """)
    check("the card shows Velo installed", card == ["Installed", ["Run", "Versions"]], card)
    wh.click(d, '.nav-item[data-view="runtimes"]')
    row = velo_row(d)
    check("the Runtime Manager lists Velo as the default",
          row == [["community", "Default"], ["Open Folder", "Uninstall"]], row)
    check("the package is on disk", os.path.isdir(os.path.join(root, "packages", "velo")))
    return root


def python_from_path(d):
    """Python's card on Linux: one option, the PATH's interpreter named with its version;
    Install takes it from the PATH, and the card and the Runtime Manager show it."""
    found = shutil.which("python3")
    if not check("python3 is on the PATH", found is not None):
        return
    version = subprocess.run([found, "--version"], capture_output=True, text=True).stdout.split()[1]
    wh.click(d, '.nav-item[data-view="hub"]')
    card = wait_page(d, """(() => {
        const c = document.querySelector('#hub-cards [data-lang="python"]');
        return c && [[...c.querySelectorAll('select option')].map((o) => o.textContent),
                     c.querySelector('.lang-card-meta').textContent];
    })()""", timeout=60) or [None, None]
    check("Python's card offers the PATH's interpreter once, by its version",
          card[0] == [f"Python {version} from the system PATH"], card)
    check("the card names that version and no download", card[1] == f"No download \u00b7 System runtime \u00b7 v{version}",
          card)
    check("Python's card offers Install", press(d, '#hub-cards [data-lang="python"]', "Install"))
    done = toast(d, "Installed Python")
    check("the install takes the PATH's interpreter", done == f"Installed Python {version}", wh.toasts(d))
    wait_page(d, "document.getElementById('runtime-progress-bar').classList.contains('hidden')")
    meta = wait_page(d, """(() => {
        const c = document.querySelector('#hub-cards [data-lang="python"]');
        return c?.querySelector('.badge').textContent === 'Installed' && c.querySelector('.lang-card-meta').textContent;
    })()""")
    check("the installed card shows the version installed and a system runtime's size",
          meta == f"No download \u00b7 System runtime \u00b7 v{version}", meta)
    wh.click(d, '.nav-item[data-view="runtimes"]')
    row = wait_page(d, """(() => {
        const r = document.querySelector('#runtime-list .runtime-row[data-lang="python"]');
        return r && [r.querySelector('strong').textContent, r.querySelector('.runtime-row-size')?.textContent];
    })()""")
    check("the Runtime Manager shows the version and says its size is the system's",
          row == [f"Python {version}", "System runtime"], row)


def move_storage_and_back(d, display, keys, default_root):
    target = os.path.join(wh.work, "elsewhere")
    os.makedirs(target)
    wh.click(d, "#btn-change-storage")
    gone = wh.native_dialog(display, keys, "Choose Runtime Storage Folder", target)
    check("the folder dialog takes the typed folder", gone)
    shown = wait_page(d, "!document.getElementById('dialog-modal').classList.contains('hidden') && "
                         "document.getElementById('dialog-title').textContent")
    check("the copy question follows", shown == "Migrate existing runtimes?", shown)
    wh.click(d, "#dialog-ok")
    moved = toast(d, "Storage moved to ")
    check("the storage folder moves to the chosen one", moved == f"Storage moved to {target}",
          wh.toasts(d))
    shown_root = wait_page(d, "document.getElementById('runtime-storage-root').textContent === args[0] && "
                              "document.getElementById('settings-storage-path').textContent", target)
    check("the Runtime Manager and Settings show the new folder", shown_root == target, shown_root)
    check("the packages were copied into it",
          os.path.isdir(os.path.join(target, "packages", "velo")) and
          os.listdir(os.path.join(target, "packages", "velo")) != [])
    row = velo_row(d)
    check("Velo is still installed there, as the default", row and row[0] == ["community", "Default"], row)

    wh.click(d, "#btn-reset-storage")
    title = wh.answer_dialog(d)
    check("resetting asks first", title and title[0] == "Reset Storage Location", title)
    back = toast(d, "Using default storage: ")
    check("the storage folder is the default one again",
          back == f"Using default storage: {default_root}", wh.toasts(d))
    shown_root = wait_page(d, "document.getElementById('runtime-storage-root').textContent === args[0] && "
                              "document.getElementById('runtime-storage-root').textContent", default_root)
    check("the Runtime Manager shows the default folder", shown_root == default_root, shown_root)


def uninstall_velo(d, default_root):
    check("Velo's row offers Uninstall", press(d, '#runtime-list .runtime-row[data-lang="velo"]', "Uninstall"))
    title = wh.answer_dialog(d)
    check("uninstalling asks first", title and title[0] == "Uninstall Runtime", title)
    removed = toast(d, "Removed Velo")
    check("the uninstall says so", removed == "Removed Velo 0.4.2-fixture", wh.toasts(d))
    row = wait_page(d, "document.querySelector('#runtime-list .runtime-row[data-lang=\"velo\"] .badge')"
                       "?.textContent === 'Available'")
    check("Velo is listed as available again", row and velo_row(d) == [["Available"], ["Install", "Versions"]],
          velo_row(d))
    check("the package folder is gone",
          not os.path.exists(os.path.join(default_root, "packages", "velo", "0.4.2-fixture")))


def clear_cache(d, default_root):
    cache = os.path.join(default_root, "cache")
    os.makedirs(cache, exist_ok=True)
    with open(os.path.join(cache, "left-over.bin"), "wb") as f:
        f.write(b"\0" * 3072)
    wh.click(d, "#btn-clear-cache")
    cleared = toast(d, "Cache cleared")
    check("clearing the cache says how much it freed", cleared == "Cache cleared (3.0 KB freed).",
          wh.toasts(d))
    check("the cache folder is empty", os.listdir(cache) == [], os.listdir(cache))
    card = wait_page(d, "[...document.querySelectorAll('#runtime-summary-cards .summary-card')]"
                        ".map((c) => c.textContent).find((t) => t.startsWith('Download Cache'))")
    check("the summary shows an empty cache", card == "Download Cache0 B", card)


def main():
    display = wh.start_xvfb()
    wh.env["DISPLAY"] = display
    driver = wh.Driver(dict(wh.env, MIRELO_TEST_AUTOMATION="1"))
    keys = wh.Keyboard(display)
    try:
        driver.start(wh.MIRELO)
        # The page has started and keeps every toast in window.__toasts.
        check("the page starts", js(driver, wh.READY) is True and js(driver, WATCH_BAR) is True)
        try:
            root = install_velo(driver)
            python_from_path(driver)
            move_storage_and_back(driver, display, keys, root)
            uninstall_velo(driver, root)
            clear_cache(driver, root)
        except RuntimeError as err:
            check("the steps run", False, str(err))
    finally:
        keys.close()
        driver.end()
    return wh.report()


if __name__ == "__main__":
    try:
        sys.exit(main())
    finally:
        wh.cleanup()
