#!/usr/bin/env python3
"""Tests of scripts/dac_design.py: its circuit arithmetic against a solve of the ladder's node
by bisection on Kirchhoff's current law, and designs for other series, pins and supplies."""

import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import dac_design as dac  # noqa: E402


def node_by_bisection(code, resistors, ground_ohms, pin_ohms, supply):
    """The node voltage at which the currents into it add up to nothing."""
    def current_in(v):
        pins = sum(((supply if code >> b & 1 else 0.0) - v) / (r + pin_ohms) for b, r in enumerate(resistors))
        return pins - v / ground_ohms
    lo, hi = 0.0, supply
    for _ in range(100):
        mid = (lo + hi) / 2
        lo, hi = (mid, hi) if current_in(mid) > 0 else (lo, mid)
    return lo


class DacDesign(unittest.TestCase):
    def test_node_voltage_and_pin_currents_obey_kirchhoff(self):
        rs, r5 = (48700, 24300, 12100, 6040, 3010), 1540
        for code in range(32):
            v = dac.node_volts(code, rs, r5, 30, 3.3)
            self.assertAlmostEqual(v, node_by_bisection(code, rs, r5, 30, 3.3), places=9)
            self.assertAlmostEqual(sum(dac.pin_currents(code, rs, r5, 30, 3.3)), v / r5, places=12)
            # The amplifier doubles the node, R8 and the termination halve it again.
            self.assertAlmostEqual(dac.output_volts(code, rs, r5, 30, 3.3), v, places=12)

    def test_designs_keep_every_level_near_its_line_and_every_pin_within_its_rating(self):
        cases = [("E96", 30, 3.3, 0.05), ("E24", 30, 3.3, 0.5), ("E96", 0, 3.3, 0.1),
                 ("E96", 90, 3.3, 0.1), ("E96", 30, 3.0, 0.1), ("E24", 50, 3.6, 0.5)]
        for series, pin, supply, within in cases:
            with self.subTest(series=series, pin=pin, supply=supply):
                d = dac.design(series, pin, supply)
                self.assertLess(d["worst"], within * d["step"])
                values = set(dac.series_values(series))
                self.assertTrue(all(r in values for r in (*d["resistors"], d["ground_ohms"])))
                volts = [dac.output_volts(n, d["resistors"], d["ground_ohms"], pin, supply) for n in range(32)]
                self.assertEqual(volts, sorted(volts))
                for n in range(32):
                    for amps in dac.pin_currents(n, d["resistors"], d["ground_ohms"], pin, supply):
                        self.assertLess(abs(amps), dac.PIN_LIMIT_AMPS, f"level {n}")

    def test_the_board_keeps_its_levels_over_the_pins_whole_spread(self):
        d = dac.design()
        for pin in dac.PIN_OHMS_SPREAD:
            self.assertLess(dac.worst_error(d["resistors"], d["ground_ohms"], pin, d["supply"], d["step"]),
                            0.3 * d["step"], f"{pin} ohm")

    def test_the_fit_lands_the_whole_signal_near_one_volt(self):
        self.assertAlmostEqual(dac.target_step() * dac.WHITE, 1.0, delta=0.01)

    def test_a_design_with_no_room_is_refused(self):
        for pin, supply in ((5000, 3.3), (30, 1.5)):
            with self.subTest(pin=pin, supply=supply), self.assertRaises(SystemExit):
                dac.design("E96", pin, supply)


if __name__ == "__main__":
    unittest.main()
