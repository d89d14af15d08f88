#!/usr/bin/env python3
"""The page's edges in headless Chromium: the live canvas follows the machine after typing
(it equals the machine's decoded picture, and no longer the picture before the keys); a batch
script that takes the card out where the firmware reads it, with keys on either side, ends
on the same screen and signal as the native headless run; and a card loaded from disk
replaces the kept one wholly: after a reload, the kept card downloads as the loaded file, byte
for byte, though the old card held data where the new one holds zeros and a replacement cut
short had left a chunk in the browser's store.

    edges_page_test.py SOURCE_DIR WEB_DIR TVWRITER
"""
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

import web_support
from batch_page_test import page_run
from interactive_page_test import NOTE, Keyboard, wait_editor, wait_screen

# The card taken out where the firmware reads or writes it: after F1 has listed the files and
# before Enter opens one ("Cannot Open File"); just as Enter starts a save ("Cannot Write");
# one key earlier, before the name is taken ("Bad File Name or File Error"); then keys after
# the card is back. Each ends on a screen of its own, so a step out of its place shows.
CARD_SCRIPTS = [  # the script, what its native run ends on
    ('<wait 150><F1><Eject><wait 30><Enter><wait 40>', "Cannot Open File"),
    ('<wait 150>abc<F2><wait 10>A.TXT<Enter><Eject><wait 40><InsertCard><Enter><wait 40>x', "Cannot Write"),
    ('<wait 150>abc<F2><wait 10>A.TXT<Eject><Enter><wait 40><InsertCard><Enter><wait 40>x', "Bad File Name"),
]
FRAMES = 600

# The canvas against the machine's decoded picture (720 x 216 RGBA): the same samples, or each
# pixel the mean of its three samples when the canvas is 240 wide. The count of pixels that
# differ, and whether the canvas differs from the picture kept in window.before.
COMPARE = """(() => {
  const c = document.getElementById('picture'), shown = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  const p = tvwriter.picture(), step = 720 / c.width, want = new Uint8ClampedArray(shown.length);
  for (let o = 0, i = 0; o < want.length; o += 4, i += 4 * step)
    for (let k = 0; k < 4; k++) {
      let sum = 0;
      for (let s = 0; s < step; s++) sum += p[i + 4 * s + k];
      want[o + k] = sum / step;
    }
  let differ = 0, fromBefore = false;
  for (let o = 0; o < want.length; o += 4) {
    if (Math.abs(want[o] - shown[o]) > 1 || Math.abs(want[o + 1] - shown[o + 1]) > 1 || Math.abs(want[o + 2] - shown[o + 2]) > 1) differ++;
    if (window.before && (window.before[o] !== shown[o] || window.before[o + 1] !== shown[o + 1])) fromBefore = true;
  }
  return [differ, fromBefore, c.width];
})()"""
CHUNK = 64 * 1024  # the page's unit of the kept card
LEFT_BEHIND = """new Promise((resolve, reject) => {
  const request = indexedDB.open('tvwriter');
  request.onsuccess = () => {
    const tx = request.result.transaction(['meta', 'chunks'], 'readwrite');
    tx.objectStore('meta').get('card').onsuccess = (e) =>
      tx.objectStore('chunks').put(new Uint8Array(CHUNK).fill(0xAA), [e.target.result.generation + 1, %d]);
    tx.oncomplete = () => { request.result.close(); resolve(true); };
    tx.onerror = () => reject(tx.error);
  };
})""".replace("CHUNK", str(CHUNK))
KEEP_CANVAS = ("(() => { const c = document.getElementById('picture');"
               " window.before = c.getContext('2d').getImageData(0, 0, c.width, c.height).data; return true; })()")


def native_run(tvwriter, work, script):
    subprocess.run([tvwriter, "--headless", "--type", script, "--frames", str(FRAMES), "--screen", "screen.txt",
                    "--signal", "signal.raw"], cwd=work, check=True, capture_output=True, timeout=120)
    screen = open(os.path.join(work, "screen.txt"), encoding="utf-8").read()
    return screen, web_support.fnv1a64(open(os.path.join(work, "signal.raw"), "rb").read())


