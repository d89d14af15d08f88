#!/usr/bin/env python3
"""One-line mutations of the firmware and simulator sources, each built and tested alone.

Copies the working tree (everything but build output) into a scratch directory, builds it
once (the chip image and, where emscripten is installed, the web page too) and runs the
plain suite unmutated: a failure there stops the pass, since no survivor could be told from
it. Then for each mutation: changes one line of one source file (never inside a string or
character literal), rebuilds what that file feeds (the simulator and tests, the chip image,
the page), runs the plain suite (stopping at the first failure; each test may take three
times the unmutated suite's slowest test), restores the line. A mutation that builds and
passes every test survives.

    scripts/mutate.py --sample 40 --seed 1 editor/ keyboard/
    scripts/mutate.py --list storage/fat.cpp        # the candidate mutations, nothing run

Not part of `make test`: a pass takes minutes to hours, by the sample.
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Operators: (pattern, replacement). Each match on a line is one candidate mutation.
OPERATORS = [
    (r"==", "!="), (r"!=", "=="), (r"(?<![<>=!])<(?![<=])", "<="), (r"<=", "<"),
    (r"(?<![<>=\-])>(?![>=])", ">="), (r">=", ">"), (r"&&", "||"), (r"\|\|", "&&"),
    (r"(?<![\w.])1(?![\w.])", "0"), (r"(?<![\w.])0(?![\w.x])", "1"),
    (r"\+\+", "--"), (r" \+ 1\b", ""), (r" - 1\b", ""), (r" \+ ", " - "), (r" - ", " + "),
    (r"\breturn 0;", "return 1;"), (r"\breturn 1;", "return 0;"), (r"!(?=[\w(])", ""),
]

SKIP_LINE = re.compile(r"^\s*(//|#|\*|/\*)|static_assert|\bcase\b.*:|^\s*$")
# A raw string literal's start and end: the lines between are text, never mutated.
RAW_OPEN = re.compile(r'R"\(')
RAW_CLOSE = re.compile(r'\)"')
# String and character literals, escapes included: no operator inside one is mutated.
LITERAL = re.compile(r'"(?:[^"\\]|\\.)*"|\'(?:[^\'\\]|\\.)*\'')
# Build output at the top of the tree (build/, build-asan/, build-*): not copied. A name
# like doc/building.md is no build output.
BUILD_DIR = re.compile(r"^build($|-)")
# The sources the web page is built from (web/CMakeLists.txt): a mutation there rebuilds it.
WEB_SOURCES = ("editor/", "keyboard/", "video/", "storage/", "platform/host/", "sim/", "web/")


def ignore_build_output(directory, names):
    if os.path.abspath(directory) != ROOT:
        return [n for n in names if n == ".git"]
    return [n for n in names if n == ".git" or (BUILD_DIR.match(n) and os.path.isdir(os.path.join(directory, n)))]


def candidates(path):
    """Every (line number, new line) of the operators on the code lines of `path`."""
    out = []
    with open(os.path.join(ROOT, path)) as f:
        lines = f.read().split("\n")
    in_raw = False  # inside a raw string literal R"(...)" that spans lines
    for i, line in enumerate(lines):
        if in_raw:
            in_raw = not RAW_CLOSE.search(line)
            continue
        if RAW_OPEN.search(line):  # a line with a raw literal is left alone, and the lines it spans
            in_raw = not RAW_CLOSE.search(line.split('R"(', 1)[1])
            continue
        if SKIP_LINE.search(line):
            continue
        code = LITERAL.sub(lambda t: "#" * len(t.group()), line)
        code = code.split("//")[0]
        # Template arguments (static_cast<int>, std::vector<T>) are not comparisons.
        masked = re.sub(r"(?<=\w)<[\w:\s*,]*>", lambda t: "#" * len(t.group()), code)
        for pat, rep in OPERATORS:
            for m in re.finditer(pat, masked):
                new = line[:m.start()] + rep + line[m.end():]
                out.append((i, line, new))
        # A statement dropped: a call or an assignment on a line of its own.
        if re.match(r"^\s+[\w.\->\[\]*]+(\s*[-+|&]?=\s*.+|\(.*\));\s*(//.*)?$", code) and "return" not in line:
            out.append((i, line, re.match(r"^\s*", line).group(0) + ";  // dropped"))
    return out


def sources(args):
    files = []
    for a in args:
        p = os.path.join(ROOT, a)
        if os.path.isdir(p):
            for dp, _, names in os.walk(p):
                files += [os.path.relpath(os.path.join(dp, n), ROOT) for n in names if n.endswith(".cpp")]
        else:
            files.append(a)
    return sorted(files)


def run(cmd, cwd, timeout):
    try:
        r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout, text=True)
        return r.returncode, r.stdout
    except subprocess.TimeoutExpired:
        return -1, "timeout"


def suite(build, jobs, timeout, per_test):
    """The plain suite (the long tests left out), stopping at the first failure."""
    return run(["ctest", "--test-dir", build, f"-j{jobs}", "-LE", "long", "--stop-on-failure", "--timeout",
                str(per_test)], os.path.dirname(build), timeout)


def slowest_test(build):
    """Seconds of the slowest test of the last ctest run (its cost data)."""
    worst = 0.0
    try:
        with open(os.path.join(build, "Testing", "Temporary", "CTestCostData.txt")) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3:
                    worst = max(worst, float(parts[2]))
    except OSError:
        pass
    return worst


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("paths", nargs="+", help="source files or directories")
    ap.add_argument("--sample", type=int, default=30, help="mutations to try (0: all)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--list", action="store_true", help="only list the candidates")
    ap.add_argument("--scratch", help="scratch directory to reuse (kept); default a new temporary one")
    ap.add_argument("--timeout", type=int, default=3600, help="seconds per run of the suite")
    a = ap.parse_args()

    muts = [(p, *c) for p in sources(a.paths) for c in candidates(p)]
    random.Random(a.seed).shuffle(muts)
    if a.sample:
        muts = muts[:a.sample]
    if a.list:
        for p, i, old, new in muts:
            print(f"{p}:{i + 1}: {old.strip()}  ->  {new.strip()}")
        return 0

    scratch = a.scratch or tempfile.mkdtemp(prefix="tvw-mutate-")
    src = os.path.join(scratch, "src")
    build = os.path.join(scratch, "build")
    web = os.path.join(build, "web")
    with_web = shutil.which("emcmake") is not None
    if not os.path.isdir(src):
        shutil.copytree(ROOT, src, ignore=ignore_build_output)
    rc, out = run(["cmake", "-S", src, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DTVW_BENCH=OFF"], scratch, 600)
    if rc == 0 and with_web:
        rc, out = run(["emcmake", "cmake", "-S", os.path.join(src, "web"), "-B", web], scratch, 600)
    if rc != 0:
        print(out)
        return 1

    def rebuild(path):
        """Builds what `path` feeds: the simulator and tests, the chip image, the page."""
        rc, out = run(["cmake", "--build", build, f"-j{a.jobs}"], scratch, 3600)
        if rc == 0:
            rc, out = run(["cmake", "--build", build, "--target", "chip"], scratch, 3600)
        if rc == 0 and with_web and (path is None or path.startswith(WEB_SOURCES)):
            rc, out = run(["cmake", "--build", web, f"-j{a.jobs}"], scratch, 3600)
        return rc, out

    print(f"scratch {scratch}: first build ...", flush=True)
    rc, out = rebuild(None)
    if rc != 0:
        print(out[-3000:])
        return 1
    print("the unmutated suite ...", flush=True)
    t0 = time.time()
    rc, out = suite(build, a.jobs, a.timeout, 3600)
    if rc != 0:
        print(out[-5000:])
        print("the unmutated suite fails: fix that first (no survivor could be told from it)")
        return 1
    per_test = max(60, int(3 * slowest_test(build)) + 1)
    print(f"  passed in {time.time() - t0:.0f} s; each test may take {per_test} s", flush=True)

    killed, survived, broken = [], [], []
    for n, (p, i, old, new) in enumerate(muts, 1):
        f = os.path.join(src, p)
        with open(f) as fh:
            lines = fh.read().split("\n")
        if lines[i] != old:
            continue
        lines[i] = new
        with open(f, "w") as fh:
            fh.write("\n".join(lines))
        label = f"{p}:{i + 1}: {old.strip()}  ->  {new.strip()}"
        t0 = time.time()
        try:
            rc, out = rebuild(p)
            if rc != 0:
                broken.append(label)
                verdict = "does not build"
            else:
                rc, out = suite(build, a.jobs, a.timeout, per_test)
                if rc == 0:
                    survived.append(label)
                    verdict = "SURVIVED"
                else:
                    killed.append(label)
                    verdict = "killed"
        finally:
            lines[i] = old
            with open(f, "w") as fh:
                fh.write("\n".join(lines))
        print(f"[{n}/{len(muts)}] {verdict:15} {time.time() - t0:5.0f}s  {label}", flush=True)
    rebuild(None)  # back to the sources as they are

    tried = len(killed) + len(survived)
    print(f"\n{tried} mutations built and tested ({len(broken)} did not build): "
          f"{len(killed)} killed, {len(survived)} survived"
          + (f" ({100.0 * len(survived) / tried:.0f} %)" if tried else ""))
    for s in survived:
        print("  survivor: " + s)
    if not a.scratch:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
