#!/usr/bin/env python3
"""The machine on the web page against the native build, on one core (every process pinned
to the same CPU with taskset):

  - batch: a key script of BATCH_FRAMES frames as fast as it goes, the page's batch mode in
    headless Chromium beside the native headless run of the same script, as multiples of
    real time (60.19 frames a second);
  - live: the page at its editor for LIVE_SECONDS, its frame rate and the share of a core its
    renderer's main thread is busy (the DevTools performance metric TaskDuration).

Goals: 30x real time in batch mode; the live page holds 60 frames a second on at most 15% of
a core.
    web_page.py BUILD_DIR [CPU]
"""
import os
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import web_support  # noqa: E402

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SCRIPT = "<wait 150>The quick brown fox<Enter>jumps over the lazy dog.<Enter>" * 2
BATCH_FRAMES = 3000
LIVE_SECONDS = 10
FRAMES_PER_SECOND = 3579545.4545454545 * 16 / (262 * 3632)
RUNS = 3


def native_batch(tvwriter, cpu):
    best = 0
    for _ in range(RUNS):
        with tempfile.TemporaryDirectory(prefix="tvw-bench-") as work:
            start = time.perf_counter()
            subprocess.run(["taskset", "-c", cpu, tvwriter, "--headless", "--type", SCRIPT, "--frames",
                            str(BATCH_FRAMES)], cwd=work, check=True, capture_output=True)
            best = max(best, BATCH_FRAMES / (time.perf_counter() - start) / FRAMES_PER_SECOND)
    return best


def page_batch(browser, url):
    best = 0
    for _ in range(RUNS):
        query = urllib.parse.urlencode({"type": SCRIPT, "frames": BATCH_FRAMES})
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
    browser.call("Performance.enable", timeDomain="timeTicks")

    def sample():
        metrics = {m["name"]: m["value"] for m in browser.call("Performance.getMetrics")["metrics"]}
        return metrics["TaskDuration"], time.perf_counter(), browser.evaluate("tvwriter.frames()")

    busy0, t0, f0 = sample()
    time.sleep(LIVE_SECONDS)
    busy1, t1, f1 = sample()
    return (f1 - f0) / (t1 - t0), 100 * (busy1 - busy0) / (t1 - t0)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    cpu = sys.argv[2] if len(sys.argv) > 2 else str(os.cpu_count() - 1)
    web_dir = os.path.abspath(os.path.join(build, "web", "site"))
    chromium = web_support.require_tools(web_dir)
    native = native_batch(os.path.abspath(os.path.join(build, "tvwriter")), cpu)
    with web_support.Server(SOURCE_DIR, web_dir) as server, web_support.Browser(["taskset", "-c", cpu, chromium]) as browser:
        batch = page_batch(browser, server.url)
        fps, cpu_share = live_page(browser, server.url)
    print(f"web page on CPU {cpu}, best of {RUNS}: batch mode {batch:.1f}x real time (goal 30x); "
          f"native headless {native:.1f}x")
    print(f"live page: {fps:.2f} frames a second (goal 60), its main thread busy {cpu_share:.1f}% of a core "
          f"(goal at most 15%)")


if __name__ == "__main__":
    main()
