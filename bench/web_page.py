#!/usr/bin/env python3
"""The machine on the web page against the native build, on one core (every process pinned
to the same CPU with taskset):

  - batch: a key script of BATCH_FRAMES frames as fast as it goes, the page's batch mode in
    headless Chromium beside the native headless run of the same script, as multiples of
    real time (60.19 frames a second); and the same for a run of LONG_BATCH_FRAMES, in which
    the browser's compiling of the hot code (on the same core) weighs less;
  - live: the page at its editor for LIVE_SECONDS, its frame rate and the share of a core its
    renderer's main thread is busy (the DevTools performance metric TaskDuration);
  - scrolling: Down held over a text of SCROLL_CHARS characters (the view scrolls a row each
    time the keyboard repeats), its frame rate and main-thread share as for the idle page;
  - cards: a first visit (the 64 MiB card made and kept) until the editor shows; a 1 GiB card
    with a file of BIG_CARD_DATA random bytes loaded from disk until the machine runs on it, a
    revisit with it until the editor shows, "Power on again" and "Download card" with it, each
    with the longest task of the page's main thread (the Long Tasks API: tasks over 50 ms).

Goals: 30x real time in batch mode, at least half the native headless speed; the live page
holds 60 frames a second on at most 10% of a core idle, 60 frames a second scrolling; with a
1 GiB card a revisit ready in a few seconds and no task over 100 ms from
power-on and download.
    web_page.py BUILD_DIR [CPU]
"""
import os
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import interactive_page_test  # noqa: E402
import web_support  # noqa: E402

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SCRIPT = "<wait 150>The quick brown fox<Enter>jumps over the lazy dog.<Enter>" * 2
BATCH_FRAMES = 3000
LONG_BATCH_FRAMES = 20000
SCROLL_CHARS = 19900
BIG_CARD_DATA = 256 << 20  # of random bytes in a file on the 1 GiB card
LIVE_SECONDS = 10
FRAMES_PER_SECOND = 3579545.4545454545 * 16 / (262 * 3632)
RUNS = 3


def native_batch(tvwriter, cpu, frames=BATCH_FRAMES):
    best = 0
    for _ in range(RUNS):
        with tempfile.TemporaryDirectory(prefix="tvw-bench-") as work:
            start = time.perf_counter()
            subprocess.run(["taskset", "-c", cpu, tvwriter, "--headless", "--type", SCRIPT, "--frames",
                            str(frames)], cwd=work, check=True, capture_output=True)
            best = max(best, frames / (time.perf_counter() - start) / FRAMES_PER_SECOND)
    return best


def page_batch(browser, url, frames=BATCH_FRAMES):
    best = 0
    for _ in range(RUNS):
        query = urllib.parse.urlencode({"type": SCRIPT, "frames": frames})
        browser.call("Page.navigate", url=f"{url}index.html?{query}")
        browser.wait_for("document.body && document.body.dataset.done === '1'", "the batch run", timeout=300)
        error = browser.evaluate("document.getElementById('error').textContent")
        if error:
            sys.exit("the batch page failed: " + error)
        speed = browser.evaluate("document.getElementById('speed').textContent")
        best = max(best, float(speed.split(": ")[1].split(" x")[0]))
    return best


def live_page(browser, url):
    browser.call("Page.navigate", url=url + "index.html")
    browser.wait_for("window.tvwriter && tvwriter.ready && tvwriter.screenText().includes('F1:LOAD')",
                     "the editor", timeout=60)
    return busy_share(browser)


def busy_share(browser):
    """Frames a second and the share of a core the main thread is busy, over LIVE_SECONDS."""
    browser.call("Performance.enable", timeDomain="timeTicks")

    def sample():
        metrics = {m["name"]: m["value"] for m in browser.call("Performance.getMetrics")["metrics"]}
        return metrics["TaskDuration"], time.perf_counter(), browser.evaluate("tvwriter.frames()")

    busy0, t0, f0 = sample()
    time.sleep(LIVE_SECONDS)
    busy1, t1, f1 = sample()
    return (f1 - f0) / (t1 - t0), 100 * (busy1 - busy0) / (t1 - t0)


