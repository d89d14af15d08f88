// Snapshots of the booted editor on the default 64 MiB first-run card: the size of a
// snapshot and the wall time to save and load one, in memory (as a debugger keeps them) and
// as a file (the card image's SHA-256 made on saving and checked on loading, shown apart).
// Goal: saved and loaded in well under a frame's wall time at the native build's speed (a
// frame is 16.6 ms of the machine; at 500 times real time, 33 us).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "sim/board/machine.h"
#include "sim/devices/fat_formatter.h"
#include "sim/frontend/sha256.h"
#include "sim/frontend/snapshot_file.h"
#include "sim/kernel/state_archive.h"
#include "sim/m4k/cost_model.h"
#include "sim/m4k/flash_image.h"

namespace {

constexpr unsigned kBootFrames = 200;  // the editor is up

// A first-run card of its own for the process.
const std::string &card_path() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / ("tvw-bench-snapshot-" + std::to_string(getpid()) + ".img")).string();
    sim::format_card_image(p);
    return p;
  }();
  return path;
}

sim::BoardConfig config() {
  sim::BoardConfig c;
  c.card_image = card_path();
  return c;
}

const sim::chip::FlashImage &chip_image() {
  static const sim::chip::FlashImage image = sim::chip::load_image_file(TVW_BINARY_DIR "/chip/tvwriter.elf");
  return image;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ChipSnapshotInMemory(benchmark::State &state) {
  sim::Machine machine(config(), chip_image(), sim::chip::CostModel{});
  machine.run_frames(kBootFrames);
  sim::MachineState snapshot;
  double save = 0, load = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    snapshot = machine.save_state();
    save += seconds_since(t);
    t = std::chrono::steady_clock::now();
    machine.load_state(snapshot);
    load += seconds_since(t);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(snapshot.bytes.size());
  state.counters["save_us"] = save / n * 1e6;
  state.counters["load_us"] = load / n * 1e6;
}
BENCHMARK(BM_ChipSnapshotInMemory)->Unit(benchmark::kMicrosecond);

void BM_ChipSnapshotFile(benchmark::State &state) {
  sim::Machine machine(config(), chip_image(), sim::chip::CostModel{});
  machine.run_frames(kBootFrames);
  const std::string path = card_path() + ".snap";
  double save = 0, load = 0, hash = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    sim::frontend::save_snapshot_file(path, machine, card_path(), {});
    save += seconds_since(t);
    t = std::chrono::steady_clock::now();
    sim::frontend::load_snapshot_file(path, machine, card_path());
    load += seconds_since(t);
    t = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sim::frontend::sha256_of_file(card_path()));
    hash += seconds_since(t);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  state.counters["save_ms"] = save / n * 1e3;
  state.counters["load_ms"] = load / n * 1e3;
  state.counters["card_sha256_ms"] = hash / n * 1e3;
  std::filesystem::remove(path);
}
BENCHMARK(BM_ChipSnapshotFile)->Unit(benchmark::kMillisecond);

// The native firmware's machine is saved where its editor waits for a frame; a native machine
// loads only before its first run, in a process of its own, so only the save is timed here.
void BM_NativeSnapshotSave(benchmark::State &state) {
  static sim::Machine machine(config());
  machine.run_frames(kBootFrames);
  sim::MachineState snapshot;
  for (auto _ : state) snapshot = machine.save_state();
  state.counters["bytes"] = static_cast<double>(snapshot.bytes.size());
}
BENCHMARK(BM_NativeSnapshotSave)->Unit(benchmark::kMicrosecond);

}  // namespace
