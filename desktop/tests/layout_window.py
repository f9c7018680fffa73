#!/usr/bin/env python3
"""The page's layout and colours in the real window: `mirelo` under Xvfb, driven through
WebKitWebDriver, on screens of several sizes.

Usage: layout_window.py <path to mirelo> <front-end dist folder>

On a large screen: twelve files open in tabs; every tab shown in the tab bar takes a
real press at its centre and in its lower part, the active tab always lies inside the
bar, and the mouse wheel scrolls the bar sideways; texts are not cut at the default
size; every text of every view in every colour theme, the toasts of each kind among
them, is readable against its background, and every language logo stands out from its
surface. On a 1280 x 720, a 1366 x 768, an 820 x 560 and an 800 x 600 screen the window
fits the screen. On the 1366 x 768 screen no text of the page's own is cut in any of the
four interface languages; at the minimum size (820 x 560) the workspace's panels all
have room and every cut text, in every language, shows its whole text as its tooltip.
With MIRELO_WINDOW_SHOTS set to a folder, screenshots of the window are saved there.
Prints one PASS/FAIL line per check and exits 1 if any failed. Python standard library
only.
"""
import base64
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_harness as wh  # noqa: E402  (shares the display, driver and environment)

check = wh.check
js = wh.js
wait_page = wh.wait_page

SHOTS = os.environ.get("MIRELO_WINDOW_SHOTS")
HERE = os.path.dirname(os.path.abspath(__file__))
THEMES = ["light", "github-light", "solarized-light", "ocean", "dark", "github-dark",
          "jetbrains-darcula", "jetbrains-mono", "one-dark", "dracula", "tokyo-night",
          "catppuccin-mocha", "nord", "monokai", "midnight"]
VIEWS = ["home", "workspace", "hub", "runtimes", "extensions", "settings", "about"]
FILES = ["lesson-%02d.%s" % (i + 1, ext) for i, ext in
         enumerate(["py", "lua", "js", "c", "cpp", "html", "css", "md", "json", "txt", "rs", "ts"])]


def page_script(name):
    """A measuring script of this folder, after the helpers they share."""
    return "".join(open(os.path.join(HERE, part), encoding="utf-8").read()
                   for part in ("page_places.js", name))


def screenshot(d, name):
    if not SHOTS:
        return
    status, value = d.request("GET", d.session + "/screenshot")
    if status == 200:
        os.makedirs(SHOTS, exist_ok=True)
        with open(os.path.join(SHOTS, name + ".png"), "wb") as f:
            f.write(base64.b64decode(value["value"]))


def start(display, screen_env):
    driver = wh.Driver(dict(screen_env, MIRELO_TEST_AUTOMATION="1"))
    driver.start(wh.MIRELO)
    js(driver, wh.READY)
    return driver


def open_project(d, root):
    """Opens `root` from Home's recent folders, as a user who opened it before does."""
    js(d, "localStorage.setItem('mirelo.recentFolders', JSON.stringify([args[0]])); return null;", root)
    check("the page loads again", d.reload())
    js(d, wh.READY)
    wh.click(d, '.nav-item[data-view="home"]')
    wh.click(d, "#home-recent-list .recent-item")
    return wait_page(d, "document.getElementById('explorer-root-label').title === args[0]", root)


def tab_boxes(d):
    """The bar's box and every tab's box, name and state, in client pixels."""
    return js(d, """
        const bar = document.getElementById('tabs-bar');
        const b = bar.getBoundingClientRect();
        return { bar: [b.left, b.top, b.right, b.bottom], scroll: bar.scrollLeft,
                 overflow: bar.scrollWidth > bar.clientWidth,
                 tabs: [...bar.querySelectorAll('.tab-item')].map((el) => {
                   const r = el.getBoundingClientRect();
                   return [el.querySelector('.tab-name').textContent, el.classList.contains('active'),
                           [r.left, r.top, r.right, r.bottom]];
                 }) };
    """)


