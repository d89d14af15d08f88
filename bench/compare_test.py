#!/usr/bin/env python3
"""bench/compare.py's rows survive a figure that cannot be measured: the row says why (a
program that exits with an error, a tmux server gone), the rows after it are printed, and the
builds are measured in turn for the best of several runs."""

import contextlib
import io
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import compare  # noqa: E402


def fails(_build):
    raise subprocess.CalledProcessError(1, ["tmux", "list-panes"])


def main():
    out = io.StringIO()
    order = []

    def figure(build):
        order.append(build)
        return {"base": 2.0, "this": 3.0}[build] + len(order) / 100

    with contextlib.redirect_stdout(out):
        compare.measured_row("terminal front end idle (tmux)", compare.best_in_turn(fails, ("base", "this"), 1, False),
                             "% core", False)
        compare.measured_row("tvwriter --headless: editor while typing",
                             compare.best_in_turn(figure, ("base", "this"), 3, True), "x real", True)
    text = out.getvalue()
    lines = text.splitlines()
    checks = [
        (lines[0].startswith("terminal front end idle (tmux)") and lines[0].split()[5:7] == ["-", "-"], "a row of dashes"),
        ("    base: tmux exited with 1" in lines and "    this: tmux exited with 1" in lines, "why, for each build"),
        (any(l.startswith("tvwriter --headless: editor while typing") and "3.06" in l and "2.05" in l for l in lines),
         "the next row, the best of three of each build"),
        (order == ["base", "this"] * 3, "the builds in turn"),
        (compare.FAILED == ["terminal front end idle (tmux) (base)", "terminal front end idle (tmux) (this)"],
         "the failed figures, for the exit status"),
    ]
    failed = [what for ok, what in checks if not ok]
    if failed:
        sys.exit("compare.py rows: not " + "; not ".join(failed) + "\n" + text)
    print(text, end="")


if __name__ == "__main__":
    main()