def card_steps_in_order(chromium, server, tvwriter, work):
    failures = []
    for n, (script, message) in enumerate(CARD_SCRIPTS):
        os.mkdir(os.path.join(work, f"native{n}"))  # each run on a new card, as the page's
        screen, signal = native_run(tvwriter, os.path.join(work, f"native{n}"), script)
        if message not in screen:
            failures.append(f"{script}: the native run does not end on {message!r}:\n{screen}")
        page_screen, page_signal, _ = page_run(chromium, server.url + "index.html#" +
                                               urllib.parse.urlencode({"type": script, "frames": FRAMES}))
        if page_screen != screen:
            failures.append(f"{script}: the screen differs\n--- native\n{screen}--- page\n{page_screen}")
        if page_signal != signal:
            failures.append(f"{script}: the signal differs: native {signal}, page {page_signal}")
    return failures


def canvas_follows(browser, keys, text):
    """Types `text` and returns why the canvas is not the machine's picture of it, or ''."""
    browser.evaluate(KEEP_CANVAS)
    keys.type(text)
    wait_screen(browser, text, "the typed text")
    browser.wait_frames(3, "a whole frame with the typed text")
    differ, moved, width = browser.evaluate(COMPARE)
    if differ or not moved:
        return (f"after typing {text!r} the canvas ({width} wide) differs from the decoded picture in {differ} pixels"
                f"{'' if moved else ' and still shows the picture before the keys'}")
    return ""


def card_replaced_wholly(browser, keys, work):
    """Saves a file on the kept card, loads a fresh card of the same size from disk, reloads."""
    keys.press("F2")
    wait_screen(browser, "Save", "the save dialog")
    keys.type("OLD.TXT")
    keys.press("Enter")
    browser.wait_for("tvwriter.cardSaved() && tvwriter.screenText().includes('F1:LOAD')", "OLD.TXT saved and kept")
    old = web_support.download(browser, work, "download", "tvwriter-card.img")
    new = os.path.join(work, "new.img")
    os.rename(old, new)
    with open(new, "r+b") as f:
        size = os.path.getsize(new)
        f.truncate(0)
        f.truncate(size)
    subprocess.run(["mkfs.fat", new], check=True, capture_output=True)
    hello = os.path.join(work, "HELLO.TXT")
    with open(hello, "w", newline="") as f:
        f.write("hello\r\n")
    web_support.mtools("mcopy", "-i", new, hello, "::HELLO.TXT")

    # What a replacement cut short in this session left: a chunk of the next generation, where
    # the loaded card holds zeros.
    browser.evaluate(LEFT_BEHIND % ((size - 1) // CHUNK))
    document = browser.call("DOM.getDocument")
    node = browser.call("DOM.querySelector", nodeId=document["root"]["nodeId"], selector="#card-file")["nodeId"]
    browser.call("DOM.setFileInputFiles", nodeId=node, files=[new])
    browser.wait_for("document.getElementById('confirm').open", "the question before the kept card is replaced")
    browser.evaluate("document.getElementById('confirm-replace').click()")
    browser.wait_for(NOTE + ".includes('powered on with the card')", "the power-on with the loaded card")
    browser.evaluate("window.tvwriter = undefined")
    browser.call("Page.reload")
    wait_editor(browser)
    browser.wait_for("tvwriter.cardSaved()", "the kept card after the reload")
    kept = open(web_support.download(browser, work, "download", "tvwriter-card.img"), "rb").read()
    loaded = open(new, "rb").read()
    if kept == loaded:
        return ""
    if len(kept) != len(loaded):
        return f"the kept card has {len(kept)} bytes, the loaded file {len(loaded)}"
    blocks = [b for b in range(len(loaded) // 512) if kept[b * 512:(b + 1) * 512] != loaded[b * 512:(b + 1) * 512]]
    return f"the kept card differs from the loaded file in {len(blocks)} blocks, from block {blocks[0]} on"


def main():
    source_dir, web_dir, tvwriter = sys.argv[1:4]
    chromium = web_support.require_tools(web_dir)
    for tool in ("mcopy", "mkfs.fat"):
        if not shutil.which(tool):
            web_support.skip(f"{tool} is not installed (scripts/setup.sh test installs it)")
    failures = []
    with tempfile.TemporaryDirectory(prefix="tvw-web-") as work, web_support.Server(source_dir, web_dir) as server:
        failures += card_steps_in_order(chromium, server, tvwriter, work)
        with web_support.Browser(chromium) as browser:
            keys = Keyboard(browser)
            browser.call("Page.enable")
            browser.call("Page.navigate", url=server.url + "index.html")
            wait_editor(browser)
            for why in (canvas_follows(browser, keys, "edge"), card_replaced_wholly(browser, keys, work)):
                if why:
                    failures.append(why)
    if failures:
        sys.exit("\n".join(failures))
    print("the canvas follows the machine, card steps keep their place, a loaded card replaces the old one wholly")


if __name__ == "__main__":
    main()
