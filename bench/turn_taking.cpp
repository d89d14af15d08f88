// The cost of the turn-taking between the harness and the firmware: the booted machine at its
// editor, run for a stretch of frames in one turn, one turn a frame (as the front ends run it)
// and one turn a video line (as run_until polls), with the firmware on a thread of its own and
// on a fiber. Printed as multiples of real time (60.19 frames a second). A process powers on
// one machine, so each case runs in a child process; each is the best of several runs. Pin it
// to one core to compare like with like: taskset -c 2 build/bench/bench_turn_taking
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/board/machine.h"

namespace {

constexpr unsigned kFrames = 600;  // about ten seconds of the machine
constexpr int kRuns = 5;
constexpr double kFramesPerSecond = sim::kSystemClockHz / static_cast<double>(sim::kFrameCycles);

enum class Pace { OneTurn, TurnAFrame, TurnALine };
constexpr const char *kPaceNames[] = {"one turn", "a turn a frame", "a turn a line"};

// One case in this process: the real-time factor of kFrames frames after the editor is up.
double run_case(sim::Turns::Kind kind, Pace pace) {
  sim::Machine machine({}, kind);
  machine.run_frames(150);
  const auto start = std::chrono::steady_clock::now();
  switch (pace) {
    case Pace::OneTurn: machine.run_frames(kFrames); break;
    case Pace::TurnAFrame:
      for (unsigned f = 0; f < kFrames; ++f) machine.run_frames(1);
      break;
    case Pace::TurnALine:
      for (unsigned l = 0; l < kFrames * 262; ++l) machine.run_cycles(sim::kLineCycles);
      break;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return kFrames / seconds / kFramesPerSecond;
}

// Runs one case in a child process and reads back its figure.
double child_case(const char *self, sim::Turns::Kind kind, Pace pace) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string kind_arg = std::to_string(static_cast<int>(kind)), pace_arg = std::to_string(static_cast<int>(pace));
    dup2(fds[1], 1);
    execl(self, self, kind_arg.c_str(), pace_arg.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buf[64] = {};
  const ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_turn_taking: a case failed\n");
    std::exit(1);
  }
  return std::atof(buf);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3) {
    std::printf("%.2f\n", run_case(static_cast<sim::Turns::Kind>(std::atoi(argv[1])), static_cast<Pace>(std::atoi(argv[2]))));
    return 0;
  }
  std::printf("turn-taking: x real time, best of %d runs of %u frames (the default is %s)\n", kRuns, kFrames,
              sim::turns_name(sim::Turns::Kind::Default));
  std::printf("%-16s %10s %10s\n", "", "threads", "fibers");
  for (const Pace pace : {Pace::OneTurn, Pace::TurnAFrame, Pace::TurnALine}) {
    double best[2] = {0, 0};
    for (int run = 0; run < kRuns; ++run)
      for (int k = 0; k < 2; ++k) {
        const auto kind = k == 0 ? sim::Turns::Kind::Threads : sim::Turns::Kind::Fibers;
        const double x = child_case("/proc/self/exe", kind, pace);
        if (x > best[k]) best[k] = x;
      }
    std::printf("%-16s %9.1fx %9.1fx\n", kPaceNames[static_cast<int>(pace)], best[0], best[1]);
  }
  return 0;
}
