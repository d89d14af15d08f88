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

A whole pass over one file goes faster against the tests that exercise it, built alone, in
several scratch trees side by side (the tests' labels are their areas, tests/CMakeLists.txt):

    scripts/mutate.py --sample 0 --workers 4 --label '^(storage|files)$' --targets test_storage test_files chip storage/fat.cpp

and afterwards only its survivors again, against the tests written for them:

    scripts/mutate.py --sample 0 --again pass.log --label '^(storage|files)$' ... storage/fat.cpp

Not part of `make test`: a pass takes minutes to hours, by the sample.
"""
import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import queue
import threading
import time
from concurrent.futures import ThreadPoolExecutor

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
# The chip image's sources (platform/chip/CMakeLists.txt): only a mutation there rebuilds it.
CHIP_SOURCES = ("editor/", "keyboard/", "video/", "storage/", "platform/")


def feeds_chip_image(path):
    return path.startswith(CHIP_SOURCES) and not path.startswith("platform/host/")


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
    """Return code and output of `cmd`; -1 when it ran past `timeout`, after which it and
    everything it started (a test and the programs it runs) are stopped."""
    p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         start_new_session=True)
    try:
        out, _ = p.communicate(timeout=timeout)
        return p.returncode, out
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        return -1, "timeout"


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


class Tree:
    """One scratch copy of the sources with its own build, where one mutation at a time is
    applied, built and tested. Several trees run mutations side by side."""

    def __init__(self, directory, a):
        self.dir = directory
        self.src = os.path.join(directory, "src")
        self.build = os.path.join(directory, "build")
        self.web = os.path.join(self.build, "web")
        self.a = a
        self.jobs = max(1, a.jobs // a.workers)
        # A chosen set of targets is all that is built; else everything, the image and the page.
        self.with_web = not a.targets and shutil.which("emcmake") is not None

    def configure(self, files):
        if not os.path.isdir(self.src):
            shutil.copytree(ROOT, self.src, ignore=ignore_build_output)
        for p in files:  # as they are: a pass cut short in a kept tree may have left a line changed
            shutil.copy(os.path.join(ROOT, p), os.path.join(self.src, p))
        # No debug information: a mutation's build is mostly compiling and linking.
        rc, out = run(["cmake", "-S", self.src, "-B", self.build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                       "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG", "-DTVW_BENCH=OFF"], self.dir, 600)
        if rc == 0 and self.with_web:
            rc, out = run(["emcmake", "cmake", "-S", os.path.join(self.src, "web"), "-B", self.web], self.dir, 600)
        return rc, out

    def first_build(self, files):
        rc, out = self.configure(files)
        return (rc, out) if rc != 0 else self.rebuild(None)

    def rebuild(self, path):
        """Builds what `path` feeds: the simulator and tests, the chip image, the page (or
        only the targets asked for). The chip image, built once at the start, is built again
        only for a mutation of its own sources."""
        build = ["cmake", "--build", self.build, f"-j{self.jobs}"]
        chip = path is None or feeds_chip_image(path)
        if self.a.targets:
            targets = [t for t in self.a.targets if chip or t != "chip"]
            return run(build + ["--target", *targets], self.dir, 3600)
        rc, out = run(build, self.dir, 3600)
        if rc == 0 and chip:
            rc, out = run(["cmake", "--build", self.build, "--target", "chip"], self.dir, 3600)
        if rc == 0 and self.with_web and (path is None or path.startswith(WEB_SOURCES)):
            rc, out = run(["cmake", "--build", self.web, f"-j{self.jobs}"], self.dir, 3600)
        return rc, out

    def suite(self, per_test, jobs=None, timeout=None):
        """The plain suite (the long tests left out) or the tests chosen, stopping at the
        first failure. A test's own TIMEOUT property outranks ctest's --timeout, so a run
        that hangs is ended by `timeout` for the whole run."""
        cmd = ["ctest", "--test-dir", self.build, f"-j{jobs or self.jobs}", "-LE", "long", "--stop-on-failure",
               "--timeout", str(per_test)]
        if self.a.label:
            cmd += ["-L", self.a.label]
        if self.a.tests:
            cmd += ["-R", self.a.tests]
        return run(cmd, self.dir, timeout or self.a.timeout)

    def mutant(self, p, i, old, new, per_test, timeout):
        """The verdict on one mutation: None when the line is no longer there."""
        f = os.path.join(self.src, p)
        with open(f) as fh:
            lines = fh.read().split("\n")
        if lines[i] != old:
            return None
        lines[i] = new
        with open(f, "w") as fh:
            fh.write("\n".join(lines))
        try:
            rc, _ = self.rebuild(p)
            if rc != 0:
                return "does not build"
            rc, _ = self.suite(per_test, timeout=timeout)
            return "SURVIVED" if rc == 0 else "killed"
        finally:
            lines[i] = old
            with open(f, "w") as fh:
                fh.write("\n".join(lines))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("paths", nargs="+", help="source files or directories")
    ap.add_argument("--sample", type=int, default=30, help="mutations to try (0: all)")
    ap.add_argument("--skip", type=int, default=0, help="mutations left out before the sample (passes in parts)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=6, help="parallel jobs in all, shared by the workers")
    ap.add_argument("--workers", type=int, default=1, help="scratch trees testing mutations side by side")
    ap.add_argument("--label", help="ctest -L: only the tests with a matching label (an area: '^storage$')")
    ap.add_argument("--tests", help="ctest -R: only the tests with a matching name")
    ap.add_argument("--targets", nargs="+", help="build only these targets (the programs of the tests chosen)")
    ap.add_argument("--again", metavar="LOG", help="only the survivors of an earlier pass (its output), on the paths given")
    ap.add_argument("--list", action="store_true", help="only list the candidates")
    ap.add_argument("--scratch", help="scratch directory to reuse (kept); default a new temporary one")
    ap.add_argument("--timeout", type=int, default=3600, help="seconds per run of the suite")
    ap.add_argument("--test-timeout", type=int,
                    help="seconds per test (default three times the slowest unmutated test, at least 60)")
    a = ap.parse_args()
    a.workers = max(1, min(a.workers, a.jobs))

    muts = [(p, *c) for p in sources(a.paths) for c in candidates(p)]
    if a.again:
        with open(a.again) as f:
            again = {m.group(1) for m in re.finditer(r"(?:SURVIVED +\d+s|survivor:) +(\S+:\d+: .*)", f.read())}
        muts = [m for m in muts if f"{m[0]}:{m[1] + 1}: {m[2].strip()}  ->  {m[3].strip()}" in again]
    random.Random(a.seed).shuffle(muts)
    muts = muts[a.skip:a.skip + a.sample] if a.sample else muts[a.skip:]
    if a.list:
        for p, i, old, new in muts:
            print(f"{p}:{i + 1}: {old.strip()}  ->  {new.strip()}")
        return 0

    scratch = a.scratch or tempfile.mkdtemp(prefix="tvw-mutate-")
    trees = [Tree(os.path.join(scratch, f"tree{k}") if a.workers > 1 else scratch, a) for k in range(a.workers)]
    print(f"scratch {scratch}: first build of {len(trees)} tree(s) ...", flush=True)
    with ThreadPoolExecutor(len(trees)) as pool:
        for rc, out in pool.map(lambda t: t.first_build(sorted({m[0] for m in muts})), trees):
            if rc != 0:
                print(out[-3000:])
                return 1
    print("the unmutated suite ...", flush=True)
    t0 = time.time()
    rc, out = trees[0].suite(3600, a.jobs)
    if rc != 0:
        print(out[-5000:])
        print("the unmutated suite fails: fix that first (no survivor could be told from it)")
        return 1
    took = time.time() - t0
    per_test = a.test_timeout or max(60, int(3 * slowest_test(trees[0].build)) + 1)
    # A tree runs its tests one job at a time: the whole run may take three times what it
    # took unmutated with every job, and one test's limit more.
    per_run = min(a.timeout, int(3 * took * a.jobs / trees[0].jobs) + per_test)
    print(f"  passed in {took:.0f} s; each test may take {per_test} s, each run {per_run} s", flush=True)

    verdicts = {"killed": [], "SURVIVED": [], "does not build": []}
    todo = queue.Queue()
    for n, m in enumerate(muts, 1):
        todo.put((n, m))
    lock = threading.Lock()

    def work(tree):
        while True:
            try:
                n, (p, i, old, new) = todo.get_nowait()
            except queue.Empty:
                return
            t0 = time.time()
            verdict = tree.mutant(p, i, old, new, per_test, per_run)
            if verdict is None:
                continue
            label = f"{p}:{i + 1}: {old.strip()}  ->  {new.strip()}"
            with lock:
                verdicts[verdict].append(label)
                print(f"[{n}/{len(muts)}] {verdict:15} {time.time() - t0:5.0f}s  {label}", flush=True)

    with ThreadPoolExecutor(len(trees)) as pool:
        list(pool.map(work, trees))
        list(pool.map(lambda t: t.rebuild(None), trees))  # back to the sources as they are

    killed, survived, broken = verdicts["killed"], verdicts["SURVIVED"], verdicts["does not build"]
    tried = len(killed) + len(survived)
    print(f"\n{tried} mutations built and tested ({len(broken)} did not build): "
          f"{len(killed)} killed, {len(survived)} survived"
          + (f" ({100.0 * len(survived) / tried:.0f} %)" if tried else ""))
    for s in sorted(survived):
        print("  survivor: " + s)
    if not a.scratch:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
