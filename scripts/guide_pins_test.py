#!/usr/bin/env python3
"""The builder's guide's pin table (doc/building.md, 2.1) against the firmware and the board
model: every port pin's direction, open drain and pull-up as start-up sets them
(editor/boardpins.cpp), and the pins the board model wires to the keyboard and the card
(sim/board/board.h)."""

import pathlib
import re
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent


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
