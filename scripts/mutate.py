#!/usr/bin/env python3
"""One-line mutations of the firmware and simulator sources, each built and tested alone.

Copies the working tree into a scratch directory, builds it once, then for each mutation:
changes one line of one source file, rebuilds (the chip image too), runs the whole plain
suite (stopping at the first failure), restores the line. A mutation that builds and passes
every test survives.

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


def candidates(path):
    """Every (line number, new line) of the operators on the code lines of `path`."""
    out = []
    with open(os.path.join(ROOT, path)) as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines):
        if SKIP_LINE.search(line):
            continue
        code = line.split("//")[0]
        # Template arguments (static_cast<int>, std::vector<T>) are not comparisons.
        masked = re.sub(r"(?<=\w)<[\w:\s*,]*>", lambda t: "#" * len(t.group()), code)
        for pat, rep in OPERATORS:
            for m in re.finditer(pat, masked):
                new = line[:m.start()] + rep + line[m.end():]
                out.append((i, line, new))
        # A statement dropped: a call or an assignment on a line of its own.
        if re.match(r"^\s+[\w.\->\[\]*]+(\s*[-+|&]?=\s*.+|\(.*\));\s*(//.*)?$", line) and "return" not in line:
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


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("paths", nargs="+", help="source files or directories")
    ap.add_argument("--sample", type=int, default=30, help="mutations to try (0: all)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--list", action="store_true", help="only list the candidates")
    ap.add_argument("--scratch", help="scratch directory to reuse (kept); default a new temporary one")
    ap.add_argument("--timeout", type=int, default=600, help="seconds per test run")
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
    if not os.path.isdir(src):
        shutil.copytree(ROOT, src, ignore=shutil.ignore_patterns("build*", ".git"))
    rc, out = run(["cmake", "-S", src, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DTVW_BENCH=OFF"], scratch, 600)
    if rc != 0:
        print(out)
        return 1
    print(f"scratch {scratch}: first build ...", flush=True)
    rc, out = run(["cmake", "--build", build, f"-j{a.jobs}"], scratch, 3600)
    if rc == 0:
        rc, out = run(["cmake", "--build", build, "--target", "chip"], scratch, 3600)
    if rc != 0:
        print(out[-3000:])
        return 1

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
            rc, out = run(["cmake", "--build", build, f"-j{a.jobs}"], scratch, 1800)
            if rc != 0:
                broken.append(label)
                verdict = "does not build"
            else:
                run(["cmake", "--build", build, "--target", "chip"], scratch, 1800)
                rc, out = run(["ctest", "--test-dir", build, f"-j{a.jobs}", "--stop-on-failure", "--timeout", "60"],
                              scratch, a.timeout)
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
    run(["cmake", "--build", build, f"-j{a.jobs}"], scratch, 1800)  # back to the sources as they are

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
