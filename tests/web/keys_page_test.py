#!/usr/bin/env python3
"""Keys of foreign layouts in the symbolic mode, in headless Chromium: the key events as the
browser reports them on German, French, British and US layouts (AltGr both as its own key
and as Windows reports it, Ctrl and Alt with the character; a dead key and the key after
it) type what the layout shows on the machine, and a character its Japanese keyboard cannot
type is named in the note.

    keys_page_test.py SOURCE_DIR WEB_DIR
"""
import sys

import web_support

ALT, CTRL, SHIFT = 1, 2, 8  # the DevTools protocol's modifier bits
ALTGR_WINDOWS = CTRL | ALT
NOTE = "document.getElementById('note').textContent"

# Layout, [(code, key, modifiers)...] pressed in turn, what the screen shows ("" for nothing),
# and a character the note names as one the machine cannot type (None: no note).
CASES = [
    ("German", [("KeyY", "z", 0)], "z", None),
    ("German", [("KeyZ", "y", 0)], "y", None),
    ("German", [("Digit2", '"', SHIFT)], '"', None),
    ("German", [("KeyQ", "@", ALTGR_WINDOWS)], "@", None),
    ("German", [("Digit8", "[", ALTGR_WINDOWS)], "[", None),
    ("German", [("Minus", "\\", ALTGR_WINDOWS)], "\u00a5", None),  # the machine's font shows 0x5C as the yen sign
    ("German", [("Digit7", "{", ALTGR_WINDOWS)], "{", None),
    ("German", [("AltRight", "AltGraph", 0), ("KeyQ", "@", 0)], "@", None),  # AltGr as its own key
    ("German", [("KeyE", "\u20ac", ALTGR_WINDOWS)], "", "\u20ac"),
    ("German", [("Backquote", "Dead", 0), ("Space", "^", 0)], "^", None),
    ("German", [("Backquote", "Dead", 0), ("KeyE", "\u00ea", 0)], "", "\u00ea"),
    ("French", [("KeyQ", "a", 0)], "a", None),
    ("French", [("Digit2", "2", SHIFT)], "2", None),
    ("French", [("Digit0", "@", ALTGR_WINDOWS)], "@", None),
    ("French", [("Digit2", "\u00e9", 0)], "", "\u00e9"),
    ("British", [("Backslash", "#", 0)], "#", None),
    ("British", [("Digit3", "\u00a3", SHIFT)], "", "\u00a3"),
    ("US", [("BracketLeft", "{", SHIFT)], "{", None),
    ("US", [("KeyQ", "q", CTRL | ALT)], "", None),  # a chord of the machine's, no character
]


def send(browser, code, key, modifiers):
    text = key if len(key) == 1 and not modifiers & CTRL else ""
    params = {"code": code, "key": key, "modifiers": modifiers, **({"text": text} if text else {})}
    browser.call("Input.dispatchKeyEvent", type="keyDown", **params)
    params.pop("text", None)
    browser.call("Input.dispatchKeyEvent", type="keyUp", **params)


def main():
    source_dir, web_dir = sys.argv[1:3]
    chromium = web_support.require_tools(web_dir)
    with web_support.Server(source_dir, web_dir) as server, web_support.Browser(chromium) as browser:
        browser.call("Page.navigate", url=server.url + "index.html")
        browser.wait_for("window.tvwriter && tvwriter.ready && tvwriter.screenText().includes('F1:LOAD')", "the editor")
        browser.evaluate("document.getElementById('symbolic').click()")
        browser.wait_for("document.activeElement.id === 'picture'", "the focus back on the picture")
        typed = ""
        for layout, events, expected, refused in CASES:
            browser.evaluate("document.getElementById('note').textContent = ''")
            for code, key, modifiers in events:
                send(browser, code, key, modifiers)
            typed += expected
            what = f"{layout}: {events}"
            browser.wait_for(f"(() => {{ const row = tvwriter.screenText().split('\\n')[0];"
                             f" return row.replace(/[\\s\\u2588]+$/, '').endsWith({typed[-20:]!r}) && row; }})()"
                             if typed else "true", f"{what} typing {expected!r}")
            if refused:
                note = browser.wait_for(NOTE, f"{what}: a note")
                if refused not in note or "cannot type" not in note:
                    raise AssertionError(f"{what}: the note says {note!r}, not that {refused!r} cannot be typed")
            else:
                browser.wait_frames(6, "a few frames, by which a wrong character would be on the screen")
                row = browser.evaluate("tvwriter.screenText().split('\\n')[0]").rstrip(" \u2588")
                if not row.endswith(typed[-20:]):
                    raise AssertionError(f"{what}: the first row is {row!r}, not ending in {typed[-20:]!r}")
                if browser.evaluate(NOTE):
                    raise AssertionError(f"{what}: an unexpected note: {browser.evaluate(NOTE)!r}")
    print(f"{len(CASES)} key events of four layouts typed {typed!r}")


if __name__ == "__main__":
    main()
