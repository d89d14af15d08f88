#!/usr/bin/env python3
"""Tests of scripts/dac_design.py: its circuit arithmetic against a solve of the node by
bisection on Kirchhoff's current law, and designs for other series, pins and supplies."""

import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import dac_design as dac  # noqa: E402


def node_by_bisection(code, resistors, pin_ohms, supply, load=dac.LOAD_OHMS):
    """The node voltage at which the currents into it add up to nothing."""
    def current_in(v):
        pins = sum(((supply if code >> b & 1 else 0.0) - v) / (r + pin_ohms) for b, r in enumerate(resistors))
        return pins - v / load
    lo, hi = 0.0, supply
    for _ in range(100):
        mid = (lo + hi) / 2
        lo, hi = (mid, hi) if current_in(mid) > 0 else (lo, mid)
    return lo


class DacDesign(unittest.TestCase):
    def test_node_voltage_and_pin_currents_obey_kirchhoff(self):
        rs = (2320, 1150, 562, 267, 118)
        for code in range(32):
            v = dac.node_volts(code, rs, 30, 3.3)
            self.assertAlmostEqual(v, node_by_bisection(code, rs, 30, 3.3), places=9)
            self.assertAlmostEqual(sum(dac.pin_currents(code, rs, 30, 3.3)), v / dac.LOAD_OHMS, places=12)

    def test_designs_keep_every_used_level_near_its_line(self):
        cases = [("E96", 30, 3.3, 0.05), ("E24", 30, 3.3, 0.25), ("E96", 10, 3.3, 0.15),
                 ("E96", 60, 3.3, 0.15), ("E96", 30, 3.0, 0.15), ("E24", 50, 3.6, 0.5)]
        for series, pin, supply, within in cases:
            with self.subTest(series=series, pin=pin, supply=supply):
                d = dac.design(series, pin, supply)
                self.assertLess(d["worst"], within * d["step"])
                values = set(dac.series_values(series))
                self.assertTrue(all(r in values for r in d["resistors"]))
                volts = [dac.node_volts(n, d["resistors"], pin, supply) for n in range(32)]
                self.assertEqual(volts, sorted(volts))

    def test_the_fit_lands_the_whole_signal_near_one_volt(self):
        self.assertAlmostEqual(dac.target_step() * dac.WHITE, 1.0, delta=0.01)

    def test_a_pin_resistance_that_leaves_no_room_is_refused(self):
        with self.assertRaises(SystemExit):
            dac.design("E96", 200, 3.3)


if __name__ == "__main__":
    unittest.main()
