"""What the web page tests share: the built page served on 127.0.0.1, headless Chromium with
a fresh profile, and a small client of the DevTools protocol over its WebSocket.

A test exits 77 (CTest's skip) with a message when emscripten or Chromium is not installed.
"""
import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from png_pixels import png_pixels  # noqa: E402  (the page tests call it as web_support.png_pixels)

SKIP = 77
# The one deadline of anything a test waits for in the browser: generous, since the host may be
# busy; every wait ends as soon as its condition holds.
PATIENCE = 90


def skip(message):
    print("SKIPPED: " + message)
    sys.exit(SKIP)


def find_chromium():
    """Chromium from TVW_CHROMIUM, or the first of the usual names on PATH."""
    named = os.environ.get("TVW_CHROMIUM")
    if named:
        return named
    for name in ("chromium", "chromium-browser", "google-chrome", "chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def require_tools(web_dir):
    """The page and Chromium, or a skip when they cannot be had on this machine."""
    chromium = find_chromium()
    if not shutil.which("emcc"):
        skip("emscripten is not installed (scripts/setup.sh test installs it)")
    if not chromium:
        skip("Chromium is not installed (scripts/setup.sh test installs it; TVW_CHROMIUM names another)")
    for name in ("index.html", "tvwriter.js", "tvwriter.wasm", "tvwriter-checked.js", "tvwriter-batch.js"):
        if not os.path.exists(os.path.join(web_dir, name)):
            sys.exit(f"the page is not built: {web_dir}/{name} is missing (make web, or make test, builds it)")
    return chromium


def chromium_flags(profile):
    flags = ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + profile]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    return flags


class Server:
    """web/serve.py on a free port of 127.0.0.1."""

    def __init__(self, source_dir, web_dir):
        self.process = subprocess.Popen([sys.executable, os.path.join(source_dir, "web", "serve.py"), web_dir, "0"],
                                        stdout=subprocess.PIPE, text=True)
        self.url = self.process.stdout.readline().strip()
        if not self.url.startswith("http://127.0.0.1:"):
            self.close()
            sys.exit("web/serve.py did not start: " + repr(self.url))

    def close(self):
        self.process.terminate()
        self.process.wait(10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class WebSocket:
    """Just enough of RFC 6455 for the DevTools protocol: text frames, masked from us."""

    def __init__(self, url):
        assert url.startswith("ws://")
        host_port, path = url[5:].split("/", 1)
        host, port = host_port.split(":")
        self.sock = socket.create_connection((host, int(port)), timeout=PATIENCE)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /{path} HTTP/1.1\r\nHost: {host_port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("the DevTools socket closed during the handshake")
            head += chunk
        head, self.buffer = head.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise ConnectionError("DevTools refused the WebSocket: " + head.decode(errors="replace"))

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise ConnectionError("the DevTools socket closed")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def send(self, text):
        payload = text.encode()
        n = len(payload)
        header = bytes([0x81])
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def receive(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(n)
            opcode = b0 & 0x0F
            if opcode == 8:
                raise ConnectionError("the DevTools socket closed")
            if opcode in (0, 1, 2):
                message += payload
                if b0 & 0x80:
                    return message.decode()


class Browser:
    """Headless Chromium with a fresh profile, driven over the DevTools protocol."""

    def __init__(self, chromium):
        """`chromium` is the program, or a command line that ends with it (taskset ... chromium)."""
        command = chromium if isinstance(chromium, list) else [chromium]
        self.profile = tempfile.mkdtemp(prefix="tvw-chromium-")
        self.process = subprocess.Popen([*command, *chromium_flags(self.profile), "--remote-debugging-port=0",
                                         "about:blank"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.time() + PATIENCE
        while not (os.path.exists(port_file) and len(open(port_file).read().split()) >= 2):
            if time.time() > deadline or self.process.poll() is not None:
                self.close()
                sys.exit("Chromium did not start its DevTools endpoint")
            time.sleep(0.1)
        port, path = open(port_file).read().split()[:2]
        self.port = int(port)
        self.ws = WebSocket(f"ws://127.0.0.1:{port}{path}")
        self.next_id = 0
        self.events = []
        targets = json.loads(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=PATIENCE).read())
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", targetId=page["id"], flatten=True, session=False)["sessionId"]

    def call(self, method, session=True, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = self.session
        self.ws.send(json.dumps(message))
        while True:
            reply = json.loads(self.ws.receive())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self.events.append(reply)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, what, timeout=PATIENCE):
        deadline = time.time() + timeout
        while time.time() < deadline:
            value = self.evaluate(expression)
            if value:
                return value
            time.sleep(0.05)
        raise AssertionError("timed out waiting for " + what)

    def wait_frames(self, frames, what):
        """Waits until the machine has run `frames` more frames: a pause in the machine's own
        time, however fast the host runs the page."""
        start = self.evaluate("tvwriter.frames()")
        self.wait_for(f"tvwriter.frames() >= {start + frames}", what)

    def close(self):
        try:
            self.process.terminate()
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def mtools(*args):
    return subprocess.run(args, check=True, capture_output=True, timeout=PATIENCE).stdout.decode("latin-1")


def download(browser, folder, button, name):
    """Clicks the page's button `button` and waits for the file `name` it downloads into `folder`."""
    browser.call("Browser.setDownloadBehavior", session=False, behavior="allow", downloadPath=folder)
    path = os.path.join(folder, name)
    if os.path.exists(path):
        os.remove(path)
    browser.evaluate(f"document.getElementById('{button}').click()")
    deadline = time.time() + PATIENCE
    while time.time() < deadline:
        if os.path.exists(path) and not any(n.endswith(".crdownload") for n in os.listdir(folder)):
            return path
        time.sleep(0.1)
    raise AssertionError(f"{name} was not downloaded")


def fnv1a64(data):
    """The page's signal fingerprint of a raw signal file: its size and 64-bit FNV-1a hash."""
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return f"{len(data)}:{h:016x}"


