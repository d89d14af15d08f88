#!/usr/bin/env python3
"""The configuration words of the chip images, decoded field by field.

Reads the words of both clock chains from platform/chip/config_words.h (the image built for
a 3.579545 MHz crystal, the default, and the one for a 14.31818 MHz crystal) and decodes them
with the field positions and encodings of the PIC32MX1xx/2xx (our fact sheet). Writes into
doc/building.md, between the config-words markers, the clock chain of each image (crystal,
PLL input, VCO, system clock, against the data sheet's ranges) and the table of every field.

Usage:
  scripts/config_words.py            print the tables
  scripts/config_words.py --write    update the guide's tables
  scripts/config_words.py --check    exit 1 if the guide's tables are not what the images carry
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCE = ROOT / "platform" / "chip" / "config_words.h"
GUIDE = ROOT / "doc" / "building.md"
BEGIN = "<!-- config-words:begin (scripts/config_words.py --write makes this block) -->"
END = "<!-- config-words:end -->"

# Each image: the crystal it is built for (MHz, as `make chip CRYSTAL=` names it), its
# frequency, and the names of its four words in the header.
SUBCARRIER_CRYSTAL_HZ = 315e6 / 88
IMAGES = [
    ("3.579545", SUBCARRIER_CRYSTAL_HZ,
     {"DEVCFG3": "DEVCFG3_WORD", "DEVCFG2": "DEVCFG2_XT_3579545", "DEVCFG1": "DEVCFG1_XT_3579545",
      "DEVCFG0": "DEVCFG0_WORD"}),
    ("14.31818", 4 * SUBCARRIER_CRYSTAL_HZ,
     {"DEVCFG3": "DEVCFG3_WORD", "DEVCFG2": "DEVCFG2_HS_14318180", "DEVCFG1": "DEVCFG1_HS_14318180",
      "DEVCFG0": "DEVCFG0_WORD"}),
]
# The data sheet's PLL: its input after FPLLIDIV, and its VCO.
PLL_INPUT_HZ = (3.92e6, 5e6)
VCO_HZ = (60e6, 120e6)

DIV = ["1", "2", "3", "4", "5", "6", "10", "12"]
MUL = ["15", "16", "17", "18", "19", "20", "21", "24"]
ODIV = ["1", "2", "4", "8", "16", "32", "64", "256"]
FNOSC = ["FRC", "FRC through the PLL", "primary oscillator", "primary oscillator through the PLL",
         "secondary oscillator", "LPRC", "FRC / 16", "FRC / FRCDIV"]

# (word, field, low bit, width, meaning of each value)
FIELDS = [
    ("DEVCFG3", "USERID", 0, 16, lambda v: f"user ID 0x{v:04X}"),
    ("DEVCFG3", "PMDL1WAY", 28, 1, lambda v: "peripheral module disable: one change after reset only" if v
     else "peripheral module disable may be changed any number of times"),
    ("DEVCFG3", "IOL1WAY", 29, 1, lambda v: "pin select: one unlock after reset only" if v
     else "pin select (PPS) may be unlocked any number of times"),
    ("DEVCFG3", "FUSBIDIO", 30, 1, lambda v: "USBID pin (RB5) left to the USB module, which stays off "
     "(see the risks below)" if v else "USBID pin is a port pin"),
    ("DEVCFG3", "FVBUSONIO", 31, 1, lambda v: "VBUSON pin left to the USB module, which stays off" if v
     else "VBUSON pin is a port pin"),
    ("DEVCFG2", "FPLLIDIV", 0, 3, lambda v: f"PLL input divider /{DIV[v]}"),
    ("DEVCFG2", "FPLLMUL", 4, 3, lambda v: f"PLL multiplier x{MUL[v]}"),
    ("DEVCFG2", "UPLLIDIV", 8, 3, lambda v: f"USB PLL input divider /{DIV[v]} (unused)"),
    ("DEVCFG2", "UPLLEN", 15, 1, lambda v: "USB PLL off" if v else "USB PLL on"),
    ("DEVCFG2", "FPLLODIV", 16, 3, lambda v: f"PLL output divider /{ODIV[v]}"),
    ("DEVCFG1", "FNOSC", 0, 3, lambda v: f"start on the {FNOSC[v]}"),
    ("DEVCFG1", "FSOSCEN", 5, 1, lambda v: "secondary oscillator on" if v
     else "secondary oscillator off (RA4 and RB4 are free for SDI2 and the DAC)"),
    ("DEVCFG1", "IESO", 7, 1, lambda v: "internal/external switch-over on" if v else "switch-over off"),
    ("DEVCFG1", "POSCMOD", 8, 2, lambda v: ["EC (external clock)", "XT (crystal)", "HS (crystal)", "off"][v]),
    ("DEVCFG1", "OSCIOFNC", 10, 1, lambda v: "no clock out on OSC2" if v else "CLKO driven on OSC2"),
    ("DEVCFG1", "FPBDIV", 12, 2, lambda v: f"peripheral clock = system clock /{[1, 2, 4, 8][v]}"),
    ("DEVCFG1", "FCKSM", 14, 2, lambda v: {0: "clock switching and fail-safe monitor on",
                                           1: "clock switching on, fail-safe monitor off",
                                           2: "unlisted code",
                                           3: "clock switching and fail-safe monitor off"}[v]),
    ("DEVCFG1", "WDTPS", 16, 5, lambda v: f"watchdog postscaler code {v} (the watchdog is off)"),
    ("DEVCFG1", "WINDIS", 22, 1, lambda v: "watchdog in normal (not window) mode" if v else "window mode"),
    ("DEVCFG1", "FWDTEN", 23, 1, lambda v: "watchdog always on" if v
     else "watchdog under software control, which never turns it on: off"),
    ("DEVCFG1", "FWDTWINSZ", 24, 2, lambda v: f"watchdog window size code {v} (unused)"),
    ("DEVCFG0", "DEBUG", 0, 2, lambda v: "background debugger off (3 is the erased value; the exact "
     "encoding is unconfirmed in our fact sheet)" if v == 3 else f"background debugger code {v}"),
    ("DEVCFG0", "JTAGEN", 2, 1, lambda v: "JTAG on" if v
     else "JTAG off: RB5, RB7, RB8, RB9 are port pins (SDO2, PS/2)"),
    ("DEVCFG0", "ICESEL", 3, 2, lambda v: {3: "debugger on PGEC1/PGED1",
                                           2: "debugger on PGEC2/PGED2 (RB11/RB10, the programming header)",
                                           1: "debugger on PGEC3/PGED3", 0: "reserved"}[v]),
    ("DEVCFG0", "PWP", 10, 6, lambda v: "no program flash write protection" if v == 0x3F
     else f"program flash write-protect code 0x{v:02X}"),
    ("DEVCFG0", "BWP", 24, 1, lambda v: "boot flash writable" if v else "boot flash write-protected"),
    ("DEVCFG0", "CP", 28, 1, lambda v: "no code protection: the flash can be read back" if v
     else "code protection on: read-back is refused"),
]
ADDRESS = {"DEVCFG3": 0xBFC00BF0, "DEVCFG2": 0xBFC00BF4, "DEVCFG1": 0xBFC00BF8, "DEVCFG0": 0xBFC00BFC}


def words():
    """The four words of each image, by image and word name."""
    text = SOURCE.read_text()
    macros = {m: int(v, 16) for m, v in re.findall(r"#define (\w+) 0x([0-9A-Fa-f]{8})u\b", text)}
    images = {}
    for crystal, _, names in IMAGES:
        missing = [m for m in names.values() if m not in macros]
        if missing:
            sys.exit(f"config_words: {SOURCE} lacks {', '.join(missing)}")
        images[crystal] = {word: macros[m] for word, m in names.items()}
    return images


def field(w, name, low, width):
    return w[name] >> low & ((1 << width) - 1)


def clock_chain(crystal_hz, w):
    """Crystal mode, PLL input, VCO and system clock of an image's words."""
    mode = ["EC", "XT", "HS", "off"][field(w, "DEVCFG1", 8, 2)]
    pll_in = crystal_hz / int(DIV[field(w, "DEVCFG2", 0, 3)])
    vco = pll_in * int(MUL[field(w, "DEVCFG2", 4, 3)])
    return mode, pll_in, vco, vco / int(ODIV[field(w, "DEVCFG2", 16, 3)])


