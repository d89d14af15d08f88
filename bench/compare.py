#!/usr/bin/env python3
"""Every speed figure of the simulator, this build's beside a base commit's, in one run.

The base (by default the commit before HEAD) is checked out with `git worktree` into
BUILD/bench-base/src and built there, so that both builds run on the same machine in the
same minute, in turn: a change is judged against the figure measured beside it, never
against a number from another day. Each figure runs pinned to one core (taskset) and the best
of several runs is shown.

  bench/compare.py [--build DIR] [--base REV] [--runs N] [--cpu N] [--only WORD]

Figures:
  - each Google Benchmark of BUILD/bench/bench_* (the real time of one iteration, and the
    multiple of real time where a benchmark counts one);
  - tvwriter --headless --frames 1: the start-up of a short run, in CPU milliseconds (the
    best of STARTS runs a round);
  - tvwriter --headless over 3600 frames on a fresh card image: the editor while typing
    (a line every 90 frames, to the end), and a screen of 24 lines marked (coloured), whose
    last picture is checked against the same keys without Shift (nothing marked);
  - the resident memory that --png adds to that typing run (its peak, less the plain run's);
  - the window front end and the terminal front end left idle for a few seconds, in
    percent of one core (the window on a virtual display, when Xvfb is installed).

A figure that cannot be measured (a program that fails, a tmux server that exits under
load) is a row that says why, the others are printed all the same, and the exit status is
then 1.
"""
import argparse
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FRAMES_PER_SECOND = 57272727 / (3632 * 262)
HEADLESS_FRAMES = 3600
TYPING = "<wait 150>" + "the quick brown fox jumps over the lazy dog<Enter>" * 38
# Two pages up reach the first line (Ctrl+Home does not move the cursor); then 24 lines marked.
MARKED = "<wait 150>" + "the quick brown fox jumps over the lazy dog<Enter>" * 24 + "<PageUp><PageUp>" + "<Shift+Down>" * 24
STARTS = 10
GNU_TIME = "/usr/bin/time"
IDLE_SECONDS = 4.0


def log(text):
    print(text, file=sys.stderr, flush=True)


def git(*args, cwd):
    return subprocess.run(["git", *args], cwd=cwd, check=True, capture_output=True, text=True).stdout.strip()


