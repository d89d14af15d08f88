// Going backwards on the chip image, as the gdb server does it (sim/debug/run_history.h) on
// the machine's snapshots in memory, checkpoints as the server takes them (two frames apart,
// a ring of 256):
//   - reverse continue over the last million instructions: back to the one breakpoint hit a
//     million instructions before where the core stands (a key typed in the editor), both
//     passes (finding the hit, then going there);
//   - reverse stepi from points spread over the last million instructions (the end among
//     them): to the instruction before, at its worst a whole interval from a checkpoint.
// Goal: each under a second. The counters give the checkpoints' memory. Needs the image of
// `make chip`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "sim/board/machine.h"
#include "sim/debug/machine_target.h"
#include "sim/debug/run_history.h"
#include "sim/devices/fat_formatter.h"
#include "sim/m4k/m4k_core.h"

namespace {

const char *const kImage = TVW_BINARY_DIR "/chip/tvwriter.elf";
constexpr sim::Cycle kSlice = 57'272;  // as the gdb server slices a run
constexpr std::uint64_t kBack = 1'000'000;

// One machine for the process: booted, a key typed, and a million instructions run after
// the key reached the text; its history kept all the way.
struct Bench {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tvw-bench-reverse-" + std::to_string(getpid()));
  std::unique_ptr<sim::Machine> machine;
  std::unique_ptr<sim::debug::MachineTarget> target;
  std::unique_ptr<sim::debug::RunHistory> history;
  std::uint32_t insertchar = 0;
  std::uint64_t hit_instructions = 0;  // the count when the key's character went in
  sim::Cycle hit_at = 0, end = 0;

  Bench() {
    std::filesystem::create_directories(dir);
    sim::BoardConfig config;
    config.card_image = (dir / "card.img").string();
    sim::format_card_image(config.card_image);
    machine = std::make_unique<sim::Machine>(config, sim::chip::load_image_file(kImage), sim::chip::CostModel{});
    sim::chip::M4kCore &core = *machine->chip_core();
    insertchar = core.image().symbol("_Z10insertcharP5_TBUFjh").value();
    target = std::make_unique<sim::debug::MachineTarget>(*machine);
    history = std::make_unique<sim::debug::RunHistory>(*target, sim::debug::RunHistory::Params{}, [] {});
    history->advanced();
    run_cycles(200 * sim::kFrameCycles);
    machine->board().keyboard.type_char('x');
    history->changed_outside();
    core.set_breakpoint(insertchar);
    while (core.pc() != insertchar) slice();
    core.clear_breakpoint(insertchar);
    hit_instructions = core.stats().instructions;
    hit_at = machine->now();
    while (core.stats().instructions < hit_instructions + kBack) slice();
    end = machine->now();
  }
  ~Bench() { std::filesystem::remove_all(dir); }

  void slice() {
    machine->run_cycles(kSlice);
    history->advanced();
  }
  void run_cycles(sim::Cycle n) {
    for (const sim::Cycle stop = machine->now() + n; machine->now() < stop;) slice();
  }
  void counters(benchmark::State &state) const {
    state.counters["checkpoints"] = static_cast<double>(history->checkpoints());
    state.counters["checkpoint_KiB"] =
        static_cast<double>(history->checkpoint_bytes()) / static_cast<double>(history->checkpoints()) / 1024;
    state.counters["ring_MiB"] = static_cast<double>(history->checkpoint_bytes()) /
                                 static_cast<double>(history->checkpoints()) * static_cast<double>(sim::debug::RunHistory::Params{}.capacity) / (1024 * 1024);
  }
};

Bench &bench() {
  static Bench b;
  return b;
}

void ReverseContinueOverAMillionInstructions(benchmark::State &state) {
  Bench &b = bench();
  sim::chip::M4kCore &core = *b.machine->chip_core();
  const sim::debug::RunHistory::Stops stops{[&b](std::uint32_t pc) { return pc == b.insertchar; }, [] { return std::string(); }};
  std::uint64_t back = 0;
  for (auto _ : state) {
    core.set_breakpoint(b.insertchar);
    const auto hit = b.history->last_hit_before(stops);
    if (!hit) {
      state.SkipWithError("no hit found");
      break;
    }
    b.history->go_to(hit->at);
    state.PauseTiming();
    back = core.stats().instructions;
    core.clear_breakpoint(b.insertchar);
    b.history->go_to(b.end);
    back = core.stats().instructions - back;
    state.ResumeTiming();
  }
  state.counters["instructions_back"] = static_cast<double>(back);
  b.counters(state);
}
BENCHMARK(ReverseContinueOverAMillionInstructions)->Unit(benchmark::kMillisecond)->UseRealTime();

// From points spread evenly over the last million instructions (the end among them), one
// reverse stepi each; the worst of them as a counter.
void ReverseStepiOverTheLastMillionInstructions(benchmark::State &state) {
  Bench &b = bench();
  constexpr int kPoints = 16;
  double worst = 0;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.history->go_to(b.hit_at + (b.end - b.hit_at) * static_cast<sim::Cycle>(n % kPoints + 1) / kPoints);
    ++n;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!b.history->point_before()) {
      state.SkipWithError("no point before");
      break;
    }
    worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["worst_ms"] = worst;
  b.counters(state);
}
BENCHMARK(ReverseStepiOverTheLastMillionInstructions)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
