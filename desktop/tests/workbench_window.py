#!/usr/bin/env python3
"""The workbench in the real window: `mirelo` under Xvfb, driven through WebKitWebDriver
as a user drives it, on a temporary project folder.

Usage: workbench_window.py <path to mirelo> <front-end dist folder>

Opens the folder through the real folder dialog, shows a picture and a binary file in
their viewers, creates, renames and deletes entries from the explorer and undoes them,
edits and saves a file and reads it back from disk, saves a copy through the real Save
As dialog, saves a Home starter with Ctrl+S through that dialog, auto-saves, and closes the window from its own close button over unsaved work. The native dialogs get real key presses through the X
server's XTEST extension. Prints one PASS/FAIL line per check and exits 1 if any failed.
Python standard library only.
"""
import base64
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_harness as wh  # noqa: E402  (shares the display, driver and environment)

from window_harness import (  # noqa: E402  (the keyboard and the page helpers)
    ALT, CONTROL, END, ENTER, READY, Keyboard, answer_dialog, chord, click, element, js,
    native_dialog, read, row_action, send_keys, tabs, toasts, tree_names, wait_page)

check = wh.check

PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")


# ---------------------------------------------------------------- the checks
def open_folder(d, display, keys, root):
    click(d, "#btn-open-folder")
    gone = native_dialog(display, keys, "Open Project Folder", root)
    label = wait_page(d, "document.getElementById('explorer-root-label').title === args[0] && "
                         "document.getElementById('explorer-root-label').textContent", root)
    check("the folder dialog opens the chosen folder in the explorer",
          gone and label == os.path.basename(root), label)
    names = tree_names(d)
    check("the tree lists the folder, folders first", names == ["docs", "hello.lua", "notes.txt"],
          names)
    recent = js(d, "return JSON.parse(localStorage.getItem('mirelo.recentFolders'));")
    check("the folder is remembered first among recent folders", (recent or [None])[0] == root,
          recent)


def recent_files(path):
    """A list of recently used files, as a desktop session keeps one: a chooser given
    no folder opens on it, where a typed path is not taken."""
    folder = os.path.join(wh.env["XDG_DATA_HOME"])
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "recently-used.xbel"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"'
                ' xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">\n'
                f'  <bookmark href="file://{path}" added="2026-01-01T10:00:00Z"'
                ' modified="2026-01-01T10:00:00Z" visited="2026-01-01T10:00:00Z">\n'
                '    <info><metadata owner="http://freedesktop.org"><mime:mime-type type="text/plain"/>'
                '<bookmark:applications><bookmark:application name="gedit" exec="gedit %u"'
                ' modified="2026-01-01T10:00:00Z" count="1"/></bookmark:applications>'
                '</metadata></info>\n  </bookmark>\n</xbel>\n')


def dialog_start_folders(d, display, keys, root):
    """The folder dialog opens in the folder it is given, else in the home folder (never
    on the recent files): Select with nothing typed takes the folder it opened in. The
    explorer gives it the open project's folder."""
    docs = os.path.join(root, "docs")
    cases = [("Start in the given folder", docs, docs), ("Start at home", None, wh.home)]
    for title, given, expected in cases:
        js(d, "window.__chosen = undefined; const options = { directory: true, multiple: false, title: args[0] };"
              "if (args[1]) options.defaultPath = args[1];"
              "window.__MIRELO__.dialog.open(options).then((p) => { window.__chosen = p; }); return null;",
           title, given)
        gone = native_dialog(display, keys, title)
        chosen = wait_page(d, "window.__chosen !== undefined && window.__chosen", timeout=10)
        check(f"a folder dialog {'given a folder' if given else 'given none'} opens in "
              f"{'it' if given else 'the home folder'}: Enter takes that folder",
              gone and chosen == expected, [gone, chosen])
    click(d, "#btn-open-folder")
    gone = native_dialog(display, keys, "Open Project Folder")
    label = wait_page(d, "document.getElementById('explorer-root-label').title === args[0]", root)
    check("the explorer's folder dialog opens in the open project's folder", gone and bool(label),
          [gone, label])