def active_inside(boxes):
    active = [t for t in boxes["tabs"] if t[1]]
    if len(active) != 1:
        return False
    left, _, right, _ = active[0][2]
    return left >= boxes["bar"][0] - 0.5 and right <= boxes["bar"][2] + 0.5


def press_at(display, wid, pointer, x, y):
    wx, wy, _, _ = wh.settled_geometry(display, wid)
    pointer.move(wx + x, wy + y)
    time.sleep(0.15)
    pointer.button(True)
    time.sleep(0.05)
    pointer.button(False)


def wheel(d, display, wid, pointer, x, y, button, times, moved):
    """Turns the wheel (button 4 up, 5 down) `times` notches with the pointer at (x, y) of
    the page, once the page has seen the pointer arrive there; tries again, up to three
    times, until `moved()` holds. Returns whether it did."""
    wx, wy, _, _ = wh.settled_geometry(display, wid)
    for attempt in range(3):
        js(d, "window.__over = false; document.getElementById('tabs-bar').addEventListener('mousemove',"
              " () => { window.__over = true; }, { once: true }); return null;")
        pointer.move(wx + x + 30, wy + y + 60)  # off the bar first, so that arriving is a move
        time.sleep(0.2)
        pointer.move(wx + x + attempt, wy + y)
        wait_page(d, "window.__over === true", timeout=10)
        for _ in range(times):
            pointer.xtst.XTestFakeButtonEvent(pointer.dpy, button, 1, 0)
            pointer.xtst.XTestFakeButtonEvent(pointer.dpy, button, 0, 0)
            pointer.x11.XFlush(pointer.dpy)
            time.sleep(0.1)
        if wh.wait_for(moved, timeout=10):
            return True
    return False


def tab_strip(d, display, wid, root):
    check("the project opens", bool(open_project(d, root)))
    inside_each = []
    for name in FILES:
        wh.click(d, f'#file-tree .tree-row[data-path$="/{name}"] .tree-label')
        wait_page(d, "document.querySelector('#tabs-bar .tab-item.active .tab-name')?.textContent === args[0]",
                  name)
        inside_each.append(active_inside(tab_boxes(d)))
    boxes = tab_boxes(d)
    check("twelve files open in twelve tabs, and they overflow the bar",
          len(boxes["tabs"]) == 12 and boxes["overflow"], boxes)
    check("each newly opened tab lies inside the bar", all(inside_each), inside_each)
    screenshot(d, "tabs-overflowing")

    # The first file again, from the explorer: its tab comes back into view.
    wh.click(d, f'#file-tree .tree-row[data-path$="/{FILES[0]}"] .tree-label')
    wait_page(d, "document.querySelector('#tabs-bar .tab-item.active .tab-name')?.textContent === args[0]",
              FILES[0])
    boxes = tab_boxes(d)
    check("activating a tab scrolled out of view brings it into the bar", active_inside(boxes), boxes)

    pointer = wh.Pointer(display)
    try:
        left, top, right, bottom = boxes["bar"]
        middle = ((left + right) / 2, (top + bottom) / 2)
        scrolled = wheel(d, display, wid, pointer, *middle, 5, 4,
                         lambda: (tab_boxes(d) or {}).get("scroll", 0) > boxes["scroll"])
        check("the wheel over the bar scrolls it sideways", scrolled,
              [boxes["scroll"], (tab_boxes(d) or {}).get("scroll")])
        back = tab_boxes(d)
        returned = wheel(d, display, wid, pointer, *middle, 4, 2,
                         lambda: (tab_boxes(d) or {}).get("scroll", 1e9) < back["scroll"])
        check("the wheel the other way scrolls it back", returned,
              [back["scroll"], (tab_boxes(d) or {}).get("scroll")])

        # Every tab wholly inside the bar takes a press at its centre and near its foot.
        results = []
        boxes = tab_boxes(d)
        shown = [t for t in boxes["tabs"] if t[2][0] >= boxes["bar"][0] and t[2][2] <= boxes["bar"][2]]
        for spot in ("centre", "lower part"):
            for name, _, (l, t, r, b) in shown:
                other = next(n for n, _, _ in shown if n != name)
                # Another tab first, so that each press has a change to make.
                wh.click(d, f'#file-tree .tree-row[data-path$="/{other}"] .tree-label')
                wait_page(d, "document.querySelector('#tabs-bar .tab-item.active .tab-name')?.textContent"
                             " === args[0]", other)
                now = {n: box for n, _, box in tab_boxes(d)["tabs"]}[name]
                l, t, r, b = now
                x = (l + r) / 2 - 12  # left of the close button
                y = (t + b) / 2 if spot == "centre" else b - 3
                press_at(display, wid, pointer, x, y)
                got = wait_page(d, "document.querySelector('#tabs-bar .tab-item.active .tab-name')?.textContent"
                                   " === args[0] && args[0]", name, timeout=5)
                results.append((spot, name, got == name))
        check("there are several whole tabs in the bar to press", len(shown) >= 3, shown)
        missed = [r for r in results if not r[2]]
        check("every whole tab takes a press at its centre and in its lower part",
              results and not missed, missed)
        boxes = tab_boxes(d)
        check("after the presses the active tab lies inside the bar", active_inside(boxes), boxes)
    finally:
        pointer.close()


