#!/usr/bin/env python3
"""The video DAC: five resistors from RB0..RB4 into a video amplifier that drives the 75 ohm load.

The firmware writes a 5-bit level to RB0..RB4 (RB0 the least significant bit). Each pin drives
3.3 V or 0 V through its output resistance and its resistor Rn into one node; R5 takes the
node to ground. The node feeds a video amplifier (an op amp at a gain of 2, R6 = R7), whose
output goes through R8 = 75 ohm into the cable and the monitor's 75 ohm termination: the
termination gets half the amplifier's output, the node's voltage. The pins only drive the
ladder (a few mA at most); the amplifier carries the load's current. This script picks
standard resistor values so that the levels the firmware uses land on the composite
standard, and writes what they give:

  - the table of every level 0..31 in volts and IRE into doc/building.md (between the
    dac-design markers), with the resistor values and the pin currents;
  - the same voltages as a C++ header for the simulator's composite decoder
    (sim/monitor/dac_levels.h), so that the simulated monitor sees what these resistors give.

Usage:
  scripts/dac_design.py            print the design
  scripts/dac_design.py --write    update the header and the guide's table
  scripts/dac_design.py --check    exit 1 if either is not what the design gives now
  --series E24|E96, --pin-ohms R, --supply V change the design (see --help).

Python 3 standard library only.
"""

import argparse
import itertools
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
HEADER = ROOT / "sim" / "monitor" / "dac_levels.h"
GUIDE = ROOT / "doc" / "building.md"
BEGIN = "<!-- dac-design:begin (scripts/dac_design.py --write makes this block) -->"
END = "<!-- dac-design:end -->"

# The levels the firmware writes (the generator's contract, checked against the palette and
# the burst by tests/video/dac_table_test.cpp).
SYNC_TIP, BURST_LOW, BLANK, BURST_HIGH, WHITE, PEAK = 0, 3, 6, 9, 19, 24
BITS = 5
CODES = 1 << BITS

# The composite standard into 75 ohm: 1 V from sync tip to white is 140 IRE; blanking is
# 0 IRE, sync tip -40 IRE, white 100 IRE, the burst 40 IRE peak to peak.
IRE = 1.0 / 140
LOAD_OHMS = 75.0

# The amplifier: gain 1 + R6 / R7 = 2 into R8 and the load, so the load sees the node's volts.
FEEDBACK_OHMS = GAIN_OHMS = 1000.0  # R6, R7
SERIES_OHMS = 75.0                  # R8, the back termination
GAIN = 1 + FEEDBACK_OHMS / GAIN_OHMS
OUTPUT_SHARE = GAIN * LOAD_OHMS / (LOAD_OHMS + SERIES_OHMS)

# The most significant branch (pin and R4) is about 3 kohm: a hundred times the pins' own
# resistance, so that its spread hardly moves a level, and no pin carries as much as 1 mA; the
# node's source resistance (under 1 kohm) against the amplifier's few pF still passes 20 MHz.
MSB_BRANCH_OHMS = 3000.0
# The pin's output resistance range the design is checked over (the data sheet's VOH and VOL
# figures imply up to about 90 ohm at 10 mA; the pins here carry far less).
PIN_OHMS_SPREAD = (0.0, 90.0)
# A pin's rating: 15 mA absolute maximum, VOH specified to 14 mA; the design keeps every pin
# below this at every level.
PIN_LIMIT_AMPS = 0.010

E24 = [10, 11, 12, 13, 15, 16, 18, 20, 22, 24, 27, 30, 33, 36, 39, 43, 47, 51, 56, 62, 68, 75, 82, 91]
E96 = [100, 102, 105, 107, 110, 113, 115, 118, 121, 124, 127, 130, 133, 137, 140, 143, 147, 150, 154,
       158, 162, 165, 169, 174, 178, 182, 187, 191, 196, 200, 205, 210, 215, 221, 226, 232, 237, 243,
       249, 255, 261, 267, 274, 280, 287, 294, 301, 309, 316, 324, 332, 340, 348, 357, 365, 374, 383,
       392, 402, 412, 422, 432, 442, 453, 464, 475, 487, 499, 511, 523, 536, 549, 562, 576, 590, 604,
       619, 634, 649, 665, 681, 698, 715, 732, 750, 768, 787, 806, 825, 845, 866, 887, 909, 931, 953,
       976]