def viewers(d, root):
    """A picture and a binary file from the real back-end's previews open in their viewers;
    closing the active tab shows its left neighbour."""
    click(d, '#file-tree .tree-row[data-path$="/docs"] .tree-label')
    wait_page(d, "document.querySelector('#file-tree .tree-row[data-path$=\"/docs/dot.png\"]')")
    click(d, '#file-tree .tree-row[data-path$="/docs/dot.png"] .tree-label')
    meta = wait_page(d, "document.getElementById('image-meta').textContent.includes('px') && "
                        "[document.getElementById('image-meta').textContent, "
                        "!document.getElementById('image-viewer').classList.contains('hidden'), "
                        "document.getElementById('status-runtime').textContent]")
    check("a picture opens in the picture viewer, drawn at its size",
          meta == [f"dot.png · 1×1 px · {len(PNG)} B", True, "Image (PNG)"], meta)
    click(d, '#file-tree .tree-row[data-path$="/docs/blob.bin"] .tree-label')
    shown = wait_page(d, "!document.getElementById('binary-viewer').classList.contains('hidden') && "
                         "[document.getElementById('binary-name').textContent, "
                         "document.getElementById('binary-meta').textContent.endsWith("
                         "' binary file cannot be edited as text.'), "
                         "document.getElementById('status-runtime').textContent]")
    check("a binary file opens in the binary viewer", shown == ["blob.bin", True, "Binary (4 B)"], shown)
    click(d, '#tabs-bar .tab-item.active .tab-close')
    after = wait_page(d, "document.querySelectorAll('#tabs-bar .tab-item').length === 1 && "
                         "document.querySelector('#tabs-bar .tab-item.active .tab-name')?.textContent")
    check("closing the active tab shows its left neighbour", after == "dot.png", tabs(d))
    click(d, '#tabs-bar .tab-item.active .tab-close')
    empty = wait_page(d, "document.querySelectorAll('#tabs-bar .tab-item').length === 0 && "
                         "!document.getElementById('editor-placeholder').classList.contains('hidden')")
    check("with no tab left the placeholder shows", bool(empty), tabs(d))
    click(d, '#file-tree .tree-row[data-path$="/docs"] .tree-label')  # folded again


def create_and_edit(d, root):
    click(d, "#btn-new-file")
    asked = answer_dialog(d, "src/main.lua")
    created = os.path.join(root, "src", "main.lua")
    opened = wait_page(d, "document.querySelector('#tabs-bar .tab-item.active .tab-name')?.textContent "
                          "=== 'main.lua'")
    check("New File asks for a name and creates the file, in a new folder for a path",
          asked == ["New File", "New file name (e.g. script.lua, note.txt):"] and
          read(created) == "" and opened, asked)
    check("the tree shows the new folder", "src" in (tree_names(d) or []), tree_names(d))
    check("the create's toast offers the undo",
          "Created src/main.lua (Ctrl+Alt+Z to undo)" in toasts(d))

    click(d, "#editor-host .cm-content")
    send_keys(d, "#editor-host .cm-content", 'print("saved")')
    dirty = wait_page(d, "document.querySelector('#tabs-bar .tab-item.active .tab-dirty') !== null")
    check("typing marks the tab dirty", bool(dirty), tabs(d))
    chord(d, CONTROL, "s")
    saved = wh.wait_for(lambda: read(created) == 'print("saved")', timeout=20)
    check("Ctrl+S writes the editor's text to disk", bool(saved), repr(read(created)))
    clean = wait_page(d, "document.querySelector('#tabs-bar .tab-item.active .tab-dirty') === null")
    check("a saved tab is clean, with the save's toast", bool(clean) and "Saved main.lua" in toasts(d),
          tabs(d))


