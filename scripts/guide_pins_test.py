#!/usr/bin/env python3
"""The builder's guide's pin table (doc/building.md, 2.1) against the firmware, the board model
and the data sheet: every port pin's direction, open drain and pull-up as start-up sets them
(editor/boardpins.cpp), the pins the board model wires to the keyboard and the card
(sim/board/board.h), and every package pin number, in the table and in the drawing (2.2), as
the data sheet's pinout gives it."""

import pathlib
import re
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent


# The 28-pin SPDIP/SOIC/SSOP package of the USB parts (PIC32MX2xx), from the data sheet's pin
# diagram and pinout table (DS60001168): each pin's names.
DATA_SHEET_PINS = {
    1: {"MCLR"}, 2: {"RA0"}, 3: {"RA1"}, 4: {"RB0"}, 5: {"RB1"}, 6: {"RB2"}, 7: {"RB3"}, 8: {"VSS"},
    9: {"RA2", "OSC1"}, 10: {"RA3", "OSC2"}, 11: {"RB4"}, 12: {"RA4"}, 13: {"VDD"}, 14: {"RB5"},
    15: {"VBUS"}, 16: {"RB7"}, 17: {"RB8"}, 18: {"RB9"}, 19: {"VSS"}, 20: {"VCAP"}, 21: {"RB10"},
    22: {"RB11"}, 23: {"VUSB3V3"}, 24: {"RB13"}, 25: {"RB14"}, 26: {"RB15"}, 27: {"AVSS"}, 28: {"AVDD"},
}


def guide_section(start, end):
    text = (ROOT / "doc" / "building.md").read_text()
    return text.split(start, 1)[1].split(end, 1)[0]


def package_rows():
    """Every row of the guide's pin table: (pin name, [package pins], wire-to column)."""
    rows = []
    for line in guide_section("### 2.1", "### 2.2").splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 5 and re.fullmatch(r"[\d, ]+", cells[1]):
            rows.append((cells[0], [int(n) for n in cells[1].split(",")], cells[4]))
    return rows


def constant(text, name):
    return int(re.search(rf"#define {name} (0x[0-9A-Fa-f]+)u", text).group(1), 16)


def pin_table():
    """Rows of the guide's pin table: port pin name -> (start-up column, used-as column)."""
    text = (ROOT / "doc" / "building.md").read_text()
    section = text.split("### 2.1", 1)[1].split("### 2.2", 1)[0]
    rows = {}
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 5 and re.match(r"R[AB]\d", cells[0]):
            for name in re.findall(r"R[AB]\d+", cells[0]):
                rows[name] = (cells[2], cells[3])
    return rows


class GuidePins(unittest.TestCase):
    def test_every_implemented_port_pin_is_in_the_table(self):
        rows = pin_table()
        port_a = {f"RA{n}" for n in range(5)}
        port_b = {f"RB{n}" for n in (0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 13, 14, 15)}  # no RB6, RB12
        self.assertEqual(set(rows), port_a | port_b)

    def test_directions_open_drain_and_pull_ups_are_start_ups(self):
        source = (ROOT / "editor" / "boardpins.cpp").read_text()
        inputs, open_drain = constant(source, "PORTB_INPUTS"), constant(source, "PORTB_OPEN_DRAIN")
        self.assertIn("TRISA = 0;", source)
        for name, (setup, _) in pin_table().items():
            with self.subTest(pin=name):
                n = int(name[2:])
                first = setup.split(",")[0].split(" then ")[0]
                if name.startswith("RA"):
                    self.assertTrue(first.startswith("output"), setup)
                    continue
                self.assertEqual(first.startswith("input"), bool(inputs >> n & 1), setup)
                self.assertEqual("open drain" in setup, bool(open_drain >> n & 1), setup)
                self.assertEqual("pull-up" in setup, bool(inputs >> n & 1), setup)

    def test_every_package_pin_is_numbered_once_as_the_data_sheet_numbers_it(self):
        seen = []
        for name, pins, _ in package_rows():
            for n in pins:
                with self.subTest(pin=name, package_pin=n):
                    self.assertIn(name, DATA_SHEET_PINS.get(n, set()))
                seen.append(n)
        self.assertEqual(sorted(seen), list(range(1, 29)))

    def test_the_drawing_numbers_the_chips_pins_as_the_data_sheet(self):
        drawing = guide_section("### 2.2", "### 2.3")
        left = re.findall(r"-- *(\d+) --\| (\w+)", drawing)
        right = re.findall(r"(\w+)(?:/\w+)?(?: \([^)]*\))? *\|-- (\d+) --", drawing)
        found = {int(n): name for n, name in left} | {int(n): name for name, n in right}
        self.assertEqual(sorted(found), list(range(1, 29)))
        for n, name in found.items():
            self.assertIn(name, DATA_SHEET_PINS[n], f"pin {n}")

    def test_the_programming_header_is_on_pgec2_and_pged2_as_the_configuration_words_say(self):
        wire = {name: to for name, _, to in package_rows()}
        self.assertIn("ICSP pin 4", wire["RB10"])
        self.assertIn("ICSP pin 5", wire["RB11"])
        self.assertIn("ICSP pin 1", wire["MCLR"])
        words = (ROOT / "platform" / "chip" / "config_words.h").read_text()
        devcfg0 = constant(words, "DEVCFG0_WORD")
        self.assertEqual(devcfg0 >> 3 & 3, 2, "ICESEL: PGEC2/PGED2")

    def test_the_keyboard_and_card_pins_are_the_board_models(self):
        board = (ROOT / "sim" / "board" / "board.h").read_text()
        pins = {k: int(v) for k, v in re.findall(r"(k\w+) = (\d+)", board.split("namespace pin {", 1)[1])}
        want = {f"RB{pins['kPs2Data']}": "PS/2 data", f"RB{pins['kPs2Clock']}": "PS/2 clock",
                f"RA{pins['kCardSelect']}": "chip select", f"RA{pins['kSpiDataIn']}": "data out (MISO)",
                f"RB{pins['kSpiDataOut']}": "data in (MOSI)", f"RB{pins['kSpiClock']}": "SD card clock"}
        rows = pin_table()
        for name, use in want.items():
            self.assertIn(use, rows[name][1], name)
        for bit in range(5):
            self.assertIn(f"converter bit {bit}", rows[f"RB{bit}"][1])


if __name__ == "__main__":
    unittest.main()