SERIES = {"E24": (E24, 10), "E96": (E96, 100)}

# Not in our fact sheet: the pins' output resistance. 30 ohm is an assumed typical value for
# a PIC32MX port pin at 3.3 V and a few mA; the design's error is also given for the whole
# PIN_OHMS_SPREAD, and --pin-ohms designs for a measured value.
DEFAULT_PIN_OHMS = 30.0
DEFAULT_SUPPLY = 3.3


def series_values(name):
    """Every value of the series from 10 ohm to 1 Mohm, ascending."""
    base, scale = SERIES[name]
    return [v * 10 ** d / scale for d in range(1, 7) for v in base]


def node_volts(code, resistors, ground_ohms, pin_ohms, supply):
    """The ladder's node for a level: each pin at supply or 0 V through pin_ohms + Rn, R5 to
    ground, the amplifier's input taking no current."""
    g = [1 / (r + pin_ohms) for r in resistors]
    driven = sum(gi for bit, gi in enumerate(g) if code >> bit & 1)
    return supply * driven / (sum(g) + 1 / ground_ohms)


def output_volts(code, resistors, ground_ohms, pin_ohms, supply):
    """The composite output at the monitor's termination for a level."""
    return OUTPUT_SHARE * node_volts(code, resistors, ground_ohms, pin_ohms, supply)


def pin_currents(code, resistors, ground_ohms, pin_ohms, supply):
    """Current out of each pin for a level, in amperes (negative: the pin sinks)."""
    v = node_volts(code, resistors, ground_ohms, pin_ohms, supply)
    return [((supply if code >> bit & 1 else 0.0) - v) / (r + pin_ohms) for bit, r in enumerate(resistors)]


def target_step():
    """Volts per level: the least-squares fit of the sync depth (levels 0..6, 40 IRE), white
    (6..19, 100 IRE) and the burst's swing (3..9, 40 IRE). The palette's proportions 6 : 13 : 6
    cannot meet 40 : 100 : 40 exactly; the fit lands the whole signal near 1 V."""
    spans = [(BLANK - SYNC_TIP, 40 * IRE), (WHITE - BLANK, 100 * IRE), (BURST_HIGH - BURST_LOW, 40 * IRE)]
    return sum(n * v for n, v in spans) / sum(n * n for n, _ in spans)


def worst_error(resistors, ground_ohms, pin_ohms, supply, step):
    """The largest distance of levels 0..PEAK at the output from the line step * level."""
    g = [1 / (r + pin_ohms) for r in resistors]
    scale = OUTPUT_SHARE * supply / (sum(g) + 1 / ground_ohms)
    driven = [0.0] * (PEAK + 1)
    for n in range(1, PEAK + 1):
        low = (n & -n).bit_length() - 1
        driven[n] = driven[n & (n - 1)] + g[low]
    return max(abs(scale * d - step * n) for n, d in enumerate(driven))


def design(series="E96", pin_ohms=DEFAULT_PIN_OHMS, supply=DEFAULT_SUPPLY):
    """The resistors R0..R4 and R5 of the series closest to the straight line step * level
    over the levels the firmware uses (0..PEAK): the worst error is the smallest."""
    step = target_step() / OUTPUT_SHARE  # at the node
    # Binary weights through pin and resistor: step = supply * g0 / (31 g0 + g5).
    g0 = 1 / (MSB_BRANCH_OHMS * (1 << (BITS - 1)))
    g5 = g0 * (supply / step - (CODES - 1))
    if g5 <= 0:
        sys.exit(f"dac_design: a {supply} V supply cannot reach {step * (CODES - 1):.2f} V at level {CODES - 1}")
    values = series_values(series)

    def around(ideal):
        nearest = min(range(len(values)), key=lambda i: abs(values[i] - ideal))
        return values[max(0, nearest - 2):nearest + 3]

    candidates = []
    for bit in range(BITS):
        ideal = 1 / (g0 * (1 << bit)) - pin_ohms
        if ideal <= values[0]:
            sys.exit(f"dac_design: a pin resistance of {pin_ohms} ohm leaves no room for R{bit}")
        candidates.append(around(ideal))
    candidates.append(around(1 / g5))
    best = None
    for *rs, r5 in itertools.product(*candidates):
        worst = worst_error(rs, r5, pin_ohms, supply, target_step())
        if best is None or worst < best[0]:
            best = (worst, tuple(rs), r5)
    return {"series": series, "pin_ohms": pin_ohms, "supply": supply, "step": target_step(),
            "resistors": best[1], "ground_ohms": best[2], "worst": best[0]}