def rename_open_file(d, root):
    """A file open with unsaved changes is renamed: its tab follows, and the save writes the
    new name, never the old one again."""
    click(d, '#file-tree .tree-row[data-path$="/hello.lua"] .tree-label')
    wait_page(d, "document.querySelector('#tabs-bar .tab-item.active .tab-name')?.textContent === 'hello.lua'")
    eol = js(d, "return document.getElementById('status-eol').textContent;")
    check("a CRLF file shows CRLF in the status bar", eol == "CRLF", eol)
    # The Lua grammar is fetched from the program when the first Lua file opens.
    marked = wait_page(d, "[...document.querySelectorAll('#editor-host .cm-line span')]"
                          ".some((el) => el.textContent === \"'hi'\")")
    check("the Lua file is marked up by its grammar, loaded on first use", bool(marked),
          js(d, "return document.querySelector('#editor-host .cm-line')?.innerHTML;"))
    click(d, "#editor-host .cm-content")
    chord(d, CONTROL, END)
    send_keys(d, "#editor-host .cm-content", "-- more" + ENTER)
    wait_page(d, "document.querySelector('#tabs-bar .tab-item.active .tab-dirty') !== null")

    row_action(d, "hello.lua", "rename")
    asked = answer_dialog(d, "greet.lua")
    old, new = os.path.join(root, "hello.lua"), os.path.join(root, "greet.lua")
    moved = wh.wait_for(lambda: read(old) is None and read(new) is not None, timeout=20)
    names = wait_page(d, "[...document.querySelectorAll('#file-tree .tree-label')]"
                         ".some(el => el.textContent === 'greet.lua') && "
                         "[...document.querySelectorAll('#file-tree .tree-label')].map(el => el.textContent)")
    check("Rename asks with the old name and renames on disk",
          asked == ["Rename", "Rename to:"] and bool(moved) and names and "hello.lua" not in names,
          [asked, names])
    check("the rename's toast offers the undo", "Renamed to greet.lua (Ctrl+Alt+Z to undo)" in toasts(d))
    check("the open tab follows the rename and keeps its unsaved changes",
          tabs(d) == [["main.lua", False, False], ["greet.lua", True, True]], tabs(d))
    click(d, "#btn-save")
    written = wh.wait_for(lambda: read(new) == "print('hi')\n-- more\n" or None, timeout=20)
    check("saving after the rename writes the new file with LF lines and leaves no old one",
          bool(written) and read(old) is None, [read(new), read(old)])
    eol = js(d, "return document.getElementById('status-eol').textContent;")
    check("the status bar still says the file was read with CRLF", eol == "CRLF", eol)


def delete_and_undo(d, root):
    notes = os.path.join(root, "notes.txt")
    # Open with unsaved changes: the question says they will be lost.
    click(d, '#file-tree .tree-row[data-path$="/notes.txt"] .tree-label')
    wait_page(d, "document.querySelector('#tabs-bar .tab-item.active .tab-name')?.textContent === 'notes.txt'")
    click(d, "#editor-host .cm-content")
    send_keys(d, "#editor-host .cm-content", "unsaved ")
    wait_page(d, "document.querySelector('#tabs-bar .tab-item.active .tab-dirty') !== null")
    row_action(d, "notes.txt", "delete")
    asked = answer_dialog(d)
    gone = wh.wait_for(lambda: read(notes) is None, timeout=20)
    wait_page(d, "![...document.querySelectorAll('#tabs-bar .tab-name')].some(el => el.textContent === 'notes.txt')")
    check("Delete of a file with unsaved changes says so, and removes the file and its tab",
          asked == ["Delete", 'Delete "notes.txt"? Its tab has unsaved changes, which will be lost.'] and
          bool(gone) and "notes.txt" not in [t[0] for t in tabs(d) or []], [asked, tabs(d)])
    wait_page(d, "![...document.querySelectorAll('#file-tree .tree-label')].some(el => el.textContent === 'notes.txt')")
    check("the delete's toast offers the undo", "Deleted notes.txt (Ctrl+Alt+Z to undo)" in toasts(d))

    click(d, "#btn-undo-fs")
    back = wh.wait_for(lambda: read(notes) == "keep these notes ✓\n" or None, timeout=20)
    reopened = wait_page(d, "document.querySelector('#tabs-bar .tab-item.active .tab-name')?.textContent === 'notes.txt'")
    check("undo writes the deleted file back with its text and opens it", bool(back) and bool(reopened),
          [read(notes), tabs(d)])
    check("the undo's toast", "Restored notes.txt" in toasts(d))

    # Next on the stack: the rename, then the create.
    click(d, "#btn-undo-fs")
    old, new = os.path.join(root, "hello.lua"), os.path.join(root, "greet.lua")
    renamed_back = wh.wait_for(lambda: read(new) is None and read(old) == "print('hi')\n-- more\n",
                               timeout=20)
    # The tab follows once the page has the undo's answer, which may come after the disk.
    wait_page(d, "(() => { const names = [...document.querySelectorAll('#tabs-bar .tab-name')]"
                 ".map(el => el.textContent); return names.includes('hello.lua') && "
                 "!names.includes('greet.lua'); })()")
    names = [t[0] for t in tabs(d) or []]
    check("undoing the rename gives the file its old name, and its tab follows",
          bool(renamed_back) and "hello.lua" in names and "greet.lua" not in names,
          [read(old), read(new), names])
    check("the rename undo's toast", "Undid rename → hello.lua" in toasts(d))

    # The created file has text since: the undo asks before it deletes; Cancel keeps it.
    created = os.path.join(root, "src", "main.lua")
    click(d, "#btn-undo-fs")
    asked = answer_dialog(d, ok=False)
    time.sleep(0.5)
    check("undoing a create of a file changed since asks, and Cancel keeps the file",
          asked == ["Undo", '"main.lua" has changed since it was created. Delete it anyway?'] and
          read(created) == 'print("saved")', [asked, read(created)])
    click(d, "#btn-undo-fs")
    asked = answer_dialog(d)
    removed = wh.wait_for(lambda: read(created) is None, timeout=20)
    names = [t[0] for t in tabs(d) or []]
    check("confirmed, the undo deletes the file and closes its tab",
          bool(removed) and "main.lua" not in names and os.path.isdir(os.path.join(root, "src")),
          [names, asked])
    check("the create undo's toast", "Undid create main.lua" in toasts(d))
    disabled = js(d, "return document.getElementById('btn-undo-fs').disabled;")
    chord(d, CONTROL, ALT, "z")
    said = wait_page(d, "window.__toasts.length > 0 && window.__toasts.splice(0)")
    check("with the stack empty the undo button is off, and Ctrl+Alt+Z says so",
          disabled is True and said == ["Nothing to undo"], [disabled, said])


