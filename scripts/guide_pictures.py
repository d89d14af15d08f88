#!/usr/bin/env python3
"""Makes the pictures of the builder's guide (doc/building.md) with the simulator: what the
screen shows at each start-up stage and failure, what a scope shows on the composite pin, and
(into the guide itself) the card's first commands as a logic analyser decodes them.

Usage: scripts/guide_pictures.py TVWRITER OUTDIR [FLAG...]
  TVWRITER  the simulator (build/tvwriter)
  OUTDIR    where the pictures go (doc/building)
  FLAG      added to every run, e.g. --chip to run the chip image instead of the native build

Every screen is checked against the text the guide says it shows, so a picture can never show
another stage than its caption; each screen carries a strip below it that names the case
(the machine shows the very same screen for an empty slot and an unformatted card), and the
scope views carry their scales. The card log goes into OUTDIR.md (doc/building.md) when that
file exists. Python 3 standard library, plus sigrok-cli for the card log.
"""

import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

from png_pixels import png_pixels

ROOT = pathlib.Path(__file__).resolve().parent.parent
LINE_CYCLES, FRAME_LINES = 3632, 262
CLOCK_HZ = 315e6 / 88 * 16  # 57.272727 MHz

CURSOR = "\u2588"  # the editor's insert cursor (a full block) as --screen writes it

# (file, what the machine is given, frames from power-on to try in turn until the screen
# shows its lines, lines the screen must show in order, the strip below the picture)
STAGES = [
    ("power-on", [], [10], ["Init PS/2..."], "power on"),
    ("started", [], [100], ["Init PS/2...OK", "Init File System...OK"], "keyboard and card up"),
    # The cursor blinks: the first frame of the editor's that shows it.
    ("editor", [], range(200, 260, 2), [CURSOR, "F1:LOAD F2:SAVE      F4:NEW"], "the editor, the cursor at the top left"),
    ("editor-text", ["--type", "<wait 150><F1><wait 20><Enter><wait 20>"], [0],
     ["Welcome to tvwriter!", "F1:LOAD F2:SAVE      F4:NEW"], "F1, Enter: README.TXT loaded"),
    ("no-keyboard", ["--no-keyboard"], [150], ["Init PS/2...", "PS/2 Error", "Power Off and Check Keyboard"],
     "no keyboard"),
    ("no-card", ["--no-card"], [150],
     ["Init PS/2...OK", "Init File System...", "File System Error", "Insert Correct Card", "And Hit Any Key"],
     "the card slot empty"),
    ("no-card-retry", ["--no-card", "--type", "<wait 120><Enter>"], [200],
     ["Init PS/2...OK", "Init File System...", "File System Error", "Insert Correct Card", "And Hit Any Key",
      "Init File System...", "File System Error", "Insert Correct Card", "And Hit Any Key"],
     "a key pressed, the slot still empty"),
    ("unformatted-card", ["--card", "{blank}"], [150],
     ["Init PS/2...OK", "Init File System...", "File System Error", "Insert Correct Card", "And Hit Any Key"],
     "a card of zeros in the slot"),
]


def dac_volts():
    """The converter's volts per level, from the table the decoder uses."""
    text = (ROOT / "sim" / "monitor" / "dac_levels.h").read_text()
    body = text.split("kVolts[32] = {", 1)[1].split("};", 1)[0]
    return [float(v) for v in re.findall(r"([0-9.]+)f", body)]


def run(tvwriter, flags, args, frames, workdir, outputs):
    cmd = [str(tvwriter), "--headless", *flags, *args, *outputs]
    if frames:
        cmd += ["--frames", str(frames)]
    done = subprocess.run(cmd, cwd=workdir, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"guide_pictures: {' '.join(cmd)} failed:\n{done.stderr}")


def screen_lacks(path, want):
    """The first line of `want` that the screen in `path` does not show in order, or None."""
    rows = path.read_text().splitlines()
    at = 0
    for line in want:
        while at < len(rows) and rows[at] != line:
            at += 1
        if at == len(rows):
            return line
        at += 1
    return None


def font():
    """The machine's 8 x 8 glyphs of printable ASCII, from video/fontdata.cpp: rows of bits."""
    text = (ROOT / "video" / "fontdata.cpp").read_text()
    glyphs = {0x20: [0] * 8, 0x60: [0] * 8}
    for code, rows in re.findall(r'// 0x([0-9A-Fa-f]{2})\b[^\n]*\n\s*GLYPH\(((?:\s*"[.#]{8}",?\s*)+)\)', text):
        glyphs[int(code, 16)] = [int(r.replace("#", "1").replace(".", "0"), 2) for r in re.findall(r'"([.#]{8})"', rows)]
    return glyphs