# Elements whose text must show in full at the default size; each may cut its text
# only when the window is narrow, and then shows it whole as its tooltip.
CUT_TEXTS = """
    const measure = document.createElement('canvas').getContext('2d');
    const out = [];
    for (const [label, el] of args[0].map((s) => [s, document.querySelector(s)])) {
      if (!el) { out.push([label, 'missing']); continue; }
      if (el.clientWidth === 0) { out.push([label, 'not shown', true, '']); continue; }
      const style = getComputedStyle(el);
      let full, room, text;
      if (el instanceof HTMLSelectElement) {
        text = el.selectedOptions[0]?.textContent ?? '';
        measure.font = style.font;
        full = measure.measureText(text).width;
        room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      } else {
        text = el.textContent;
        full = el.scrollWidth;
        room = el.clientWidth;
      }
      const tip = el.title || el.closest('[title]')?.title || '';
      out.push([label, text, full <= room + 0.5, tip]);
    }
    return out;
"""
CUT_ELEMENTS = ["#explorer-panel .panel-title > span:last-child", "#cfg-language"]


def install_compilers(d):
    """Installs C / C++ from the compilers on the PATH, as the Hub's PATH choice does,
    and reloads the page so that its language list shows it installed."""
    done = js(d, "return await window.__MIRELO__.invoke('install_language_version',"
                 " { languageId: 'cpp', version: null, customExecutable: null });")
    check("the page loads again", d.reload())
    js(d, wh.READY)
    return done


def choose_compiled_language(d):
    """Selects the longest label of an installed language in the run configuration."""
    return js(d, """
        const s = document.getElementById('cfg-language');
        const until = Date.now() + 20000;
        while (![...s.options].some((o) => o.value === 'cpp' && !o.textContent.includes('(not installed)'))
               && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
        const longest = [...s.options].filter((o) => !o.textContent.includes('(not installed)'))
          .sort((a, b) => b.textContent.length - a.textContent.length)[0];
        if (longest) { s.value = longest.value; s.dispatchEvent(new Event('change', { bubbles: true })); }
        return longest ? longest.textContent : null;
    """)


def uncut_texts(d):
    installed = install_compilers(d)
    check("C / C++ installs from the compilers on the PATH", bool(installed), installed)
    wh.click(d, '.nav-item[data-view="workspace"]')
    label = choose_compiled_language(d)
    seen = js(d, CUT_TEXTS, CUT_ELEMENTS) or []
    check("at the default size the explorer's title and the run language show in full",
          len(seen) == 2 and all(s[2] for s in seen), [label, seen])
    screenshot(d, "workspace-default")