def within(value, limits):
    return "within" if limits[0] <= value <= limits[1] else "**outside**"


def markdown():
    images = words()
    lines = ["| image (`make chip CRYSTAL=`) | crystal | mode | PLL input (3.92-5 MHz) | VCO (60-120 MHz) | "
             "system clock |", "|---|---|---|---|---|---|"]
    for crystal, hz, _ in IMAGES:
        mode, pll_in, vco, sysclk = clock_chain(hz, images[crystal])
        lines.append(f"| {crystal} | {hz / 1e6:.6f} MHz | {mode} | {pll_in / 1e6:.3f} MHz, {within(pll_in, PLL_INPUT_HZ)} | "
                     f"{vco / 1e6:.2f} MHz, {within(vco, VCO_HZ)} | {sysclk / 1e6:.6f} MHz |")
    names = [c for c, _, _ in IMAGES]
    lines += ["", "| word | address | " + " | ".join(f"{c} image" for c in names) + " |",
              "|---|---|" + "---|" * len(names)]
    for word, address in ADDRESS.items():
        lines.append(f"| {word} | 0x{address:08X} | " + " | ".join(f"0x{images[c][word]:08X}" for c in names) + " |")
    lines += ["", "| word | field | bits | set to | does |", "|---|---|---|---|---|"]
    for name, fld, low, width, meaning in FIELDS:
        values = [field(images[c], name, low, width) for c in names]
        bits = f"{low}" if width == 1 else f"{low + width - 1}:{low}"
        if len(set(values)) == 1:
            lines.append(f"| {name} | {fld} | {bits} | {values[0]} | {meaning(values[0])} |")
        else:
            lines.append(f"| {name} | {fld} | {bits} | " + " / ".join(map(str, values)) + " | " +
                         "; ".join(f"{c} image: {meaning(v)}" for c, v in zip(names, values)) + " |")
    bit31 = {images[c]["DEVCFG0"] >> 31 & 1 for c in names}
    lines.append(f"| DEVCFG0 | (bit 31) | 31 | {' / '.join(map(str, sorted(bit31)))} | "
                 f"{'must be 0: correct' if bit31 == {0} else 'MUST BE 0: wrong'} |")
    return "\n".join(lines) + "\n"


def main():
    block = markdown()
    if len(sys.argv) == 1:
        sys.stdout.write(block)
        return 0
    text = GUIDE.read_text()
    if BEGIN not in text or END not in text:
        sys.exit(f"config_words: {GUIDE} lacks the config-words markers")
    head, rest = text.split(BEGIN, 1)
    guide = head + BEGIN + "\n" + block + END + rest.split(END, 1)[1]
    if sys.argv[1:] == ["--write"]:
        GUIDE.write_text(guide)
        return 0
    if sys.argv[1:] == ["--check"]:
        if text != guide:
            print("config_words: doc/building.md is stale, run scripts/config_words.py --write", file=sys.stderr)
            return 1
        return 0
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