GLYPHS = font()


def draw_text(img, width, x, y, text, colour, scale=2):
    """Writes `text` into the RGB bytes `img` (rows of `width` pixels) at pixel (x, y)."""
    for i, ch in enumerate(text):
        rows = GLYPHS.get(ord(ch), GLYPHS[ord("?")])
        for gy, bits in enumerate(rows):
            for gx in range(8):
                if bits >> (7 - gx) & 1:
                    for dy in range(scale):
                        for dx in range(scale):
                            px, py = x + (i * 8 + gx) * scale + dx, y + gy * scale + dy
                            if 0 <= px < width and 0 <= py * width < len(img) // 3:
                                img[(py * width + px) * 3:(py * width + px) * 3 + 3] = bytes(colour)


def read_png(path):
    """(width, height, RGB bytes) of an 8-bit RGB or RGBA PNG without interlace."""
    return png_pixels(path.read_bytes())


def top_left_lit(path):
    """Whether the picture's top left cell (24 x 24 pixels) is mostly lit: the cursor."""
    width, _, rgb = read_png(path)
    lit = sum(1 for y in range(24) for x in range(24) if rgb[(y * width + x) * 3 + 1] > 128)
    return lit > 24 * 24 // 2


def with_strip(src, dst, text):
    """The picture `src` with a strip below it that names the case, into `dst`."""
    width, height, rgb = read_png(src)
    strip = 40
    img = bytearray(rgb) + bytearray([40, 40, 40] * width * strip)
    draw_text(img, width, 12, height + 12, text, (230, 230, 230))
    write_png(dst, width, height + strip, img)


