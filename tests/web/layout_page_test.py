#!/usr/bin/env python3
"""The live page's layout and focus in headless Chromium: at a laptop's 1366 x 657, a phone's
390 x 844 and 1920 x 1080 the picture is a whole number of pixels per pixel of the picture
(240 x 216), and it, the help line and the controls lie inside the window; the status row in
a screenshot is the machine's own picture, each pixel of it the same number of display
columns (no column dropped or doubled): the samples themselves at a scale that is a multiple
of 3, else each pixel's mean. The picture takes the keys when it has the focus (a click
gives it, a ring shows it, and without it the picture says how to give it); Esc then Tab
leave it for the buttons; a button's work, also a file chooser left unanswered, ends with the
focus back on the picture, so Enter goes to the machine.

    layout_page_test.py SOURCE_DIR WEB_DIR
"""
import base64
import sys

import web_support

SIZES = [(1366, 657, False), (390, 844, True), (1920, 1080, False)]
GLYPH_PIXELS = (240, 216)
STATUS_LINES = range(208, 216)  # row 26: the status line
STATUS = "F1:LOAD F2:SAVE      F4:NEW"


def rect(browser, ident):
    return browser.evaluate(f"(() => {{ const r = document.getElementById('{ident}').getBoundingClientRect();"
                            " return [r.x, r.y, r.width, r.height]; })()")


