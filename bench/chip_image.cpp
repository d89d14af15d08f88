// The chip image on the simulator's M4K core, headless: simulated cycles per wall-clock
// second on one core, and the multiple of real time (57.27 M cycles a second).
//   - editor page: the editor showing a page of text loaded from the card, the cursor
//     blinking, the keyboard idle;
//   - typing: the same while a key is typed every other frame.
// Goal: at least 20 x real time (1145 M cycles a second) for both. Needs the image of
// `make chip`.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "sim/board/machine.h"
#include "sim/devices/fat_formatter.h"
#include "sim/m4k/m4k_core.h"

namespace {

const char *const kImage = TVW_BINARY_DIR "/chip/tvwriter.elf";

// One machine for the process, booted with a page of text loaded from its card.
struct Bench {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tvw-bench-chip-" + std::to_string(getpid()));
  std::unique_ptr<sim::Machine> machine;

  Bench() {
    std::filesystem::create_directories(dir);
    const std::string card = (dir / "card.img").string(), page = (dir / "PAGE.TXT").string();
    sim::format_card_image(card);
    std::ofstream text(page, std::ios::binary);
    for (int r = 0; r < 26; r++) text << "the quick brown fox jumps " << r << "\r\n";
    text.close();
    if (std::system(("mcopy -i '" + card + "@@1M' '" + page + "' ::PAGE.TXT").c_str()) != 0)
      throw std::runtime_error("mcopy failed: the benchmark needs mtools");
    sim::BoardConfig config;
    config.card_image = card;
    machine = std::make_unique<sim::Machine>(config, sim::chip::load_image_file(kImage), sim::chip::CostModel{});
    machine->run_frames(200);
    auto &kb = machine->board().keyboard;
    for (sim::Ps2Key k : {sim::Ps2Key::F1, sim::Ps2Key::Enter}) {
      kb.press(k);
      machine->run_frames(1);
      kb.release(k);
      machine->run_frames(30);
    }
    char row[10] = {};
    machine->chip_core()->read_memory(machine->chip_core()->image().symbol("TVRAM").value() + 30, row, 9);
    if (std::string(row, 9) != "the quick")  // row 1: the cursor is on row 0
      throw std::runtime_error("the page did not load: row 0 reads '" + std::string(row, 9) + "'");
  }
  ~Bench() { std::filesystem::remove_all(dir); }
};

Bench &bench() {
  static Bench b;
  return b;
}

// One iteration: ten frames. Apart so that callgrind can count it alone
// (--toggle-collect='*run_iteration*'): its host instructions over the guest instructions
// the Minstr/s counter gives are the cost of one guest instruction.
[[gnu::noinline]] void run_iteration(sim::Machine &m, bool typing) {
  for (unsigned f = 0; f < 10; f += 2) {
    if (typing) m.board().keyboard.type_char(static_cast<char>('a' + f));
    m.run_frames(2);
  }
}

void run(benchmark::State &state, bool typing) {
  sim::Machine &m = *bench().machine;
  const sim::Cycle start_cycle = m.now();
  const std::uint64_t start_instructions = m.chip_core()->stats().instructions;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) run_iteration(m, typing);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  const double cycles_per_second = static_cast<double>(m.now() - start_cycle) / wall.count();
  state.counters["Mcycles/s"] = cycles_per_second / 1e6;
  state.counters["x_real_time"] = cycles_per_second / sim::kSystemClockHz;
  // Guest instructions a second: with callgrind's count of host instructions, the cost of one.
  state.counters["Minstr/s"] =
      static_cast<double>(m.chip_core()->stats().instructions - start_instructions) / wall.count() / 1e6;
}

void BM_ChipEditorPage(benchmark::State &s) { run(s, false); }
void BM_ChipTyping(benchmark::State &s) { run(s, true); }
BENCHMARK(BM_ChipEditorPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChipTyping)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