def write_png(path, width, height, rgb):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + bytes(rgb[y * width * 3:(y + 1) * width * 3]) for y in range(height))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    path.write_bytes(png + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def scope(path, signal, volts, start, cycles):
    """A scope screen of `cycles` of the signal from `start`: 10 x 8 divisions, 0.2 V a
    division with 0 V one division above the bottom; the trace is each column's extremes."""
    w, h, div = 800, 480, 60
    img = bytearray(w * h * 3)

    def put(x, y, c):
        if 0 <= x < w and 0 <= y < h:
            img[(y * w + x) * 3:(y * w + x) * 3 + 3] = bytes(c)

    for gx in range(11):
        for y in range(h):
            put(min(gx * 80, w - 1), y, (60, 60, 60))
    for gy in range(9):
        for x in range(w):
            put(x, min(gy * div, h - 1), (60, 60, 60))

    def y_of(v):
        return int(round(h - div - v / 0.2 * div))

    for x in range(w):
        a = start + x * cycles // w
        b = max(a + 1, start + (x + 1) * cycles // w)
        seg = signal[max(start, a - 1):b]  # from the previous column's last: edges are joined
        lo, hi = y_of(volts[max(seg)]), y_of(volts[min(seg)])
        for y in range(lo, hi + 1):
            put(x, y, (255, 220, 0))
    # The scales: time and volts a division in the top left, 0 V at its line.
    us = round(cycles / CLOCK_HZ * 1e6 / 10, 1)
    draw_text(img, w, 8, 8, f"{us:g} us/div   0.2 V/div", (200, 200, 200))
    draw_text(img, w, 8, y_of(0) - 20, "0 V", (200, 200, 200))
    write_png(path, w, h, img)


def sync_edge(signal, line):
    """The cycle of the leading edge of horizontal sync in `line`."""
    base = line * LINE_CYCLES
    for c in range(base, base + LINE_CYCLES):
        if signal[c] == 0 and signal[c - 1] != 0:
            return c
    sys.exit(f"guide_pictures: no sync edge in line {line}")


def scopes(tvwriter, flags, out, work):
    run(tvwriter, flags, ["--type", "<wait 150><F1><wait 20><Enter><wait 20>"], 0, work,
        ["--signal", "signal.bin", "--signal-frames", "2"])
    signal = (work / "signal.bin").read_bytes()
    volts = dac_volts()
    us = CLOCK_HZ / 1e6
    line = FRAME_LINES + 39  # the second frame's text row 0, glyph row 3: white text
    edge = sync_edge(signal, line)
    scope(out / "scope-line.png", signal, volts, edge - int(8 * us), int(80 * us))          # 8 us a division
    scope(out / "scope-sync-burst.png", signal, volts, edge - int(1 * us), int(10 * us))    # 1 us a division
    vsync = sync_edge(signal, FRAME_LINES)
    scope(out / "scope-vertical.png", signal, volts, vsync - int(200 * us), int(2000 * us))  # 200 us a division


def card_log(tvwriter, flags, work):
    """The SPI traffic of the card's first access, decoded by sigrok, repeats folded."""
    if shutil.which("sigrok-cli") is None:
        sys.exit("guide_pictures: sigrok-cli is needed for the card log (apt-get install sigrok-cli)")
    run(tvwriter, flags, [], 70, work, ["--vcd", "trace.vcd"])
    # sigrok's VCD reader takes single-bit wires only: leave the DAC out.
    with open(work / "trace.vcd") as src, open(work / "card.vcd", "w") as dst:
        stamp = None
        for line in src:
            if line.startswith("b") or (line.startswith("$var") and " dac " in line):
                continue
            if line.startswith("#"):
                stamp = line
                continue
            if stamp:
                dst.write(stamp)
                stamp = None
            dst.write(line)
    done = subprocess.run(["sigrok-cli", "-I", "vcd", "-i", str(work / "card.vcd"), "-P",
                           "spi:clk=sd_sck:mosi=sd_mosi:miso=sd_miso:cs=sd_cs,sdcard_spi",
                           "-A", "sdcard_spi=cmd-reply"], capture_output=True, text=True, check=True)
    events = []
    for l in done.stdout.splitlines():
        event = l.split(": ", 1)[1] if ": " in l else ""
        if event.startswith("Block data: ["):
            data = [int(b) for b in event[len("Block data: ["):-1].split(",")]
            events[-1] = f"   data block of {len(data)} bytes, the last two {data[-2]:02x} {data[-1]:02x}"
        elif event == "Start Block":
            events.append("")
        elif event and event != "CRC":
            events.append(event)
    pairs, i = [], 0
    while i < len(events):
        pairs.append(" -> ".join(events[i:i + 2]) if i + 1 < len(events) and events[i + 1].startswith("R") else events[i])
        i += 2 if " -> " in pairs[-1] else 1
    lines, i = [], 0
    while i < len(pairs):
        n = 1
        if pairs[i].startswith("CMD55"):
            while i + 2 * n + 1 < len(pairs) and pairs[i + 2 * n] == pairs[i] and pairs[i + 2 * n + 1] == pairs[i + 1]:
                n += 1
            lines.append(pairs[i])
            lines.append(pairs[i + 1] + (f"   (this pair {n} times, while the card initialises)" if n > 1 else ""))
            i += 2 * n
        else:
            lines.append(pairs[i])
            i += 1
        if len(lines) >= 14:
            break
    return lines


def write_card_log(guide, lines):
    """The card log into the guide, between its card-log markers."""
    begin, end = "<!-- card-log:begin (make guide writes this block) -->", "<!-- card-log:end -->"
    text = guide.read_text()
    if begin not in text or end not in text:
        sys.exit(f"guide_pictures: {guide} lacks the card-log markers")
    head, rest = text.split(begin, 1)
    guide.write_text(head + begin + "\n```\n" + "\n".join(lines) + "\n```\n" + end + rest.split(end, 1)[1])


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    tvwriter, out, flags = pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2]), sys.argv[3:]
    guide = out.parent / (out.name + ".md")
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="tvwriter-guide-") as tmp:
        work = pathlib.Path(tmp)
        blank = work / "blank.img"
        with open(blank, "wb") as f:
            f.truncate(64 << 20)  # a card of zeros: no MBR, no FAT
        for name, args, frame_choices, want, strip in STAGES:
            run_dir = work / name
            run_dir.mkdir()
            args = [a.replace("{blank}", str(blank)) for a in args]
            for frames in frame_choices:
                run(tvwriter, flags, args, frames, run_dir, ["--png", "shot.png", "--screen", "screen.txt"])
                lacking = screen_lacks(run_dir / "screen.txt", want)
                # The picture shows the screen a frame late: the cursor must be in it too.
                if lacking is None and CURSOR in want and not top_left_lit(run_dir / "shot.png"):
                    lacking = "the cursor in the picture"
                if lacking is None:
                    break
            else:
                sys.exit(f"guide_pictures: the {name} screen lacks {lacking!r}; it reads:\n" +
                         (run_dir / "screen.txt").read_text())
            with_strip(run_dir / "shot.png", out / f"{name}.png", strip)
        scopes(tvwriter, flags, out, work)
        lines = card_log(tvwriter, flags, work)
        if guide.exists():
            write_card_log(guide, lines)
    print(f"guide_pictures: wrote {len(STAGES)} screens and 3 scope views to {out}" +
          (f", the card log to {guide}" if guide.exists() else ""))


if __name__ == "__main__":
    main()
