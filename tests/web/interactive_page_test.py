#!/usr/bin/env python3
"""The live page in headless Chromium, driven over the DevTools protocol as a person would:
real key events (Shift pressed as a key of its own; by position and in the symbolic mode),
the screen read back, a file saved with
F2, the card downloaded and checked with mtools, the page reloaded (the card comes back from
the browser's storage with the file on it), and the card changed with mtools, loaded from
disk again (the machine powers on with it once asked) and a file loaded from it with F1.

    interactive_page_test.py SOURCE_DIR WEB_DIR
"""
import os
import shutil
import sys
import tempfile
import time

import web_support

STATUS_LINE = "F1:LOAD F2:SAVE      F4:NEW"
SHIFT = 8  # the DevTools protocol's modifier bit for Shift
NOTE = "(document.getElementById('note') || {textContent: ''}).textContent"  # the page's note line

KEYS = {  # key code: (key, Windows virtual key)
    "Enter": ("Enter", 13), "Escape": ("Escape", 27), "F1": ("F1", 112), "F2": ("F2", 113), "F4": ("F4", 115),
    "ArrowRight": ("ArrowRight", 39), "ShiftLeft": ("Shift", 16), "Period": (".", 190), "Space": (" ", 32),
}


def code_of(ch):
    if ch.isalpha():
        return "Key" + ch.upper(), ch, ord(ch.upper())
    if ch.isdigit():
        return "Digit" + ch, ch, ord(ch)
    key, vk = KEYS[{".": "Period", " ": "Space"}[ch]]
    return {".": "Period", " ": "Space"}[ch], key, vk


class Keyboard:
    def __init__(self, browser):
        self.browser = browser

    def event(self, kind, code, key, vk, modifiers=0):
        # A person's pace in the machine's own time: the next event comes two frames later,
        # however fast the host runs the page.
        self.browser.call("Input.dispatchKeyEvent", type=kind, code=code, key=key, windowsVirtualKeyCode=vk,
                          modifiers=modifiers)
        self.browser.wait_frames(2, "two frames after a key event")

    def press(self, code, modifiers=0):
        key, vk = KEYS[code]
        self.event("keyDown", code, key, vk, modifiers)
        self.event("keyUp", code, key, vk, modifiers)

    def type(self, text):
        for ch in text:
            code, key, vk = code_of(ch)
            if ch.isupper():  # Shift as its own key, held around the letter
                self.event("keyDown", "ShiftLeft", "Shift", 16, SHIFT)
                self.event("keyDown", code, key, vk, SHIFT)
                self.event("keyUp", code, key, vk, SHIFT)
                self.event("keyUp", "ShiftLeft", "Shift", 16)
            else:
                self.event("keyDown", code, key, vk)
                self.event("keyUp", code, key, vk)


def screen(browser):
    return browser.evaluate("window.tvwriter ? tvwriter.screenText() : ''")


def wait_screen(browser, text, what):
    deadline = time.time() + web_support.PATIENCE
    while time.time() < deadline:
        s = screen(browser)
        if text in s:
            return s
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what} ({text!r} on the screen); the screen:\n{screen(browser)}")


def wait_editor(browser):
    browser.wait_for("window.tvwriter && tvwriter.ready", "the page to start")
    return wait_screen(browser, STATUS_LINE, "the editor")


def listed_names(s):
    """The names of the file list, in the order the dialog counts them (row by row, left first)."""
    names = []
    for line in s.splitlines()[1:26]:
        names += [word.lstrip("\u2192\u25b6>") for word in line.split()]  # the marker stands before a name
    return names


def load_with_f1(keys, browser, name):
    keys.press("F1")
    s = wait_screen(browser, "Select File", "the file list")
    names = listed_names(wait_screen(browser, name, f"{name} in the file list"))
    for _ in range(names.index(name)):
        keys.press("ArrowRight")
    keys.press("Enter")
    return s


