#!/usr/bin/env python3
"""The batch page in headless Chromium (--dump-dom) shows the same screen text and the same
composite signal (fingerprint of its last two frames) as the native headless run of the same
key script, and with png=1 the picture as the native screenshots are (720 x 648); so does the
build with emscripten's runtime assertions, which also checks that Asyncify's list of
uninstrumented code holds.

    batch_page_test.py SOURCE_DIR WEB_DIR TVWRITER
"""
import base64
import html
import os
import re
import subprocess
import sys
import tempfile
import urllib.parse

import web_support

# Typing with Shift and without, characters that a URL must escape, a chord, an area and a
# paste: the script's syntax goes through the URL unchanged.
SCRIPT = ('<wait 150>Hello, web & "JIS" 100% <<ok>> @[x]=y?<Enter>'
          'second line<Shift+Home><Ctrl+C><End><Enter><Ctrl+V>')
FRAMES = 420


def native_run(tvwriter, work):
    subprocess.run([tvwriter, "--headless", "--type", SCRIPT, "--frames", str(FRAMES), "--screen", "screen.txt",
                    "--signal", "signal.raw"], cwd=work, check=True, capture_output=True, timeout=120)
    screen = open(os.path.join(work, "screen.txt"), encoding="utf-8").read()
    return screen, web_support.fnv1a64(open(os.path.join(work, "signal.raw"), "rb").read())


def element(dom, ident):
    m = re.search(r'<pre id="%s"[^>]*>(.*?)</pre>' % ident, dom, re.S)
    return html.unescape(m.group(1)) if m else None


def png_size(dom):
    """Width and height of the picture the page shows with png=1 (from its PNG header)."""
    m = re.search(r'<img id="png"[^>]*src="data:image/png;base64,([^"]+)"', dom)
    if not m:
        return None
    png = base64.b64decode(m.group(1))
    return int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")


def page_run(chromium, url):
    with tempfile.TemporaryDirectory(prefix="tvw-profile-") as profile:
        # Virtual time lets the page run to its end before the DOM is dumped.
        dom = subprocess.run([chromium, *web_support.chromium_flags(profile), "--virtual-time-budget=600000",
                              "--dump-dom", url], check=True, capture_output=True, text=True, timeout=180).stdout
    if 'data-done="1"' not in dom:
        sys.exit("the batch page did not finish:\n" + dom[-2000:])
    error = element(dom, "error")
    if error:
        sys.exit("the batch page failed: " + error)
    return element(dom, "screen"), element(dom, "signal"), png_size(dom)


def main():
    source_dir, web_dir, tvwriter = sys.argv[1:4]
    chromium = web_support.require_tools(web_dir)
    with tempfile.TemporaryDirectory(prefix="tvw-web-") as work:
        screen, signal = native_run(tvwriter, work)
    if "Hello, web" not in screen or "second line" not in screen:
        sys.exit("the native run did not type the script:\n" + screen)
    failures = []
    with web_support.Server(source_dir, web_dir) as server:
        query = urllib.parse.urlencode({"type": SCRIPT, "frames": FRAMES})
        for build in ("&png=1", "&build=checked"):
            page_screen, page_signal, picture = page_run(chromium, f"{server.url}index.html?{query}{build}")
            name = "checked build" if "checked" in build else "page"
            if ("png" in build) != (picture is not None) or picture not in (None, (720, 648)):
                failures.append(f"{name}: the picture is {picture}, not 720 x 648 exactly when png=1 asks for it")
            if page_screen != screen:
                failures.append(f"{name}: the screen differs\n--- native\n{screen}--- page\n{page_screen}")
            if page_signal != signal:
                failures.append(f"{name}: the signal differs: native {signal}, page {page_signal}")
    if failures:
        sys.exit("\n".join(failures))
    print(f"the page and its checked build match the native run: signal {signal}")


if __name__ == "__main__":
    main()