def ohms(r):
    return f"{r / 1000:g} k" if r >= 1000 else f"{r:g} "


def summary(d):
    """The facts the guide and the header state about a design."""
    rs, r5, rp, vdd = d["resistors"], d["ground_ohms"], d["pin_ohms"], d["supply"]
    volts = [output_volts(n, rs, r5, rp, vdd) for n in range(CODES)]
    currents = [pin_currents(n, rs, r5, rp, vdd) for n in range(PEAK + 1)]
    worst_source = [max(c[bit] for c in currents) for bit in range(BITS)]
    worst_sink = [-min(c[bit] for c in currents) for bit in range(BITS)]
    spread = max(worst_error(rs, r5, p, vdd, d["step"]) for p in PIN_OHMS_SPREAD)
    return volts, worst_source, worst_sink, spread


def ire(volts, level):
    return (volts[level] - volts[BLANK]) / IRE


def amplifier_amps(volts):
    """The amplifier's output current at a level: the load through R8, and R6 + R7."""
    out = volts / OUTPUT_SHARE * GAIN
    return out / (SERIES_OHMS + LOAD_OHMS) + out / (FEEDBACK_OHMS + GAIN_OHMS)


def markdown(d):
    volts, worst_source, worst_sink, spread = summary(d)
    rs, step = d["resistors"], d["step"]
    every_level = [pin_currents(n, rs, d["ground_ohms"], d["pin_ohms"], d["supply"]) for n in range(CODES)]
    worst_amps, worst_pin = max((abs(c[b]), b) for c in every_level for b in range(BITS))
    meaning = {SYNC_TIP: "sync tip", BURST_LOW: "burst low", BLANK: "blanking, black, burst centre",
               BURST_HIGH: "burst high", WHITE: "white", PEAK: "highest palette level"}
    lines = [
        f"Computed for {d['series']} resistors, a {d['supply']:g} V supply, a pin output resistance of "
        f"{d['pin_ohms']:g} ohm (assumed: see above), the amplifier's gain of {GAIN:g} (R6 = R7 = "
        f"{ohms(FEEDBACK_OHMS)}ohm) and R8 = {SERIES_OHMS:g} ohm into the monitor's {LOAD_OHMS:g} ohm "
        f"termination. Target: {step * 1000:.2f} mV a level (the best fit of sync, white and burst to the "
        f"standard); the worst error of levels 0..{PEAK} against it is {d['worst'] * 1000:.1f} mV "
        f"({d['worst'] / step:.2f} of a level), and {spread * 1000:.1f} mV ({spread / step:.2f} of a level) "
        f"for any pin resistance from {PIN_OHMS_SPREAD[0]:g} to {PIN_OHMS_SPREAD[1]:g} ohm.",
        "",
        "| pin | resistor | weight | most current out / in (levels 0..24) |",
        "|---|---|---|---|",
    ]
    for bit, r in enumerate(rs):
        lines.append(f"| RB{bit} | R{bit} = {ohms(r)}ohm | {1 << bit} | "
                     f"{worst_source[bit] * 1000:.2f} mA / {worst_sink[bit] * 1000:.2f} mA |")
    lines += [
        f"| (node to ground) | R5 = {ohms(d['ground_ohms'])}ohm | | |",
        "",
        f"The worst pin current at any level 0..{CODES - 1} is {worst_amps * 1000:.2f} mA (RB{worst_pin}), "
        f"against a limit of {PIN_LIMIT_AMPS * 1000:g} mA a pin, where the data sheet still specifies the "
        f"output voltages (15 mA absolute maximum). The amplifier "
        f"puts out at most {volts[PEAK] / OUTPUT_SHARE * GAIN:.2f} V and {amplifier_amps(volts[PEAK]) * 1000:.1f} mA "
        f"(level {PEAK}); the cable sees {SERIES_OHMS:g} ohm, R8.",
        "",
        "| signal | level | volts | IRE | standard |",
        "|---|---|---|---|---|",
        f"| sync tip | {SYNC_TIP} | {volts[SYNC_TIP]:.3f} | {ire(volts, SYNC_TIP):+.1f} | 0.000 V, -40 IRE |",
        f"| blanking (= black) | {BLANK} | {volts[BLANK]:.3f} | {0:+.1f} | 0.286 V, 0 IRE |",
        f"| burst swing | {BURST_LOW}..{BURST_HIGH} | {volts[BURST_HIGH] - volts[BURST_LOW]:.3f} p-p | "
        f"{ire(volts, BURST_HIGH) - ire(volts, BURST_LOW):.1f} p-p | 0.286 V, 40 IRE p-p |",
        f"| white | {WHITE} | {volts[WHITE]:.3f} | {ire(volts, WHITE):+.1f} | 1.000 V, +100 IRE |",
        f"| highest palette level | {PEAK} | {volts[PEAK]:.3f} | {ire(volts, PEAK):+.1f} | (chroma peak) |",
        "",
        "<details><summary>Every level 0..31</summary>",
        "",
        "| level | volts | IRE | use |",
        "|---|---|---|---|",
    ]
    for n in range(CODES):
        use = meaning.get(n, "palette" if 1 <= n <= PEAK else "not used")
        lines.append(f"| {n} | {volts[n]:.4f} | {ire(volts, n):+.1f} | {use} |")
    lines += ["", "</details>"]
    return "\n".join(lines) + "\n"