def shown_colour(samples, line, column, scale):
    """What display column `column` of a status line shows: at a scale that is a multiple of 3
    the sample there, at any other the mean of the 3 samples of its pixel of the picture."""
    row = (line - STATUS_LINES[0]) * 720
    if scale % 3 == 0:
        i = (row + column * 3 // scale) * 4
        return samples[i:i + 3]
    first = (row + column // scale * 3) * 4
    return [int((samples[first + c] + samples[first + 4 + c] + samples[first + 8 + c]) / 3) for c in range(3)]


def check_status_row(browser, box, scale, size):
    """Every display column of the status row in a screenshot against the machine's picture."""
    shot = base64.b64decode(browser.call("Page.captureScreenshot", format="png",
                                         clip={"x": box[0], "y": box[1], "width": box[2], "height": box[3], "scale": 1})["data"])
    width, height, pixels = web_support.png_pixels(shot)
    samples = browser.evaluate("(() => { const d = tvwriter.picture(); return d.slice(208 * 720 * 4, 216 * 720 * 4); })()")
    wrong = []
    for line in STATUS_LINES:
        y = line * scale + scale // 2
        for column in range(width):
            expected = shown_colour(samples, line, column, scale)
            j = (y * width + column) * 3
            if max(abs(a - b) for a, b in zip(pixels[j:j + 3], expected)) > 2:
                wrong.append((line, column, tuple(pixels[j:j + 3]), tuple(expected)))
    if wrong:
        raise AssertionError(f"{size} (scale {scale}): {len(wrong)} pixels of the status row differ from the machine's "
                             f"picture, first {wrong[:3]}")


def click(browser, box):
    cx, cy = box[0] + box[2] / 2, box[1] + box[3] / 2
    for kind in ("mousePressed", "mouseReleased"):
        browser.call("Input.dispatchMouseEvent", type=kind, x=cx, y=cy, button="left", clickCount=1)


def key(browser, code, key_name, vk, text=None, paced=True):
    """A key pressed and released; then, unless the key stops the machine, two of its frames
    pass before the next (a person's pace in the machine's own time)."""
    browser.call("Input.dispatchKeyEvent", type="keyDown", code=code, key=key_name, windowsVirtualKeyCode=vk,
                 **({"text": text} if text else {}))
    browser.call("Input.dispatchKeyEvent", type="keyUp", code=code, key=key_name, windowsVirtualKeyCode=vk)
    if paced:
        browser.wait_frames(2, "two frames after a key")


def focused(browser):
    return browser.evaluate("document.activeElement.id")


def main():
    source_dir, web_dir = sys.argv[1:3]
    chromium = web_support.require_tools(web_dir)
    with web_support.Server(source_dir, web_dir) as server, web_support.Browser(chromium) as browser:
        browser.call("Page.enable")
        for width, height, mobile in SIZES:
            size = f"{width} x {height}"
            browser.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1, mobile=mobile)
            browser.call("Page.navigate", url=server.url + "index.html")
            browser.wait_for("window.tvwriter && tvwriter.ready && tvwriter.screenText().includes('F1:LOAD')", "the editor")
            box = browser.wait_for(f"(() => {{ const r = document.getElementById('picture').getBoundingClientRect();"
                                   f" return r.width % {GLYPH_PIXELS[0]} === 0 && r.height / r.width === 0.9 &&"
                                   f" [r.x, r.y, r.width, r.height]; }})()", f"the picture sized at {size}")
            scale = int(box[2]) // GLYPH_PIXELS[0]
            for ident in ("picture", "help", "note", "controls"):
                x, y, w, h = rect(browser, ident)
                if x < 0 or y < 0 or x + w > width or y + h > height:
                    raise AssertionError(f"{size}: #{ident} at {x, y, w, h} lies outside the window")
            if scale < (2 if width >= 1366 else 1):
                raise AssertionError(f"{size}: the picture is only {box[2]} x {box[3]}")
            browser.wait_for("tvwriter.screenText().split('\\n')[26].includes('F4:NEW')", "the status row")
            browser.wait_frames(2, "a frame drawn after the text came")
            check_status_row(browser, box, scale, size)
        picture_box = rect(browser, "picture")

        # Focus: a click gives it to the picture, which shows a ring.
        browser.evaluate("document.getElementById('pause').focus()")
        hint = browser.evaluate("getComputedStyle(document.getElementById('stage'), '::after').content")
        if "click the picture" not in hint:
            raise AssertionError("the picture without the focus does not say how to give it the keys: " + hint)
        click(browser, picture_box)
        if focused(browser) != "picture":
            raise AssertionError("a click on the picture left the focus on #" + focused(browser))
        ring = browser.evaluate("getComputedStyle(document.getElementById('picture')).outlineColor")
        if ring in ("transparent", "rgba(0, 0, 0, 0)"):
            raise AssertionError("the picture with the focus shows no ring")

        # Tab goes to the machine; Esc then Tab leave the picture for the first button.
        key(browser, "Tab", "Tab", 9)
        if focused(browser) != "picture":
            raise AssertionError("Tab alone took the focus from the picture to #" + focused(browser))
        key(browser, "Escape", "Escape", 27)
        key(browser, "Tab", "Tab", 9)
        if focused(browser) != "pause":
            raise AssertionError("Esc then Tab went to #" + focused(browser) + ", not the first button")

        # A button pressed with Enter does its work and gives the focus back.
        key(browser, "Enter", "Enter", 13, "\r", paced=False)
        browser.wait_for("document.getElementById('pause').textContent === 'Resume'", "the pause")
        if focused(browser) != "picture":
            raise AssertionError("the focus stayed on the button after Enter pressed it")
        click(browser, rect(browser, "pause"))
        browser.wait_for("document.getElementById('pause').textContent === 'Pause'", "the machine running again")

        # A file chooser left unanswered: Enter still reaches the machine.
        browser.call("Page.setInterceptFileChooserDialog", enabled=True)
        click(browser, rect(browser, "load"))
        if focused(browser) != "picture":
            raise AssertionError("the file chooser left the focus on #" + focused(browser))
        for ch, code in (("a", "KeyA"), ("\r", "Enter"), ("b", "KeyB")):
            key(browser, code, "Enter" if ch == "\r" else ch, 13 if ch == "\r" else ord(ch.upper()), ch)
        browser.wait_for("(() => { const rows = tvwriter.screenText().split('\\n');"
                         " return rows.some((r, i) => r.includes('a') && rows[i + 1].startsWith('b')); })()",
                         "a, Enter and b typed on the machine")
    print("the picture fits at " + ", ".join(f"{w} x {h}" for w, h, _ in SIZES) +
          " with whole pixels; the focus moves as it should")


if __name__ == "__main__":
    main()