def main():
    source_dir, web_dir = sys.argv[1:3]
    chromium = web_support.require_tools(web_dir)
    for tool in ("mdir", "mtype", "mcopy"):
        if not shutil.which(tool):
            web_support.skip("mtools is not installed (scripts/setup.sh test installs it)")
    with tempfile.TemporaryDirectory(prefix="tvw-web-") as work, web_support.Server(source_dir, web_dir) as server, \
            web_support.Browser(chromium) as browser:
        keys = Keyboard(browser)
        browser.call("Page.enable")
        browser.call("Page.navigate", url=server.url + "index.html")

        # A new visitor: the first-run card, with its README.
        wait_editor(browser)
        load_with_f1(keys, browser, "README.TXT")
        wait_screen(browser, "Welcome to tvwriter!", "README.TXT in the editor")

        # A new text of its own, saved with F2 under a name.
        keys.press("F4")
        wait_screen(browser, STATUS_LINE, "the new text")
        keys.type("Hello Web")
        keys.press("Enter")
        wait_screen(browser, "Hello Web", "the typed text")
        keys.press("F2")
        wait_screen(browser, "File Name", "the save dialog")
        keys.type("WEB.TXT")
        keys.press("Enter")
        wait_screen(browser, STATUS_LINE, "the editor after saving")
        browser.wait_for("tvwriter.cardSaved()", "the card kept in the browser")

        # The downloaded card holds the file, as a PC would read it.
        card = web_support.download(browser, work, "download", "tvwriter-card.img")
        listing = web_support.mtools("mdir", "-b", "-i", card + "@@1M", "::")
        if "WEB.TXT" not in listing or "README.TXT" not in listing:
            raise AssertionError("the downloaded card lacks the files:\n" + listing)
        text = web_support.mtools("mtype", "-i", card + "@@1M", "::WEB.TXT")
        if text != "Hello Web\r\n":
            raise AssertionError("WEB.TXT on the downloaded card: " + repr(text[:80]))

        # A reload powers on afresh with the card kept in the browser.
        # The page before the reload carries a mark; the new one, once it is there, has none.
        browser.evaluate("window.beforeReload = true")
        browser.call("Page.reload")
        browser.wait_for("window.beforeReload === undefined", "the reloaded page")
        wait_editor(browser)
        load_with_f1(keys, browser, "WEB.TXT")
        wait_screen(browser, "Hello Web", "WEB.TXT loaded after the reload")

        # Powering on again keeps the card.
        browser.evaluate("document.getElementById('power').click()")
        browser.wait_for(NOTE + ".includes('powered on again')", "the power-on")
        wait_editor(browser)
        load_with_f1(keys, browser, "WEB.TXT")
        wait_screen(browser, "Hello Web", "WEB.TXT loaded after powering on again")

        # The button takes the card out of the slot and puts it back.
        for present in (False, True):
            browser.evaluate("document.getElementById('eject').click()")
            browser.wait_for(f"tvwriter.cardPresent() === {'true' if present else 'false'}", "the card slot")
            label = browser.evaluate("document.getElementById('eject').textContent")
            if label != ("Eject card" if present else "Insert card"):
                raise AssertionError("the card button says " + repr(label))
            note = browser.evaluate(NOTE)
            if note != ("card put in" if present else "card taken out"):
                raise AssertionError("the note after the card button says " + repr(note))

        # A second tab runs on a copy of the card and says so.
        second = browser.call("Target.createTarget", session=False, url=server.url + "index.html")["targetId"]
        other = browser.call("Target.attachToTarget", session=False, targetId=second, flatten=True)["sessionId"]
        main_session, browser.session = browser.session, other
        browser.wait_for(NOTE + ".includes('runs on a copy')", "the second tab's note")
        browser.session = main_session
        browser.call("Target.closeTarget", session=False, targetId=second)

        # The card, changed on the PC, loaded from disk: the machine powers on with it.
        note = os.path.join(work, "NOTE.TXT")
        with open(note, "w", newline="") as f:
            f.write("Written by mtools\r\n")
        web_support.mtools("mcopy", "-i", card + "@@1M", note, "::NOTE.TXT")
        document = browser.call("DOM.getDocument")
        node = browser.call("DOM.querySelector", nodeId=document["root"]["nodeId"], selector="#card-file")["nodeId"]
        browser.call("DOM.setFileInputFiles", nodeId=node, files=[card])
        browser.wait_for("document.getElementById('confirm').open", "the question before the kept card is replaced")
        browser.evaluate("document.getElementById('confirm-replace').click()")
        browser.wait_for(NOTE + ".includes('powered on with the card')", "the machine to power on with the loaded card")
        wait_editor(browser)
        load_with_f1(keys, browser, "NOTE.TXT")
        wait_screen(browser, "Written by mtools", "NOTE.TXT from the loaded card")

        # The key right of L with Shift: '*' by position on a JIS keyboard; '"', what a US
        # layout types there, in the symbolic mode.
        for symbolic, expected in ((False, "*Written"), (True, '*"Written')):
            if symbolic:
                browser.evaluate("document.getElementById('symbolic').click()")
            key = '"' if symbolic else "'"
            keys.event("keyDown", "ShiftLeft", "Shift", 16, SHIFT)
            keys.event("keyDown", "Quote", key, 222, SHIFT)
            keys.event("keyUp", "Quote", key, 222, SHIFT)
            keys.event("keyUp", "ShiftLeft", "Shift", 16)
            wait_screen(browser, expected, "Shift and the key right of L typed at the cursor")
    print("typed, saved, downloaded, reloaded, loaded from disk: the card followed every step")


if __name__ == "__main__":
    main()