def save_as(d, display, keys, root):
    click(d, '#tabs-bar .tab-item[data-path$="/hello.lua"]')
    wait_page(d, "document.querySelector('#tabs-bar .tab-item.active .tab-name')?.textContent === 'hello.lua'")
    click(d, "#btn-save-as")
    target = os.path.join(root, "docs", "copy.lua")
    gone = native_dialog(display, keys, "Save As", target)
    written = wh.wait_for(lambda: read(target) == "print('hi')\n-- more\n" or None, timeout=20)
    active = wait_page(d, "document.querySelector('#tabs-bar .tab-item.active')?.title === args[0] && "
                          "document.querySelector('#tabs-bar .tab-item.active .tab-name').textContent",
                       target)
    check("Save As writes the text to the path chosen in the save dialog",
          gone and bool(written), [gone, read(target)])
    check("the tab becomes the new file, and the old file stays",
          active == "copy.lua" and read(os.path.join(root, "hello.lua")) == "print('hi')\n-- more\n",
          tabs(d))
    check("the Save As toast", "Saved as copy.lua" in toasts(d))


def set_auto_save(d, seconds):
    """Types the auto-save delay into its Settings field, as a user does."""
    click(d, '.nav-item[data-view="settings"]')
    click(d, '#settings-nav [data-st-tab="editor"]')
    field = element(d, "#setting-autosave-delay")
    d.request("POST", f"{d.session}/element/{field}/clear", {})
    send_keys(d, "#setting-autosave-delay", f"{seconds}\ue004")  # Tab: the field's change
    stored = wait_page(d, "JSON.parse(localStorage.getItem('mirelo.settings.v1') || '{}').autoSaveDelay === args[0]",
                       seconds)
    click(d, '.nav-item[data-view="workspace"]')
    return bool(stored)


