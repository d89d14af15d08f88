#!/usr/bin/env python3
"""The kept card in headless Chromium: files that are no card the firmware mounts are refused
with the reason and change nothing (also after a reload); a good card replaces the kept one
only after the question, which names the files that go and offers the old card for download
first (Cancel keeps it); a card dropped on the picture takes the same way; "New card" makes
the first visit's card again; and a card kept by the page's first store (a record per
512-byte block) comes back whole after the page moved to its chunked store.

    card_page_test.py SOURCE_DIR WEB_DIR
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile

import web_support

NOTE = "document.getElementById('note').textContent"


def files(browser):
    """The files in the root of the card the machine runs on, as the firmware's FAT layer reads them."""
    return browser.evaluate("tvwriter.cardFiles()")


def wait_started(browser):
    browser.wait_for("window.tvwriter && tvwriter.ready && tvwriter.screenText().includes('F1:LOAD')", "the editor")
    browser.wait_for("tvwriter.cardSaved()", "the card kept in the browser")


def reload(browser):
    browser.evaluate("window.tvwriter = undefined")
    browser.call("Page.reload")
    wait_started(browser)


def expect_files(browser, expected, when):
    found = files(browser)
    if found != expected:
        raise AssertionError(f"{when}: the card holds {found}, not {expected}")


def choose_file(browser, path):
    document = browser.call("DOM.getDocument")
    node = browser.call("DOM.querySelector", nodeId=document["root"]["nodeId"], selector="#card-file")["nodeId"]
    browser.evaluate("document.getElementById('note').textContent = ''")
    browser.call("DOM.setFileInputFiles", nodeId=node, files=[path])