def header(d):
    volts = summary(d)[0]
    rs = ", ".join(f"R{bit} {r:g}" for bit, r in enumerate(d["resistors"]))
    rows = []
    for i in range(0, CODES, 8):
        rows.append("    " + " ".join(f"{v:.5f}f," for v in volts[i:i + 8]))
    return "\n".join([
        "// Generated by scripts/dac_design.py --write: do not edit.",
        "// The composite output in volts for each level 0..31 of the converter on RB0..RB4, at the",
        f"// monitor's {LOAD_OHMS:g} ohm termination, from {d['series']} resistors {rs}",
        f"// and R5 {d['ground_ohms']:g} ohm (node to ground), a {d['supply']:g} V supply and {d['pin_ohms']:g} ohm "
        "of pin output resistance,",
        f"// through a video amplifier of gain {GAIN:g} and R8 = {SERIES_OHMS:g} ohm. The same table, with the "
        "design, is in",
        "// doc/building.md.",
        "#pragma once",
        "",
        "namespace sim::dac {",
        "",
        "inline constexpr float kVolts[32] = {",
        *rows,
        "};",
        "",
        "// The levels the firmware writes for each part of the signal.",
        f"inline constexpr int kSyncTip = {SYNC_TIP}, kBurstLow = {BURST_LOW}, kBlank = {BLANK}, "
        f"kBurstHigh = {BURST_HIGH}, kWhite = {WHITE}, kPeak = {PEAK};",
        "// One IRE unit of the standard signal into 75 ohm (1 V from sync tip to white is 140 IRE).",
        "inline constexpr double kIreVolts = 1.0 / 140;",
        "",
        "}  // namespace sim::dac",
        "",
    ])


def guide_with(text, block):
    if BEGIN not in text or END not in text:
        sys.exit(f"dac_design: {GUIDE} lacks the dac-design markers")
    head, rest = text.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    return head + BEGIN + "\n" + block + END + tail


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--series", choices=sorted(SERIES), default="E96", help="resistor series (default E96)")
    ap.add_argument("--pin-ohms", type=float, default=DEFAULT_PIN_OHMS,
                    help=f"output resistance of a port pin, ohm (default {DEFAULT_PIN_OHMS:g}, assumed)")
    ap.add_argument("--supply", type=float, default=DEFAULT_SUPPLY, help="supply voltage (default 3.3)")
    mode = ap.add_mutually_exclusive_group()
    mode.add_argument("--write", action="store_true", help="update the header and the guide's table")
    mode.add_argument("--check", action="store_true", help="fail if the header or the guide's table is stale")
    args = ap.parse_args()

    d = design(args.series, args.pin_ohms, args.supply)
    block, head = markdown(d), header(d)
    if not (args.write or args.check):
        sys.stdout.write(block)
        return 0
    guide = guide_with(GUIDE.read_text(), block)
    if args.write:
        HEADER.write_text(head)
        GUIDE.write_text(guide)
        return 0
    stale = [str(p.relative_to(ROOT)) for p, want in ((HEADER, head), (GUIDE, guide))
             if not p.exists() or p.read_text() != want]
    if stale:
        print("dac_design: stale, run scripts/dac_design.py --write: " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