LOCALES = ["en", "vi", "ja", "zh"]
# Long names, as a learner's files have them: the explorer cuts them in a narrow panel.
LONG_NAMES = ["notes_module_%d_with_a_longer_name.py" % i for i in range(5)]


def set_control(d, control, value):
    """Sets a Settings control as the user does; Settings is shown first when it has not
    been yet (a view loads when first shown)."""
    if not js(d, "return Boolean(document.querySelector('#theme-gallery .theme-pill'));"):
        wh.click(d, '.nav-item[data-view="settings"]')
        wait_page(d, "document.querySelector('#theme-gallery .theme-pill')")
    js(d, """
        const el = document.getElementById(args[0]);
        el.value = args[1]; el.dispatchEvent(new Event('change', { bubbles: true }));
        return null;
    """, control, value)


def settle(d):
    js(d, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return null;")


def cut_scan(d):
    """Every place of every view (each Settings tab, the workspace's terminal, a language's
    details in the Hub) in every interface language: the texts that show less than their
    whole. Returns (texts scanned, list of cut texts with the language and place)."""
    script = page_script("cut_texts.js")
    scanned, cut = 0, []

    def scan(locale, place):
        nonlocal scanned
        settle(d)
        got = js(d, script) or {}
        scanned += got.get("scanned", 0)
        cut.extend(dict(c, locale=locale, place=place) for c in got.get("cut", []))

    for locale in LOCALES:
        set_control(d, "setting-locale", locale)
        for view in VIEWS:
            wh.click(d, f'.nav-item[data-view="{view}"]')
            if view == "settings":
                for tab in js(d, "return [...document.querySelectorAll('#settings-nav [data-st-tab]')]"
                                 ".map((b) => b.dataset.stTab);") or []:
                    wh.click(d, f'#settings-nav [data-st-tab="{tab}"]')
                    scan(locale, f"settings/{tab}")
                continue
            scan(locale, view)
            if view == "workspace":
                wh.click(d, '.bottom-tab[data-bottom-tab="terminal"]')
                scan(locale, "workspace/terminal")
                wh.click(d, '.bottom-tab[data-bottom-tab="output"]')
            if view == "hub":
                wait_page(d, "document.querySelector('#hub-cards [data-lang=\"python\"]')")
                wh.click(d, '#hub-cards [data-lang="python"] .lang-card-actions button:last-child')
                wait_page(d, "!document.getElementById('details-modal').classList.contains('hidden')")
                scan(locale, "hub/details")
                js(d, "document.getElementById('btn-close-modal').click(); return null;")
    set_control(d, "setting-locale", "en")
    return scanned, cut


def cut_line(c):
    return f"{c['locale']}/{c['place']}: {c['where']} '{c['text']}' (tooltip '{c['tip'][:40]}')"


def has_tip(c):
    """A cut text's tooltip holds its whole text (a name's tooltip may be its whole path)."""
    return bool(c["tip"]) and c["text"].rstrip(".…") in c["tip"]


def uncut_in_every_language(d, screen):
    """On a common laptop screen the page's own texts show whole in every interface
    language; a name of the user's that is cut has its whole text as its tooltip."""
    scanned, cut = cut_scan(d)
    own = [c for c in cut if not c["content"]]
    names = [c for c in cut if c["content"]]
    for c in own[:60]:
        print("     cut: " + cut_line(c))
    check(f"on a {screen} screen texts of every view are scanned in all four languages",
          scanned > 4 * 400, scanned)
    check(f"on a {screen} screen no text of the page's own is cut, in any of the four languages",
          not own, f"{len(own)} cut of {scanned}")
    check(f"on a {screen} screen each cut name has its whole text as its tooltip",
          all(has_tip(c) for c in names), [cut_line(c) for c in names if not has_tip(c)][:10])
    print(f"     {screen}: {len(cut)} cut of {scanned} texts ({len(own)} of the page's own)")


PANELS = """
    const box = (id) => { const r = document.getElementById(id).getBoundingClientRect();
                          return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)]; };
    return { explorer: box('explorer-panel'), editor: box('editor-host'), output: box('bottom-panel'),
             config: box('config-panel'), rail: box('view-workspace').left, width: innerWidth, height: innerHeight,
             navTips: [...document.querySelectorAll('.nav-item')].map((b) => b.title),
             // Buttons of the editor's toolbar and the output's bar that leave their panel
             // or lie over one another.
             crowded: (() => {
               const shown = [...document.querySelectorAll('.editor-toolbar .tb-btn, .bottom-panel button')]
                 .filter((b) => b.offsetWidth > 0).map((b) => [b, b.getBoundingClientRect()]);
               const out = [];
               for (const [b, r] of shown) {
                 const p = b.closest('.editor-panel, .bottom-panel').getBoundingClientRect();
                 if (r.left < p.left - 0.5 || r.right > p.right + 0.5) out.push('outside: ' + (b.id || b.className));
                 for (const [c, q] of shown) {
                   if (c !== b && b.compareDocumentPosition(c) & Node.DOCUMENT_POSITION_FOLLOWING &&
                       r.left < q.right - 0.5 && q.left < r.right - 0.5 && r.top < q.bottom - 0.5 && q.top < r.bottom - 0.5)
                     out.push('over: ' + (b.id || b.className) + ' / ' + (c.id || c.className));
                 }
               }
               return out;
             })() };
"""


def usable_at_minimum(d, screen):
    """At the minimum size every panel of the workspace has room to be used, the rail's
    items name their views as tooltips, and every cut text has its whole text as its
    tooltip, in every interface language."""
    wh.click(d, '.nav-item[data-view="workspace"]')
    settle(d)
    p = js(d, PANELS) or {}
    inside = lambda b: b[0] >= 0 and b[0] + b[2] <= p["width"] + 0.5 and b[1] + b[3] <= p["height"] + 0.5
    check(f"on a {screen} screen the explorer, the editor, the output and the Run Configuration"
          " are all shown, inside the window",
          all(k in p and p[k][2] >= 150 and p[k][3] >= 80 and inside(p[k])
              for k in ("explorer", "editor", "output", "config")), p)
    check(f"on a {screen} screen every button of the editor's toolbar and of the output panel lies"
          " inside its panel, none over another", p.get("crowded") == [], p.get("crowded"))
    names = js(d, "return [...document.querySelectorAll('.nav-item .nav-label')].map((l) => l.textContent.trim());")
    check(f"on a {screen} screen each item of the rail has its view's name as its tooltip",
          bool(names) and p.get("navTips") == names, [names, p.get("navTips")])
    scanned, cut = cut_scan(d)
    missing = [c for c in cut if not has_tip(c)]
    for c in missing[:60]:
        print("     cut without tooltip: " + cut_line(c))
    tree = [c for c in cut if c["where"].endswith("span.tree-label")]
    check(f"on a {screen} screen the explorer's long names are cut, each with its tooltip",
          len({c["text"] for c in tree}) == len(LONG_NAMES) and all(has_tip(c) for c in tree),
          [cut_line(c) for c in tree][:6])
    check(f"on a {screen} screen every cut text has its whole text as its tooltip, in all four languages",
          scanned > 4 * 400 and not missing, f"{len(missing)} of {len(cut)} cut texts have none ({scanned} scanned)")
    print(f"     {screen}: {len(cut)} cut of {scanned} texts, {len(missing)} without a tooltip")


# The three kinds of toast, as the page shows them, kept until taken away.
SHOW_TOASTS = """
    const box = document.getElementById('toast-container');
    box.querySelectorAll('.toast[data-kept]').forEach((t) => t.remove());
    for (const [kind, text] of [['info', 'Editor font: 15px'], ['success', 'Settings exported'],
                                ['error', 'Open failed: Not found: File not found']]) {
      const toast = document.createElement('div');
      toast.className = 'toast ' + kind;
      toast.dataset.kept = '';
      toast.textContent = text;
      box.appendChild(toast);
    }
    return box.querySelectorAll('.toast[data-kept]').length;
"""


def contrast(d):
    script = page_script("theme_contrast.js")
    js(d, "document.querySelector('#home-starter-grid [data-starter=\"lua\"]').click(); return null;")
    # Each view loads when first shown: Settings first, so that its theme field answers.
    wh.click(d, '.nav-item[data-view="settings"]')
    wh.wait_page(d, "document.querySelector('#theme-gallery .theme-pill')")
    js(d, SHOW_TOASTS)
    problems, measured, seen = [], 0, set()
    toasts, icons = {}, {}
    for theme in THEMES:
        js(d, """
            const el = document.getElementById('setting-theme');
            el.value = args[0]; el.dispatchEvent(new Event('change', { bubbles: true }));
            return null;
        """, theme)
        for view in VIEWS:
            wh.click(d, f'.nav-item[data-view="{view}"]')
            sections = [None]
            if view == "settings":
                sections = js(d, "return [...document.querySelectorAll('#settings-nav [data-st-tab]')]"
                                 ".map((b) => b.dataset.stTab);") or [None]
            for section in sections:
                if section:
                    wh.click(d, f'#settings-nav [data-st-tab="{section}"]')
                js(d, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                      "return null;")
                got = js(d, script, 4.5, 3.0, 3.0) or {}
                measured += got.get("checked", 0)
                toasts[theme] = max(toasts.get(theme, 0), got.get("toasts", 0))
                icons[theme] = icons.get(theme, 0) + got.get("icons", 0)
                for f in got.get("failures", []):
                    # One line per kind of text and colour pair in a theme.
                    kind = (theme, f["where"].split(" > ")[-1], f["fg"], f["bg"])
                    if kind not in seen:
                        seen.add(kind)
                        problems.append(f"{theme}/{section or view}: {f['where']} '{f['text']}' "
                                        f"{f['ratio']} < {f['need']} ({f['fg']} on {f['bg']})")
        if theme in ("light", "dracula", "nord"):
            wh.click(d, '.nav-item[data-view="home"]')
            screenshot(d, f"home-{theme}")
    # A chosen accent swatch replaces the theme's accent: the lightest swatches, under a
    # light and a dark theme whose own accent text is drawn differently.
    for theme in ("light", "dracula"):
        for accent in ("#d97706", "#0891b2"):
            js(d, """
                const el = document.getElementById('setting-theme');
                el.value = args[0]; el.dispatchEvent(new Event('change', { bubbles: true }));
                return null;
            """, theme)
            wh.click(d, '.nav-item[data-view="settings"]')
            wh.click(d, '#settings-nav [data-st-tab="appearance"]')
            wh.click(d, f'#accent-swatches .swatch[data-accent="{accent}"]')
            for view in ("settings", "home", "hub"):
                wh.click(d, f'.nav-item[data-view="{view}"]')
                js(d, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                      "return null;")
                got = js(d, script, 4.5, 3.0, 3.0) or {}
                for f in got.get("failures", []):
                    kind = (theme + accent, f["where"].split(" > ")[-1], f["fg"], f["bg"])
                    if kind not in seen:
                        seen.add(kind)
                        problems.append(f"{theme} with {accent}/{view}: {f['where']} '{f['text']}' "
                                        f"{f['ratio']} < {f['need']} ({f['fg']} on {f['bg']})")
            wh.click(d, '.nav-item[data-view="settings"]')
            wh.click(d, '#settings-nav [data-st-tab="appearance"]')
            wh.click(d, f'#accent-swatches .swatch[data-accent="{accent}"]')  # the theme's own again
    js(d, "document.querySelectorAll('#toast-container .toast[data-kept]').forEach((t) => t.remove()); return null;")
    check("every text of every view is measured in all fifteen themes", measured > 15 * 200, measured)
    check("the three kinds of toast are measured in every theme",
          all(toasts.get(t) == 3 for t in THEMES), toasts)
    check("the language logos of every view are measured in every theme",
          all(icons.get(t, 0) >= 30 for t in THEMES), icons)
    print(f"     measured {measured} texts and {sum(icons.values())} logos; {len(problems)} fall short")
    for p in problems[:400]:
        print("     " + p)
    check("every text reaches 4.5:1 against its background (3:1 when large) and every language"
          " logo 3:1, in every theme and with a chosen accent",
          not problems, f"{len(problems)} texts fall short")


def fits(screen, root, texts=None):
    """The window on a screen of `screen` pixels: inside the screen, and at least the
    minimum size unless the screen is smaller; then, with the project open, `texts`."""
    display = wh.start_xvfb(screen)
    width, height = map(int, screen.split("x"))
    d = start(display, dict(wh.env, DISPLAY=display))
    try:
        rect = d.get("/window/rect")
        check(f"on a {screen} screen the window fits the screen",
              rect.get("x", -1) >= 0 and rect.get("y", -1) >= 0 and
              rect["x"] + rect["width"] <= width and rect["y"] + rect["height"] <= height and
              rect["width"] >= min(820, width) and rect["height"] >= min(560, height) and
              (rect["width"] < 1440 or rect["height"] < 920), rect)
        # The page's close button and status bar, in screen pixels.
        shown = js(d, """
            const close = document.getElementById('win-close').getBoundingClientRect();
            const status = document.querySelector('footer.statusbar')
                           .getBoundingClientRect();
            return [close.right, close.top, status.bottom];
        """)
        check(f"on a {screen} screen the close button and the status bar are on the screen",
              bool(shown) and rect["x"] + shown[0] <= width and rect["y"] + shown[1] >= 0 and
              rect["y"] + shown[2] <= height, [rect, shown])
        screenshot(d, f"screen-{screen}")
        if texts:
            check(f"on a {screen} screen the project opens", bool(open_project(d, root)))
            wh.click(d, f'#file-tree .tree-row[data-path$="/{LONG_NAMES[0]}"] .tree-label')
            texts(d, screen)
            for locale in ("vi", "ja"):
                set_control(d, "setting-locale", locale)
                for view in ("workspace", "settings"):
                    wh.click(d, f'.nav-item[data-view="{view}"]')
                    settle(d)
                    time.sleep(0.3)  # a screenshot shows the last frame drawn
                    screenshot(d, f"screen-{screen}-{locale}-{view}")
            set_control(d, "setting-locale", "en")
    finally:
        d.end()


def main():
    display = wh.start_xvfb()
    wh.env["DISPLAY"] = display
    root = os.path.join(wh.work, "project")
    os.makedirs(root)
    for name in FILES:
        with open(os.path.join(root, name), "w", encoding="utf-8") as f:
            f.write(f"// {name}\n")
    named = os.path.join(wh.work, "named")
    os.makedirs(named)
    for name in LONG_NAMES:
        with open(os.path.join(named, name), "w", encoding="utf-8") as f:
            f.write("print('hello')\n")
    d = start(display, wh.env)
    try:
        wid = wh.wait_for(lambda: wh.x_window(display, wh.TITLE), timeout=20)
        rect = d.get("/window/rect")
        check("on a large screen the window opens at 1440 x 920",
              (rect.get("width"), rect.get("height")) == (1440, 920), rect)
        screenshot(d, "home-default")
        for step in (lambda: uncut_texts(d),
                     lambda: tab_strip(d, display, wid, root),
                     lambda: contrast(d)):
            try:
                step()
            except RuntimeError as err:
                check("the step runs", False, str(err))
    finally:
        d.end()
    for screen, texts in (("1280x720", None), ("1366x768", uncut_in_every_language),
                          ("820x560", usable_at_minimum), ("800x600", None)):
        fits(screen, named, texts)
    return wh.report()


if __name__ == "__main__":
    wh.run(main)