def untitled_and_auto_save(d, display, keys, root):
    """A Home starter is an untitled document: Ctrl+S asks where to save it. With a delay
    set, an edit is saved on its own, silently."""
    click(d, '.nav-item[data-view="home"]')
    click(d, '#home-starter-grid [data-starter="lua"]')
    name = wait_page(d, "document.querySelector('#tabs-bar .tab-item.active .tab-dirty') && "
                        "document.querySelector('#tabs-bar .tab-item.active .tab-name').textContent")
    check("a starter opens as a dirty untitled document", bool(name) and name.startswith("untitled-") and
          name.endswith(".lua"), name)
    chord(d, CONTROL, "s")
    target = os.path.join(root, "starter.lua")
    gone = native_dialog(display, keys, "Save As", target)
    starter = '-- Hello Lua\nprint("Hello from Quenlow!")\n'
    written = wh.wait_for(lambda: read(target) == starter or None, timeout=20)
    active = wait_page(d, "document.querySelector('#tabs-bar .tab-item.active .tab-dirty') === null && "
                          "document.querySelector('#tabs-bar .tab-item.active .tab-name').textContent")
    check("Ctrl+S on an untitled document saves it where the save dialog says; the tab becomes the file",
          gone and bool(written) and active == "starter.lua", [gone, read(target), tabs(d)])

    check("the auto-save delay is set in Settings", set_auto_save(d, 1))
    toasts(d)
    click(d, '#tabs-bar .tab-item[data-path$="/starter.lua"]')
    click(d, "#editor-host .cm-content")
    chord(d, CONTROL, END)
    send_keys(d, "#editor-host .cm-content", "-- auto")
    saved = wh.wait_for(lambda: read(target) == starter + "-- auto" or None, timeout=20)
    status = wait_page(d, "document.getElementById('status-state').textContent === 'Saved starter.lua' && "
                          "document.querySelector('#tabs-bar .tab-item.active .tab-dirty') === null")
    check("an edit is saved on its own after the delay, with no toast",
          bool(saved) and bool(status) and not [t for t in toasts(d) if t.startswith("Saved")],
          [read(target), tabs(d)])
    check("the auto-save delay is turned off again", set_auto_save(d, 0))
    click(d, '#tabs-bar .tab-item[data-path$="/copy.lua"]')


def close_over_unsaved_work(d, rc_file):
    click(d, "#editor-host .cm-content")
    send_keys(d, "#editor-host .cm-content", "x")
    wait_page(d, "document.querySelector('#tabs-bar .tab-item.active .tab-dirty') !== null")
    click(d, "#win-close")
    asked = answer_dialog(d, ok=False)
    time.sleep(1)
    alive = js(d, "return document.readyState;")
    check("the window's close button asks over unsaved work; Cancel keeps the window",
          asked == ["Unsaved changes", "Discard unsaved changes in copy.lua and close Quenlow?"] and
          alive == "complete" and not os.path.exists(rc_file), asked)
    click(d, "#win-close")
    wait_page(d, "!document.getElementById('dialog-modal').classList.contains('hidden')")
    # The window goes as OK is pressed: the press comes from a timer, after this reply.
    js(d, "setTimeout(() => document.getElementById('dialog-ok').click(), 100); return null;")
    code = wh.wait_for(lambda: os.path.exists(rc_file) and open(rc_file).read().strip())
    check("confirmed, the window closes with exit 0", code == "0", code)


def main():
    display = wh.start_xvfb()
    wh.env["DISPLAY"] = display
    root = os.path.join(wh.work, "project")
    os.makedirs(os.path.join(root, "docs"))
    with open(os.path.join(root, "hello.lua"), "w", newline="") as f:
        f.write("print('hi')\r\n")
    with open(os.path.join(root, "notes.txt"), "w", encoding="utf-8") as f:
        f.write("keep these notes ✓\n")
    with open(os.path.join(root, "docs", "dot.png"), "wb") as f:
        f.write(PNG)
    with open(os.path.join(root, "docs", "blob.bin"), "wb") as f:
        f.write(b"\x00\xff\x00\xfe")

    recent_files(os.path.join(root, "notes.txt"))
    rc_file = os.path.join(wh.work, "exit-code")
    launcher = wh.exit_code_launcher()
    driver = wh.Driver(dict(wh.env, MIRELO_TEST_AUTOMATION="1", MIRELO_BINARY=wh.MIRELO,
                            MIRELO_EXIT_FILE=rc_file))
    keys = Keyboard(display)
    try:
        driver.start(launcher)
        check("the page starts", js(driver, READY) is True)
        for step in (lambda: open_folder(driver, display, keys, root),
                     lambda: dialog_start_folders(driver, display, keys, root),
                     lambda: viewers(driver, root),
                     lambda: create_and_edit(driver, root),
                     lambda: rename_open_file(driver, root),
                     lambda: delete_and_undo(driver, root),
                     lambda: save_as(driver, display, keys, root),
                     lambda: untitled_and_auto_save(driver, display, keys, root),
                     lambda: close_over_unsaved_work(driver, rc_file)):
            try:
                step()
            except RuntimeError as err:
                # Whether the page that ran the steps is still the one shown (a new page has
                # no toast record).
                alive = driver.run("return [document.readyState, Array.isArray(window.__toasts)];")
                check("the step runs", False, f"{err}; page state {alive}")
                break
    finally:
        keys.close()
        driver.end()
    return wh.report()


if __name__ == "__main__":
    wh.run(main)