def drop_file(browser, path):
    box = browser.evaluate("(() => { const r = document.getElementById('picture').getBoundingClientRect();"
                           " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
    data = {"items": [], "files": [path], "dragOperationsMask": 1}
    for kind in ("dragEnter", "dragOver", "drop"):
        browser.call("Input.dispatchDragEvent", type=kind, x=box[0], y=box[1], data=data)


def answer(browser, button):
    """Waits for the question before the kept card goes, answers it, and returns its text."""
    text = browser.wait_for("document.getElementById('confirm').open && document.getElementById('confirm-text').textContent",
                            "the question before the kept card is replaced")
    browser.evaluate(f"document.getElementById('confirm-{button}').click()")
    return text


def make_cards(work):
    """Files that are no card, and good cards: a bare FAT volume and an MBR card (the page's own)."""
    bad = {}
    bad["text.txt"] = (b"not a card\n" * 94)[:1024], "no FAT volume"
    bad["random.bin"] = os.urandom(1 << 20), "no FAT volume"
    bad["zeros.bin"] = bytes(512), "no FAT volume"
    bad["odd.bin"] = bytes(513), "whole number of 512-byte blocks"
    paths = {}
    for name, (data, _) in bad.items():
        paths[name] = os.path.join(work, name)
        with open(paths[name], "wb") as f:
            f.write(data)
    # Larger than the page takes (sparse on disk).
    big = os.path.join(work, "big.img")
    with open(big, "wb") as f:
        f.truncate((1 << 30) + 512)
    paths["big.img"] = big
    bad["big.img"] = None, "larger than the 1 GiB"
    bare = os.path.join(work, "bare.img")
    subprocess.run(["mkfs.fat", "-C", bare, "16384"], check=True, capture_output=True)
    hello = os.path.join(work, "HELLO.TXT")
    with open(hello, "w") as f:
        f.write("hello\r\n")
    web_support.mtools("mcopy", "-i", bare, hello, "::HELLO.TXT")
    return {name: (paths[name], reason) for name, (_, reason) in bad.items()}, bare


def old_store_blocks(card):
    """The nonzero 512-byte blocks of a card image, as the page's first store kept them."""
    data = open(card, "rb").read()
    blocks = {}
    for b in range(len(data) // 512):
        block = data[b * 512:(b + 1) * 512]
        if any(block):
            blocks[b] = base64.b64encode(block).decode()
    return len(data), blocks


def main():
    source_dir, web_dir = sys.argv[1:3]
    chromium = web_support.require_tools(web_dir)
    for tool in ("mdir", "mcopy", "mkfs.fat"):
        if not shutil.which(tool):
            web_support.skip(f"{tool} is not installed (scripts/setup.sh test installs it)")
    with tempfile.TemporaryDirectory(prefix="tvw-web-") as work, web_support.Server(source_dir, web_dir) as server:
        bad, bare = make_cards(work)
        with web_support.Browser(chromium) as browser:
            browser.call("Page.enable")
            browser.call("Page.navigate", url=server.url + "index.html")
            wait_started(browser)
            expect_files(browser, ["README.TXT"], "a first visit")

            # Files that are no card: refused with the reason; nothing asked, nothing changed.
            for name, (path, reason) in bad.items():
                choose_file(browser, path)
                note = browser.wait_for(NOTE + ".includes('is not used') && " + NOTE, f"{name} refused")
                if reason not in note or "stays as it was" not in note:
                    raise AssertionError(f"{name}: the page says {note!r}, not why ({reason!r})")
                if browser.evaluate("document.getElementById('confirm').open"):
                    raise AssertionError(f"{name}: asked to replace the card with a file that is no card")
                expect_files(browser, ["README.TXT"], f"after {name} was refused")
            reload(browser)
            expect_files(browser, ["README.TXT"], "a reload after the refused files")

            # A good card: the question names what goes; Cancel keeps the card.
            choose_file(browser, bare)
            text = answer(browser, "cancel")
            if "README.TXT" not in text or "lost" not in text:
                raise AssertionError("the question does not say what is lost: " + text)
            browser.wait_for(NOTE + ".includes('stays as it was')", "the card kept after Cancel")
            expect_files(browser, ["README.TXT"], "after Cancel")

            # Again: the old card downloaded first (it is whole), then replaced.
            choose_file(browser, bare)
            browser.wait_for("document.getElementById('confirm').open", "the question")
            old = web_support.download(browser, work, "confirm-download", "tvwriter-card.img")
            listing = web_support.mtools("mdir", "-b", "-i", old + "@@1M", "::")
            if "README.TXT" not in listing:
                raise AssertionError("the card downloaded from the question lacks README.TXT:\n" + listing)
            answer(browser, "replace")
            browser.wait_for(NOTE + ".includes('powered on with the card bare.img')", "the power-on with bare.img")
            wait_started(browser)
            expect_files(browser, ["HELLO.TXT"], "bare.img")
            reload(browser)
            expect_files(browser, ["HELLO.TXT"], "a reload after bare.img")

            # The old card, changed on the PC, dropped on the picture.
            note_file = os.path.join(work, "NOTE.TXT")
            with open(note_file, "w") as f:
                f.write("dropped\r\n")
            web_support.mtools("mcopy", "-i", old + "@@1M", note_file, "::NOTE.TXT")
            drop_file(browser, old)
            text = answer(browser, "replace")
            if "HELLO.TXT" not in text:
                raise AssertionError("the question before the drop does not name HELLO.TXT: " + text)
            browser.wait_for(NOTE + ".includes('powered on with the card tvwriter-card.img')", "the dropped card")
            wait_started(browser)
            expect_files(browser, ["README.TXT", "NOTE.TXT"], "the dropped card")

            # A new card, as on a first visit, once asked.
            browser.evaluate("document.getElementById('new-card').click()")
            text = answer(browser, "replace")
            if "NOTE.TXT" not in text:
                raise AssertionError("the question before a new card does not name NOTE.TXT: " + text)
            browser.wait_for(NOTE + ".includes('a new card')", "the new card")
            wait_started(browser)
            expect_files(browser, ["README.TXT"], "a new card")
            reload(browser)
            expect_files(browser, ["README.TXT"], "a reload after the new card")

        # A visitor whose card is in the first store (a record per block) keeps it.
        size, blocks = old_store_blocks(old)
        with web_support.Browser(chromium) as browser:
            browser.call("Page.navigate", url=server.url + "manifest.webmanifest")  # the origin, without the page
            browser.wait_for("document.readyState === 'complete'", "the origin")
            browser.evaluate("""new Promise((resolve, reject) => {
                const blocks = %s, bytes = %d;
                const request = indexedDB.open('tvwriter', 1);
                request.onupgradeneeded = () => {
                  request.result.createObjectStore('meta');
                  request.result.createObjectStore('blocks');
                };
                request.onsuccess = () => {
                  const tx = request.result.transaction(['meta', 'blocks'], 'readwrite');
                  tx.objectStore('meta').put({ bytes }, 'card');
                  for (const [b, data] of Object.entries(blocks))
                    tx.objectStore('blocks').put(Uint8Array.from(atob(data), (c) => c.charCodeAt(0)).buffer, Number(b));
                  tx.oncomplete = () => { request.result.close(); resolve(true); };
                  tx.onerror = () => reject(tx.error);
                };
              })""" % (json.dumps(blocks), size))
            browser.call("Page.navigate", url=server.url + "index.html")
            wait_started(browser)
            expect_files(browser, ["README.TXT", "NOTE.TXT"], "the card of the first store")
            reload(browser)
            expect_files(browser, ["README.TXT", "NOTE.TXT"], "a reload of the migrated card")
    print("refused what is no card, asked before replacing, kept the card through every step")


if __name__ == "__main__":
    main()
