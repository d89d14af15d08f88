#!/usr/bin/env python3
"""The configuration words the chip image carries, decoded field by field.

Reads the four words from platform/chip/config_words.cpp (DEVCFG3, DEVCFG2, DEVCFG1, DEVCFG0
in that order, as they lie from 0xBFC00BF0 up) and decodes them with the field positions and
encodings of the PIC32MX1xx/2xx (our fact sheet). Writes the table into doc/building.md
between the config-words markers.

Usage:
  scripts/config_words.py            print the table
  scripts/config_words.py --write    update the guide's table
  scripts/config_words.py --check    exit 1 if the guide's table is not what the image carries
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCE = ROOT / "platform" / "chip" / "config_words.cpp"
GUIDE = ROOT / "doc" / "building.md"
BEGIN = "<!-- config-words:begin (scripts/config_words.py --write makes this block) -->"
END = "<!-- config-words:end -->"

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
    ("DEVCFG0", "ICESEL", 3, 2, lambda v: {3: "debugger on PGEC1/PGED1", 2: "debugger on PGEC2/PGED2",
                                           1: "debugger on PGEC3/PGED3", 0: "reserved"}[v]),
    ("DEVCFG0", "PWP", 10, 6, lambda v: "no program flash write protection" if v == 0x3F
     else f"program flash write-protect code 0x{v:02X}"),
    ("DEVCFG0", "BWP", 24, 1, lambda v: "boot flash writable" if v else "boot flash write-protected"),
    ("DEVCFG0", "CP", 28, 1, lambda v: "no code protection: the flash can be read back" if v
     else "code protection on: read-back is refused"),
]
ADDRESS = {"DEVCFG3": 0xBFC00BF0, "DEVCFG2": 0xBFC00BF4, "DEVCFG1": 0xBFC00BF8, "DEVCFG0": 0xBFC00BFC}


def words():
    """The four words of the image, by name."""
    text = SOURCE.read_text()
    body = text.split("config_words[4] = {", 1)[1].split("};", 1)[0]
    values = [int(v, 16) for v in re.findall(r"\b0x([0-9A-Fa-f]{8})u\b", body)]
    if len(values) != 4:
        sys.exit(f"config_words: expected four words in {SOURCE}, found {len(values)}")
    return dict(zip(["DEVCFG3", "DEVCFG2", "DEVCFG1", "DEVCFG0"], values))


def markdown():
    w = words()
    lines = ["| word | address | value | field | bits | set to | does |", "|---|---|---|---|---|---|---|"]
    for name, field, low, width, meaning in FIELDS:
        v = w[name] >> low & ((1 << width) - 1)
        bits = f"{low}" if width == 1 else f"{low + width - 1}:{low}"
        lines.append(f"| {name} | 0x{ADDRESS[name]:08X} | 0x{w[name]:08X} | {field} | {bits} | {v} | {meaning(v)} |")
    bit31 = w["DEVCFG0"] >> 31 & 1
    lines.append(f"| DEVCFG0 | 0xBFC00BFC | 0x{w['DEVCFG0']:08X} | (bit 31) | 31 | {bit31} | "
                 f"{'must be 0: correct' if bit31 == 0 else 'MUST BE 0: wrong'} |")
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