def build_base(source, build, rev):
    """Checks out `rev` beside the tree and builds its simulator and benchmarks."""
    commit = git("rev-parse", "--verify", rev + "^{commit}", cwd=source)
    root = os.path.join(build, "bench-base")
    src, out = os.path.join(root, "src"), os.path.join(root, "build")
    if os.path.isdir(src):
        git("checkout", "--detach", "--force", commit, cwd=src)
    else:
        os.makedirs(root, exist_ok=True)
        git("worktree", "prune", cwd=source)  # one left behind by a removed build folder
        git("worktree", "add", "--detach", "--force", src, commit, cwd=source)
    log(f"base {rev} = {commit[:12]}: building in {out}")
    subprocess.run(["cmake", "-S", src, "-B", out, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DTVW_BENCH=ON"],
                   check=True, stdout=subprocess.DEVNULL)
    jobs = str(min(6, os.cpu_count() or 1))
    targets = ["tvwriter"] + ["bench_" + os.path.splitext(f)[0]
                              for f in sorted(os.listdir(os.path.join(src, "bench"))) if f.endswith(".cpp")]
    subprocess.run(["cmake", "--build", out, "-j", jobs, "--target", *targets], check=True, stdout=subprocess.DEVNULL)
    # The chip image, for the benchmarks that run it (a base without one leaves them out).
    subprocess.run(["cmake", "--build", out, "--target", "chip"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return out, commit[:12]


def pinned(cpu, argv):
    return ["taskset", "-c", str(cpu), *argv] if shutil.which("taskset") else argv


def google_benchmarks(build, name, cpu, best, labels):
    """One run of the program (a process of its own: a process powers on one machine), its
    figures merged into `best`, {benchmark: (ms, x_real_time or None)}, and what a benchmark
    says it measures into `labels`. A program that is not
    a Google Benchmark prints its own table of multiples of real time, whose rows are read."""
    program = os.path.join(build, "bench", name)
    if not os.path.exists(program):
        return
    done = subprocess.run(pinned(cpu, [program, "--benchmark_format=json"]), capture_output=True, text=True)
    if done.returncode != 0:
        log(f"{program} failed: {done.stderr.strip()[-300:]}")
        return
    try:
        report = json.loads(done.stdout)
    except json.JSONDecodeError:
        report = {"benchmarks": table_rows(done.stdout)}
        if not report["benchmarks"]:
            log(f"{program} printed neither a benchmark report nor a table")
    for b in report["benchmarks"]:
        if b.get("error_occurred"):
            continue
        unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
        ms = b["real_time"] * unit
        x = b.get("x_real_time")
        old = best.get(b["name"])
        if old is None or (x is not None and x > (old[1] or 0)) or (x is None and ms < old[0]):
            best[b["name"]] = (ms, x)
        if b.get("label"):
            labels[b["name"]] = b["label"]


def table_rows(text):
    """The rows of a table printed as a heading line of column names and then lines of a row
    name followed by one figure a column ending in x, as benchmark entries."""
    lines = [l for l in text.splitlines() if l.strip()]
    heading = next((l.split() for l in lines if l.startswith(" ")), None)
    rows = []
    for line in lines:
        cells = line.split()
        figures = [c for c in cells if c.endswith("x") and c[:-1].replace(".", "", 1).isdigit()]
        if not heading or len(figures) != len(heading):
            continue
        name = " ".join(cells[:len(cells) - len(figures)])
        for column, figure in zip(heading, figures):
            rows.append({"name": f"{name} ({column})", "real_time": 0.0, "time_unit": "ms",
                         "x_real_time": float(figure[:-1])})
    return rows


def headless(build, script, cpu, card):
    """Multiple of real time of a headless run of HEADLESS_FRAMES frames on a fresh copy of
    the card image `card`."""
    program = os.path.join(build, "tvwriter")
    with tempfile.TemporaryDirectory() as tmp:
        image = os.path.join(tmp, "card.img")
        shutil.copyfile(card, image)
        start = time.perf_counter()
        subprocess.run(pinned(cpu, [program, "--headless", "--card", image, "--frames", str(HEADLESS_FRAMES),
                                    "--type", script]), check=True, stdout=subprocess.DEVNULL)
        return HEADLESS_FRAMES / FRAMES_PER_SECOND / (time.perf_counter() - start)


def start_up(build, cpu):
    """CPU milliseconds of the shortest run, one frame from power-on without a card: the
    program's loading, the board's making and the first frame; the best of STARTS."""
    argv = pinned(cpu, [os.path.join(build, "tvwriter"), "--headless", "--frames", "1", "--no-card"])
    best = None
    for _ in range(STARTS):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        ms = 1e3 * (after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
        best = ms if best is None else min(best, ms)
    return best


def png_memory(build, script, card):
    """MiB of peak resident memory that --png adds to a headless run of `script` (the picture
    decoded once at the end, and written), as GNU time reports it (a child of Python's would
    count Python's own pages, which it starts with)."""
    program = os.path.join(build, "tvwriter")
    peaks = []
    with tempfile.TemporaryDirectory() as tmp:
        for extra in ([], ["--png", os.path.join(tmp, "screen.png")]):
            image, report = os.path.join(tmp, "card.img"), os.path.join(tmp, "time.txt")
            shutil.copyfile(card, image)
            subprocess.run([GNU_TIME, "-f", "%M", "-o", report, program, "--headless", "--card", image, "--frames",
                            str(HEADLESS_FRAMES), "--type", script, *extra], check=True, stdout=subprocess.DEVNULL)
            with open(report) as f:
                peaks.append(int(f.read().split()[-1]) / 1024)
    return peaks[1] - peaks[0]


def marked_picture_shows(build, card):
    """Whether the marked-area script's last picture differs from that of the same keys
    without Shift (the same text and cursor, nothing marked): that its row measures a marked
    screen."""
    program = os.path.join(build, "tvwriter")
    with tempfile.TemporaryDirectory() as tmp:
        pictures = []
        for n, script in enumerate((MARKED, MARKED.replace("<Shift+Down>", "<Down>"))):
            image, png = os.path.join(tmp, f"card{n}.img"), os.path.join(tmp, f"screen{n}.png")
            shutil.copyfile(card, image)
            subprocess.run([program, "--headless", "--card", image, "--frames", str(HEADLESS_FRAMES), "--type", script,
                            "--png", png], check=True, stdout=subprocess.DEVNULL)
            with open(png, "rb") as f:
                pictures.append(f.read())
        return pictures[0] != pictures[1]


def fresh_card(build, folder):
    """A card image as tvwriter makes one on first use, in `folder`."""
    subprocess.run([os.path.join(build, "tvwriter"), "--headless", "--frames", "240"], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return os.path.join(folder, "tvwriter-card.img")


def cpu_seconds(pid):
    """User and system time of a process and all its threads."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle_share(argv, cpu, env, warmup=2.0):
    """Percent of one core that a front end uses while nobody types."""
    process = subprocess.Popen(pinned(cpu, argv), env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        time.sleep(warmup)
        if process.poll() is not None:
            return None
        before, t0 = cpu_seconds(process.pid), time.perf_counter()
        time.sleep(IDLE_SECONDS)
        used, wall = cpu_seconds(process.pid) - before, time.perf_counter() - t0
        return 100.0 * used / wall
    finally:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait()


def window_idle(build, cpu, display):
    env = dict(os.environ, DISPLAY=display)
    return idle_share([os.path.join(build, "tvwriter"), "--window", "--no-card"], cpu, env)


def terminal_idle(build, cpu, tmux_socket):
    """The terminal front end in a tmux pane of 80 x 40: the share of the tvwriter process."""
    program = os.path.join(build, "tvwriter")
    subprocess.run(["tmux", "-L", tmux_socket, "new-session", "-d", "-x", "80", "-y", "40",
                    " ".join(pinned(cpu, [program, "--no-card"]))], check=True)
    try:
        time.sleep(2.0)
        pid = subprocess.run(["tmux", "-L", tmux_socket, "list-panes", "-F", "#{pane_pid}"], check=True,
                             capture_output=True, text=True).stdout.split()[0]
        before, t0 = cpu_seconds(pid), time.perf_counter()
        time.sleep(IDLE_SECONDS)
        return 100.0 * (cpu_seconds(pid) - before) / (time.perf_counter() - t0)
    finally:
        subprocess.run(["tmux", "-L", tmux_socket, "kill-server"], capture_output=True)


class Xvfb:
    """A virtual display of its own for the window runs."""

    def __enter__(self):
        self.display = None
        if not shutil.which("Xvfb"):
            return self
        for n in range(140, 200):
            if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
                self.process = subprocess.Popen(["Xvfb", f":{n}", "-noreset", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(1.0)
                if self.process.poll() is None:
                    self.display = f":{n}"
                    break
        return self

    def __exit__(self, *exc):
        if self.display:
            self.process.terminate()
            self.process.wait()


FAILED = []  # the figures that could not be measured


def attempt(measure):
    """(figure, None) from `measure()`, or (None, why) when it fails."""
    try:
        figure = measure()
        return figure, None if figure is not None else "no figure"
    except subprocess.CalledProcessError as e:
        return None, f"{os.path.basename(str(e.cmd[0] if isinstance(e.cmd, list) else e.cmd))} exited with {e.returncode}"
    except (OSError, ValueError, IndexError, KeyError, subprocess.SubprocessError) as e:
        return None, f"{type(e).__name__}: {e}"


def best_in_turn(measure, builds, runs, higher_is_better):
    """Each build's best figure of `runs` measure(build), the builds in turn so that both see
    the machine alike, as (figure, None), or (None, why) when a run fails."""
    figures, whys = {b: [] for b in builds}, {}
    for _ in range(runs):
        for b in builds:
            if b not in whys:
                figure, why = attempt(lambda: measure(b))
                if why:
                    whys[b] = why
                else:
                    figures[b].append(figure)
    pick = max if higher_is_better else min
    return [(None, whys[b]) if b in whys else (pick(figures[b]), None) for b in builds]


def measured_row(name, results, unit, higher_is_better):
    """A row of the two builds' (figure, why) results; where one has no figure, it says why."""
    (base, base_why), (this, this_why) = results
    row(name, base, this, unit, higher_is_better)
    for build, why in (("base", base_why), ("this", this_why)):
        if why and why != "no figure":
            print(f"    {build}: {why}", flush=True)
            FAILED.append(f"{name} ({build})")


def row(name, base, this, unit, higher_is_better):
    def fmt(v):
        return "-" if v is None else f"{v:.3g}" if abs(v) < 10 else f"{v:.1f}"
    ratio = ""
    if base and this:
        r = this / base if higher_is_better else base / this
        ratio = f"{r:.2f}x"
    print(f"{name:<58} {fmt(base):>10} {fmt(this):>10} {unit:<8} {ratio:>7}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--build", default=os.path.join(here, "build"))
    parser.add_argument("--base", default="HEAD~1", help="the commit to compare with (default HEAD~1)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cpu", type=int, default=(os.cpu_count() or 1) - 1, help="the core to pin to")
    parser.add_argument("--only", default="", help="only the figures whose name holds this word")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    base_build, commit = build_base(here, build, args.base)

    print(f"{'figure (best of ' + str(args.runs) + ', pinned to core ' + str(args.cpu) + ')':<58} "
          f"{commit:>10} {'this':>10} {'unit':<8} {'speed-up':>7}")
    wanted = lambda name: args.only.lower() in name.lower()
    programs = sorted(f for f in os.listdir(os.path.join(build, "bench")) if f.startswith("bench_"))
    for program in programs:
        if args.only and not wanted(program) and "BM_" not in args.only:
            continue
        base, this, labels = {}, {}, {}
        for _ in range(args.runs):  # the two builds in turn, so that both see the machine alike
            google_benchmarks(base_build, program, args.cpu, base, {})
            google_benchmarks(build, program, args.cpu, this, labels)
        for name, (ms, x) in this.items():
            label = f"{program[6:]}: {name.replace('/real_time', '')}"
            if name in labels:
                label += f" ({labels[name]})"
            if not wanted(label):
                continue
            b = base.get(name)
            if x is not None:
                row(label, b[1] if b else None, x, "x real", True)
            else:
                row(label, b[0] if b else None, ms, "ms", False)

    label = "tvwriter --headless --frames 1: start-up, CPU"
    if wanted(label):
        runs = [[start_up(b, args.cpu) for b in (base_build, build)] for _ in range(args.runs)]
        row(label, min(r[0] for r in runs), min(r[1] for r in runs), "ms", False)

    with tempfile.TemporaryDirectory() as tmp:
        card = fresh_card(build, tmp)
        for label, script in (("tvwriter --headless: typing, a line every 90 frames", TYPING),
                              ("tvwriter --headless: 24 lines marked (coloured)", MARKED)):
            if wanted(label):
                if script == MARKED and not marked_picture_shows(build, card):
                    log("the marked-area script's picture shows no marked area: its row measures another screen")
                measured_row(label, best_in_turn(lambda b: headless(b, script, args.cpu, card), (base_build, build),
                                                 args.runs, True), "x real", True)
        label = "tvwriter --headless --png: memory it adds to the typing run"
        if wanted(label) and not os.path.exists(GNU_TIME):
            print(f"{label}: no GNU time ({GNU_TIME}) installed")
        elif wanted(label):
            measured_row(label, best_in_turn(lambda b: png_memory(b, TYPING, card), (base_build, build), args.runs, False),
                         "MiB", False)

    if wanted("window idle"):
        with Xvfb() as x:
            if x.display:
                measured_row("window front end idle (virtual display)",
                             best_in_turn(lambda b: window_idle(b, args.cpu, x.display), (base_build, build), 1, False),
                             "% core", False)
            else:
                print("window front end idle: no Xvfb installed")
    if wanted("terminal idle") and shutil.which("tmux"):
        sock = f"tvw-bench-{os.getpid()}"
        measured_row("terminal front end idle (tmux)",
                     best_in_turn(lambda b: terminal_idle(b, args.cpu, sock), (base_build, build), 1, False),
                     "% core", False)
    if FAILED:
        sys.exit(f"bench: {len(FAILED)} figure(s) not measured: " + ", ".join(FAILED))


if __name__ == "__main__":
    main()
