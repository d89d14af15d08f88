#!/usr/bin/env python3
"""The video DAC: five resistors from RB0..RB4 to the composite output, into a 75 ohm load.

The firmware writes a 5-bit level to RB0..RB4 (RB0 the least significant bit). Each pin drives
3.3 V or 0 V through its output resistance and its resistor Rn into one node, and the
monitor's 75 ohm termination loads that node. This script picks standard resistor values so
that the levels the firmware uses land on the composite standard, and writes what they give:

  - the table of every level 0..31 in volts and IRE into doc/building.md (between the
    dac-design markers), with the resistor values, the pin currents and the source impedance;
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

E24 = [10, 11, 12, 13, 15, 16, 18, 20, 22, 24, 27, 30, 33, 36, 39, 43, 47, 51, 56, 62, 68, 75, 82, 91]
E96 = [100, 102, 105, 107, 110, 113, 115, 118, 121, 124, 127, 130, 133, 137, 140, 143, 147, 150, 154,
       158, 162, 165, 169, 174, 178, 182, 187, 191, 196, 200, 205, 210, 215, 221, 226, 232, 237, 243,
       249, 255, 261, 267, 274, 280, 287, 294, 301, 309, 316, 324, 332, 340, 348, 357, 365, 374, 383,
       392, 402, 412, 422, 432, 442, 453, 464, 475, 487, 499, 511, 523, 536, 549, 562, 576, 590, 604,
       619, 634, 649, 665, 681, 698, 715, 732, 750, 768, 787, 806, 825, 845, 866, 887, 909, 931, 953,
       976]
SERIES = {"E24": (E24, 10), "E96": (E96, 100)}

# Not in our fact sheet: the pins' output resistance. 30 ohm is an assumed typical value for
# a PIC32MX port pin at 3.3 V and a few mA; take the data sheet's VOH/VOL figures or measure
# a pin (see doc/building.md) and rerun with --pin-ohms.
DEFAULT_PIN_OHMS = 30.0
DEFAULT_SUPPLY = 3.3


def series_values(name):
    """Every value of the series from 10 ohm to 1 Mohm, ascending."""
    base, scale = SERIES[name]
    return [v * 10 ** d / scale for d in range(1, 7) for v in base]


def node_volts(code, resistors, pin_ohms, supply, load=LOAD_OHMS):
    """The output for a level: each pin at supply or 0 V through pin_ohms + Rn, into load."""
    g = [1 / (r + pin_ohms) for r in resistors]
    driven = sum(gi for bit, gi in enumerate(g) if code >> bit & 1)
    return supply * driven / (sum(g) + 1 / load)


def pin_currents(code, resistors, pin_ohms, supply):
    """Current out of each pin for a level, in amperes (negative: the pin sinks)."""
    v = node_volts(code, resistors, pin_ohms, supply)
    return [((supply if code >> bit & 1 else 0.0) - v) / (r + pin_ohms) for bit, r in enumerate(resistors)]


def target_step():
    """Volts per level: the least-squares fit of the sync depth (levels 0..6, 40 IRE), white
    (6..19, 100 IRE) and the burst's swing (3..9, 40 IRE). The palette's proportions 6 : 13 : 6
    cannot meet 40 : 100 : 40 exactly; the fit lands the whole signal near 1 V."""
    spans = [(BLANK - SYNC_TIP, 40 * IRE), (WHITE - BLANK, 100 * IRE), (BURST_HIGH - BURST_LOW, 40 * IRE)]
    return sum(n * v for n, v in spans) / sum(n * n for n, _ in spans)


def design(series="E96", pin_ohms=DEFAULT_PIN_OHMS, supply=DEFAULT_SUPPLY):
    """The resistors R0..R4 of the series closest to the straight line step * level over the
    levels the firmware uses (0..PEAK): the worst error is the smallest."""
    step = target_step()
    # Binary weights through pin and resistor: level 31 on every pin gives 31 units of
    # conductance against the load, so step = supply * g0 / (31 g0 + 1 / load).
    g0 = step / (LOAD_OHMS * (supply - (CODES - 1) * step))
    values = series_values(series)
    candidates = []
    for bit in range(BITS):
        ideal = 1 / (g0 * (1 << bit)) - pin_ohms
        if ideal <= values[0]:
            sys.exit(f"dac_design: a pin resistance of {pin_ohms} ohm leaves no room for R{bit}")
        nearest = min(range(len(values)), key=lambda i: abs(values[i] - ideal))
        candidates.append(values[max(0, nearest - 2):nearest + 3])
    best = None
    for rs in itertools.product(*candidates):
        worst = max(abs(node_volts(n, rs, pin_ohms, supply) - step * n) for n in range(PEAK + 1))
        if best is None or worst < best[0]:
            best = (worst, rs)
    return {"series": series, "pin_ohms": pin_ohms, "supply": supply, "step": step,
            "resistors": best[1], "worst": best[0]}


def ohms(r):
    return f"{r / 1000:g} k" if r >= 1000 else f"{r:g} "


def summary(d):
    """The facts the guide and the header state about a design."""
    rs, rp, vdd = d["resistors"], d["pin_ohms"], d["supply"]
    volts = [node_volts(n, rs, rp, vdd) for n in range(CODES)]
    source = 1 / sum(1 / (r + rp) for r in rs)
    currents = [pin_currents(n, rs, rp, vdd) for n in range(PEAK + 1)]
    worst_source = [max(c[bit] for c in currents) for bit in range(BITS)]
    worst_sink = [-min(c[bit] for c in currents) for bit in range(BITS)]
    return volts, source, worst_source, worst_sink


def ire(volts, level):
    return (volts[level] - volts[BLANK]) / IRE


def markdown(d):
    volts, source, worst_source, worst_sink = summary(d)
    rs, step = d["resistors"], d["step"]
    meaning = {SYNC_TIP: "sync tip", BURST_LOW: "burst low", BLANK: "blanking, black, burst centre",
               BURST_HIGH: "burst high", WHITE: "white", PEAK: "highest palette level"}
    lines = [
        f"Computed for {d['series']} resistors, a {d['supply']:g} V supply, a pin output resistance of "
        f"{d['pin_ohms']:g} ohm (assumed: see above) and the monitor's {LOAD_OHMS:g} ohm termination. "
        f"Target: {step * 1000:.2f} mV a level (the best fit of sync, white and burst to the standard); "
        f"the worst error of levels 0..{PEAK} against it is {d['worst'] * 1000:.1f} mV "
        f"({d['worst'] / step:.2f} of a level).",
        "",
        "| pin | resistor | weight | most current out / in (levels 0..24) |",
        "|---|---|---|---|",
    ]
    for bit, r in enumerate(rs):
        lines.append(f"| RB{bit} | R{bit} = {ohms(r)}ohm | {1 << bit} | "
                     f"{worst_source[bit] * 1000:.1f} mA / {worst_sink[bit] * 1000:.1f} mA |")
    lines += [
        "",
        f"Source impedance seen by the cable: {source:.1f} ohm (the parallel of all five branches).",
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
    volts, source, _, _ = summary(d)
    rs = ", ".join(f"R{bit} {r:g}" for bit, r in enumerate(d["resistors"]))
    rows = []
    for i in range(0, CODES, 8):
        rows.append("    " + " ".join(f"{v:.5f}f," for v in volts[i:i + 8]))
    return "\n".join([
        "// Generated by scripts/dac_design.py --write: do not edit.",
        "// The composite output in volts for each level 0..31 of the converter on RB0..RB4, into the",
        f"// monitor's {LOAD_OHMS:g} ohm load, from {d['series']} resistors {rs} ohm,",
        f"// a {d['supply']:g} V supply and {d['pin_ohms']:g} ohm of pin output resistance (source impedance "
        f"{source:.1f} ohm).",
        "// The same table, with the design, is in doc/building.md.",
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