LONG_TASKS = """(() => {
  window.longest = 0;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.longest = Math.max(window.longest, e.duration);
  }).observe({ type: 'longtask', buffered: true });
})()"""
READY = "window.tvwriter && tvwriter.ready && tvwriter.screenText().includes('F1:LOAD')"


def timed(browser, start, done, what, timeout=300):
    """Seconds from evaluating `start` until `done` holds, and the longest task meanwhile (ms)."""
    browser.evaluate(LONG_TASKS)
    browser.evaluate("window.longest = 0")
    t0 = time.perf_counter()
    browser.evaluate(start)
    browser.wait_for(done, what, timeout=timeout)
    seconds = time.perf_counter() - t0
    time.sleep(0.2)  # the observer hears of the last task a little later
    return seconds, browser.evaluate("window.longest")


def scrolling(browser, url, work):
    """Down held over a long text loaded with F1 from a card that holds it."""
    browser.call("Page.navigate", url=url + "index.html")
    browser.wait_for(READY + " && tvwriter.cardSaved()", "the editor", timeout=120)
    card = web_support.download(browser, work, "download", "tvwriter-card.img")
    text = os.path.join(work, "LONG.TXT")
    with open(text, "w", newline="") as f:  # numbered rows of 29 characters: every scroll changes the picture
        f.write("".join(f"{i:05d} the quick brown fox jum\r\n" for i in range(SCROLL_CHARS // 30)))
    web_support.mtools("mcopy", "-i", card + "@@1M", text, "::LONG.TXT")
    document = browser.call("DOM.getDocument")
    node = browser.call("DOM.querySelector", nodeId=document["root"]["nodeId"], selector="#card-file")["nodeId"]
    browser.call("DOM.setFileInputFiles", nodeId=node, files=[card])
    browser.wait_for("document.getElementById('confirm').open", "the question")
    browser.evaluate("document.getElementById('confirm-replace').click()")
    browser.wait_for("document.getElementById('note').textContent.includes('powered on with')", "the card")
    browser.wait_for(READY, "the editor", timeout=60)
    keys = interactive_page_test.Keyboard(browser)
    interactive_page_test.load_with_f1(keys, browser, "LONG.TXT")
    browser.wait_for("tvwriter.screenText().includes('quick brown')", "LONG.TXT in the editor", timeout=60)
    browser.call("Input.dispatchKeyEvent", type="keyDown", code="ArrowDown", key="ArrowDown", windowsVirtualKeyCode=40)
    figures = busy_share(browser)
    browser.call("Input.dispatchKeyEvent", type="keyUp", code="ArrowDown", key="ArrowDown", windowsVirtualKeyCode=40)
    return figures


def card_figures(browser, url, work):
    figures = {}
    browser.call("Page.navigate", url=url + "index.html")
    t0 = time.perf_counter()
    browser.wait_for(READY + " && tvwriter.cardSaved()", "the first visit", timeout=120)
    figures["first visit (64 MiB card made and kept)"] = time.perf_counter() - t0, None
    figures["download, 64 MiB"] = timed(browser, "document.getElementById('download').click()",
                                        "document.getElementById('note').textContent.includes('downloading')", "the download")
    card = os.path.join(work, "big.img")
    with open(card, "wb") as f:
        f.truncate(1 << 30)
    subprocess.run(["mkfs.fat", "-F", "32", card], check=True, capture_output=True)
    data = os.path.join(work, "DATA.BIN")
    with open(data, "wb") as f:
        f.write(os.urandom(BIG_CARD_DATA))
    web_support.mtools("mcopy", "-i", card, data, "::DATA.BIN")
    os.remove(data)
    document = browser.call("DOM.getDocument")
    node = browser.call("DOM.querySelector", nodeId=document["root"]["nodeId"], selector="#card-file")["nodeId"]
    t0 = time.perf_counter()
    browser.call("DOM.setFileInputFiles", nodeId=node, files=[card])
    browser.wait_for("document.getElementById('confirm').open", "the question", timeout=300)
    asked = time.perf_counter() - t0
    replaced = timed(browser, "document.getElementById('confirm-replace').click()",
                     "document.getElementById('note').textContent.includes('powered on with') && tvwriter.cardSaved()",
                     "the 1 GiB card")
    figures["load 1 GiB (256 MiB of data) from disk (read and checked; kept and powered on)"] = asked + replaced[0], replaced[1]
    browser.evaluate("window.tvwriter = undefined")
    t0 = time.perf_counter()
    browser.call("Page.reload")
    browser.wait_for(READY, "the revisit", timeout=300)
    figures["revisit with 1 GiB"] = time.perf_counter() - t0, None
    figures["power on again, 1 GiB"] = timed(browser, "document.getElementById('power').click()",
                                             "document.getElementById('note').textContent.includes('powered on again')",
                                             "the power-on")
    browser.call("Browser.setDownloadBehavior", session=False, behavior="allow", downloadPath=work)
    os.remove(card)
    t0 = time.perf_counter()
    _, longest = timed(browser, "document.getElementById('download').click()",
                       "document.getElementById('note').textContent.includes('downloading')", "the download")
    saved = os.path.join(work, "tvwriter-card.img")
    while not (os.path.exists(saved) and os.path.getsize(saved) == 1 << 30) or \
            any(n.endswith(".crdownload") for n in os.listdir(work)):
        time.sleep(0.05)
    figures["download 1 GiB (until the file is whole)"] = time.perf_counter() - t0, longest
    return figures


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    cpu = sys.argv[2] if len(sys.argv) > 2 else str(os.cpu_count() - 1)
    web_dir = os.path.abspath(os.path.join(build, "web", "site"))
    chromium = web_support.require_tools(web_dir)
    tvwriter = os.path.abspath(os.path.join(build, "tvwriter"))
    native, native_long = native_batch(tvwriter, cpu), native_batch(tvwriter, cpu, LONG_BATCH_FRAMES)
    with web_support.Server(SOURCE_DIR, web_dir) as server, web_support.Browser(["taskset", "-c", cpu, chromium]) as browser:
        batch = page_batch(browser, server.url)
        batch_long = page_batch(browser, server.url, LONG_BATCH_FRAMES)
        fps, cpu_share = live_page(browser, server.url)
    with tempfile.TemporaryDirectory(prefix="tvw-bench-") as work, web_support.Server(SOURCE_DIR, web_dir) as server, \
            web_support.Browser(["taskset", "-c", cpu, chromium]) as browser:
        scroll_fps, scroll_share = scrolling(browser, server.url, work)
    with tempfile.TemporaryDirectory(prefix="tvw-bench-") as work, web_support.Server(SOURCE_DIR, web_dir) as server, \
            web_support.Browser(["taskset", "-c", cpu, chromium]) as browser:
        cards = card_figures(browser, server.url, work)
    print(f"web page on CPU {cpu}, best of {RUNS}: batch mode {batch:.1f}x real time (goal 30x); "
          f"native headless {native:.1f}x: {batch / native:.2f} of it (goal at least 0.5)")
    print(f"batch mode over {LONG_BATCH_FRAMES} frames {batch_long:.1f}x real time, native headless "
          f"{native_long:.1f}x: {batch_long / native_long:.2f} of it")
    print(f"live page: {fps:.2f} frames a second (goal 60), its main thread busy {cpu_share:.1f}% of a core "
          f"(goal at most 10%)")
    print(f"Down held over {SCROLL_CHARS} characters: {scroll_fps:.2f} frames a second (goal 60), main thread busy "
          f"{scroll_share:.1f}% of a core")
    for what, (seconds, longest) in cards.items():
        print(f"{what}: {seconds:.2f} s" + (f", longest main-thread task {longest:.0f} ms" if longest is not None else ""))


if __name__ == "__main__":
    main()
