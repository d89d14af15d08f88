#!/usr/bin/env python3
"""The live page's controls in headless Chromium: pause and resume, the speed (more frames
for each of the browser's animation frames at 4x than at 1x), fullscreen (the picture sized
to the screen by whole pixels), host text typed through the keyboard model (what the
Japanese keyboard cannot type listed; a long text stopped), the on-screen keyboard (tapped
and clicked, Shift held for the next key), and the page as an installable one that starts
without its server (the service worker's cache).

    controls_page_test.py SOURCE_DIR WEB_DIR
"""
import sys

import web_support

FRAMES_OVER_TICKS = """new Promise((resolve) => {
  const first = tvwriter.frames();
  let ticks = 0;
  const tick = () => (++ticks === %d ? resolve(tvwriter.frames() - first) : requestAnimationFrame(tick));
  requestAnimationFrame(tick);
})"""
TICKS = 30


def click(browser, ident):
    box = browser.evaluate(f"(() => {{ const r = document.getElementById('{ident}').getBoundingClientRect();"
                           " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
    for kind in ("mousePressed", "mouseReleased"):
        browser.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left", clickCount=1)


def tap(browser, selector):
    box = browser.evaluate(f"(() => {{ const k = document.querySelector('{selector}'); k.scrollIntoView({{block: 'center'}});"
                           f" const r = k.getBoundingClientRect();"
                           " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
    browser.call("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": box[0], "y": box[1]}])
    browser.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])


def screen_has(browser, text, what):
    return browser.wait_for(f"tvwriter.screenText().includes({text!r})", what)


def started(browser):
    browser.wait_for("window.tvwriter && tvwriter.ready && tvwriter.screenText().includes('F1:LOAD')", "the editor")


def main():
    source_dir, web_dir = sys.argv[1:3]
    chromium = web_support.require_tools(web_dir)
    server = web_support.Server(source_dir, web_dir)
    with web_support.Browser(chromium) as browser:
        try:
            browser.call("Page.enable")
            browser.call("Page.navigate", url=server.url + "index.html")
            started(browser)

            # Pause: no frame runs over many animation frames; Resume: they run again.
            click(browser, "pause")
            browser.wait_for("document.getElementById('status').textContent.includes('paused')", "the paused status")
            if browser.evaluate(FRAMES_OVER_TICKS % TICKS) != 0:
                raise AssertionError("the paused machine ran frames")
            click(browser, "pause")
            browser.wait_for("document.getElementById('status').textContent.includes('running at 1x')", "the machine running")
            slow = browser.evaluate(FRAMES_OVER_TICKS % TICKS)

            # 4x: more frames for each animation frame than at 1x; the page shows its speed.
            browser.evaluate("(() => { const s = document.getElementById('speed-choice'); s.value = '4';"
                             " s.dispatchEvent(new Event('change')); })()")
            fast = browser.evaluate(FRAMES_OVER_TICKS % TICKS)
            if fast < 1.5 * max(slow, TICKS / 2):
                raise AssertionError(f"at 4x the machine ran {fast} frames in {TICKS} animation frames, at 1x {slow}")
            browser.wait_for("/x real time/.test(document.getElementById('measured').textContent)", "the measured speed")
            browser.evaluate("(() => { const s = document.getElementById('speed-choice'); s.value = '1';"
                             " s.dispatchEvent(new Event('change')); })()")

            # Fullscreen: the picture fills the screen by whole pixels of the picture.
            window = browser.evaluate("[innerWidth, innerHeight, document.getElementById('picture').offsetWidth]")
            click(browser, "fullscreen")
            browser.wait_for("document.fullscreenElement && document.fullscreenElement.id === 'stage'", "fullscreen")
            browser.wait_for("(() => { const r = document.getElementById('picture').getBoundingClientRect();"
                             " return r.width % 240 === 0 && r.height === r.width * 0.9 &&"
                             " (r.width + 240 > innerWidth || r.height + 216 > innerHeight); })()",
                             "the picture sized to the screen")
            browser.evaluate("document.exitFullscreen()")
            browser.wait_for(f"!document.fullscreenElement && document.activeElement.id === 'picture' &&"
                             f" innerWidth === {window[0]} && innerHeight === {window[1]} &&"
                             f" document.getElementById('picture').offsetWidth === {window[2]}", "fullscreen left")

            # Host text typed on the machine's keyboard: what it cannot type left out and named.
            click(browser, "type-text")
            browser.wait_for("document.getElementById('paste').open", "the text dialog")
            browser.evaluate("document.getElementById('paste-text').value = 'Pasted: caf\\u00e9 [ok]\\r\\nline two\\u20ac!'")
            click(browser, "paste-type")
            screen_has(browser, "Pasted: caf [ok]", "the first pasted line")
            screen_has(browser, "line two!", "the second pasted line")
            note = browser.wait_for("document.getElementById('note').textContent.startsWith('typed') &&"
                                    " document.getElementById('note').textContent", "the note after typing")
            if "\u00e9" not in note or "\u20ac" not in note or "typed 28 of 28" not in note:
                raise AssertionError("the note after typing: " + note)

            # A long text stopped partway.
            click(browser, "type-text")
            browser.evaluate("document.getElementById('paste-text').value = 'x'.repeat(400) + 'END'")
            click(browser, "paste-type")
            browser.wait_for("document.getElementById('note').textContent.startsWith('typing the text: 1')", "the typing")
            click(browser, "paste-stop")
            browser.wait_for("document.getElementById('note').textContent.startsWith('stopped after')", "the stop")
            if "END" in browser.evaluate("tvwriter.screenText()"):
                raise AssertionError("the stopped text was typed to its end")
            browser.call("Input.dispatchKeyEvent", type="keyDown", code="Enter", key="Enter", windowsVirtualKeyCode=13)
            browser.call("Input.dispatchKeyEvent", type="keyUp", code="Enter", key="Enter", windowsVirtualKeyCode=13)

            # The on-screen keyboard: Shift held for the next key, a tap and clicks.
            click(browser, "keyboard")
            browser.wait_for("!document.getElementById('osk').hidden", "the on-screen keyboard")
            browser.call("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=1)
            tap(browser, "#osk [data-key=LeftShift]")
            tap(browser, "#osk [data-key=O]")
            for key in ("S", "K", "Colon", "LeftShift", "Colon"):
                browser.evaluate(f"document.querySelector('#osk [data-key={key}]').click()")
            screen_has(browser, "Osk:*", "the keys of the on-screen keyboard")
            if browser.evaluate("document.activeElement.id") != "picture":
                raise AssertionError("the on-screen keyboard took the focus from the picture")

            # Installable, and it starts without the server from the service worker's cache.
            browser.wait_for("navigator.serviceWorker.controller !== null", "the service worker")
            errors = browser.call("Page.getInstallabilityErrors").get("installabilityErrors", [])
            if errors:
                raise AssertionError(f"the page is not installable: {errors}")
            browser.wait_for("caches.open('tvwriter-page').then((c) => c.match('tvwriter.wasm')).then(Boolean)",
                             "the module in the cache")
            server.close()
            browser.evaluate("window.tvwriter = undefined")
            browser.call("Page.reload")
            started(browser)
        finally:
            server.close()
    print(f"paused, {slow} then {fast} frames in {TICKS} animation frames at 1x and 4x, fullscreen, typed, "
          "tapped, installable and started offline")


if __name__ == "__main__":
    main()
