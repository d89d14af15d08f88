#!/usr/bin/env python3
"""The batch page in headless Chromium shows the same screen text and the same
composite signal (fingerprint of its last two frames) as the native headless run of the same
key script, and with png=1 the same decoded picture, pixel for pixel, as --png; so does the
build with emscripten's runtime assertions (its settings in the URL's fragment), which also
checks that Asyncify's list of uninstrumented code holds. A script longer than a request line
may be (64 KiB) runs from the fragment; the batch page shows none of the live page's
controls and its error above the picture; the server serves the page's files and no other.

    batch_page_test.py SOURCE_DIR WEB_DIR TVWRITER
"""
import base64
import html
import os
import re
import subprocess
import sys
import tempfile
import urllib.error
import urllib.parse
import urllib.request

import web_support

# Typing with Shift and without, characters that a URL must escape, a chord, an area, a paste
# and a Shift held by hand: the script's syntax goes through the URL unchanged.
# Then a save to the card, the card out and back in, and the file loaded back from it (the
# card model and the FAT layer under the checked build too).
SCRIPT = ('<wait 150>Hello, web & "JIS" 100% <<ok>> @[x]=y?<Enter>'
          'second line<Shift+Home><Ctrl+C><End><Enter><Ctrl+V><press LeftShift>ab<release LeftShift>'
          '<F2><wait 10>WEB.TXT<Enter><wait 90><Eject><wait 5><InsertCard><F1><wait 30><Right><Enter><wait 30>')
FRAMES = 700
LONG_SCRIPT = "<wait 1>" * 8400 + "a long script"  # 67 KB
PAGE_FILES = {"tvwriter.js", "tvwriter.wasm", "tvwriter-checked.js", "tvwriter-checked.wasm", "tvwriter-batch.js",
              "tvwriter-batch.wasm"}


def native_run(tvwriter, work):
    subprocess.run([tvwriter, "--headless", "--type", SCRIPT, "--frames", str(FRAMES), "--screen", "screen.txt",
                    "--signal", "signal.raw", "--png", "picture.png"], cwd=work, check=True, capture_output=True,
                   timeout=120)
    screen = open(os.path.join(work, "screen.txt"), encoding="utf-8").read()
    picture = web_support.png_pixels(open(os.path.join(work, "picture.png"), "rb").read())
    return screen, web_support.fnv1a64(open(os.path.join(work, "signal.raw"), "rb").read()), picture


def element(dom, ident):
    m = re.search(r'<pre id="%s"[^>]*>(.*?)</pre>' % ident, dom, re.S)
    return html.unescape(m.group(1)) if m else None


def page_picture(dom):
    """The picture the page shows with png=1: width, height, RGB bytes; None without."""
    m = re.search(r'<img id="png"[^>]*src="data:image/png;base64,([^"]+)"', dom)
    return web_support.png_pixels(base64.b64decode(m.group(1))) if m else None


def page_run(chromium, url):
    """The screen text, the signal's fingerprint and the picture (with png=1) of a batch run,
    from the page's DOM once it is done (the run is in a worker, beside the page)."""
    with web_support.Browser(chromium) as browser:
        browser.call("Page.navigate", url=url)
        browser.wait_for("document.body && document.body.dataset.done === '1'", "the batch run")
        dom = browser.evaluate("document.documentElement.outerHTML")
    error = element(dom, "error")
    if error:
        sys.exit("the batch page failed: " + error)
    return element(dom, "screen"), element(dom, "signal"), page_picture(dom)


def batch_layout(chromium, url):
    """What a batch run shows: no live controls; an error above the picture."""
    failures = []
    with web_support.Browser(chromium) as browser:
        browser.call("Page.navigate", url=url + "index.html#type=x&frames=1")
        browser.wait_for("document.body && document.body.dataset.done === '1'", "the batch run")
        shown = browser.evaluate("[...document.querySelectorAll('button, select, input, #osk')]"
                                 ".filter((e) => e.getClientRects().length > 0).map((e) => e.id)")
        if browser.evaluate("getComputedStyle(document.getElementById('stage'), '::after').display") != "none":
            shown.append("the hint over the picture")
        if shown:
            failures.append("the batch page shows the live page's controls: " + ", ".join(shown))
        error, picture = (browser.evaluate(f"document.getElementById('{i}').getBoundingClientRect().top")
                          for i in ("error", "picture"))
        if not browser.evaluate("document.getElementById('error').textContent.startsWith('frames:')"):
            failures.append("the batch page with frames=1 shows no error")
        elif error > picture:
            failures.append(f"the batch page's error is below the picture ({error} > {picture})")
    return failures


def served_files(source_dir, web_dir, url):
    """The page's files only: web/page/ and the module, nothing of the build."""
    failures = []
    expected = set(os.listdir(os.path.join(source_dir, "web", "page"))) | PAGE_FILES
    if set(os.listdir(web_dir)) != expected:
        failures.append(f"the served directory holds {sorted(set(os.listdir(web_dir)) ^ expected)} beside the page")
    for path in ("compile_commands.json", "CMakeCache.txt", "../CMakeCache.txt", "%2e%2e/CMakeCache.txt"):
        try:
            urllib.request.urlopen(url + path, timeout=10)
            failures.append("the server serves " + path)
        except urllib.error.HTTPError as e:
            if e.code != 404:
                failures.append(f"the server answers {e.code} for {path}")
    return failures


def main():
    source_dir, web_dir, tvwriter = sys.argv[1:4]
    chromium = web_support.require_tools(web_dir)
    with tempfile.TemporaryDirectory(prefix="tvw-web-") as work:
        screen, signal, native_picture = native_run(tvwriter, work)
    if "ello, web" not in screen or "second lineAB" not in screen:
        sys.exit("the native run did not type the script:\n" + screen)
    failures = []
    with web_support.Server(source_dir, web_dir) as server:
        query = urllib.parse.urlencode({"type": SCRIPT, "frames": FRAMES})
        for build in ("?{}&png=1", "#{}&build=checked"):
            page_screen, page_signal, picture = page_run(chromium, f"{server.url}index.html" + build.format(query))
            name = "checked build" if "checked" in build else "page"
            if ("png" in build) != (picture is not None):
                failures.append(f"{name}: a picture {'missing' if picture is None else 'not asked for'}")
            elif picture and picture != native_picture:
                failures.append(f"{name}: the picture ({picture[0]} x {picture[1]}) differs from the native --png "
                                f"({native_picture[0]} x {native_picture[1]})")
            if page_screen != screen:
                failures.append(f"{name}: the screen differs\n--- native\n{screen}--- page\n{page_screen}")
            if page_signal != signal:
                failures.append(f"{name}: the signal differs: native {signal}, page {page_signal}")
        long_query = urllib.parse.urlencode({"type": LONG_SCRIPT, "frames": 8400 + 200})
        page_screen, _, _ = page_run(chromium, f"{server.url}index.html#{long_query}")
        if "a long script" not in page_screen:
            failures.append(f"the script of {len(long_query)} bytes in the fragment did not type:\n{page_screen}")
        failures += batch_layout(chromium, server.url)
        failures += served_files(source_dir, web_dir, server.url)
    if failures:
        sys.exit("\n".join(failures))
    print(f"the page and its checked build match the native run: signal {signal}, "
          f"picture {native_picture[0]} x {native_picture[1]}")


if __name__ == "__main__":
    main()
