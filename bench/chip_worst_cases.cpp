// The editor's worst cases on the chip image, in chip cycles and frames, as the chip report
// gives them: the chip image boots on the M4K core with a card holding one text, the key
// script loads it and sets the case up, and a report made just before the measured keys
// gives the longest foreground pass (from a key read to the next WAIT, with every interrupt
// taken meanwhile) and the time of the save. A pass of more than one frame (951,584 cycles)
// makes the editor skip frames; the keys typed meanwhile wait in the key queue (63 places),
// and the keyboard is held off once it is full, so no pass loses a key.
//   - the paste of a full clipboard (779 characters) over a marked area of 779;
//   - the redraw of a full view with the whole view marked (one more Shift+Right);
//   - a typed character that finds no free block, so that its pass compacts the whole text
//     (gabagecollect2): after the load 99 full blocks and one of 150, a character typed near
//     the start takes the last record, one typed two pages on the compaction;
//   - saving 20,000 characters (the load of the same text is shown beside it);
//   - typing: a paragraph with capitals, at the default pace, into a short text: the video
//     entries late by handler (none may be late but behind the PS/2 edge handler), the
//     worst delay behind it of any video entry and of the line sync (T2Handler), and the
//     cycles of a frame the handlers leave the foreground (worst and mean; idle too).
// Needs the chip image (`make chip`) and mtools (to put the text on the card).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "sim/board/machine.h"
#include "sim/devices/fat_formatter.h"
#include "sim/frontend/keys/key_feeder.h"
#include "sim/frontend/keys/key_script.h"
#include "sim/m4k/chip_report.h"
#include "sim/m4k/cost_model.h"
#include "sim/m4k/flash_image.h"

namespace {

using namespace sim;

constexpr unsigned kKeyInterval = 2;
constexpr unsigned kEditorUp = 150;  // frames from power-on to the editor, with room
constexpr unsigned kLoadFrames = 90;  // F1, Enter and the load

// A text of `chars` characters in lines of 29 letters and a line feed (CR LF on the card):
// every row of the view holds 30 cells.
std::string text_file(std::size_t chars) {
  std::string s;
  for (std::size_t n = 0, line = 0; n < chars; ++n, ++line) {
    if (line % 30 == 29) s += "\r\n";
    else s += static_cast<char>('a' + (n + line / 30) % 26);
  }
  return s;
}

std::string repeat(const std::string &key, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += key;
  return s;
}

struct Result {
  Cycle pass = 0, save = 0, load = 0;
  std::uint64_t late_otherwise = 0, late_behind6 = 0;
  std::int64_t worst_delay6 = 0, t2_worst_delay = 0;
  double foreground_mean = 0;
  Cycle foreground_worst = 0;
};

// Boots the chip image with the text on its card, loads it, plays `setup`, then `measured`.
std::optional<Result> run_case(std::size_t chars, const std::string &setup, const std::string &measured,
                               unsigned measured_frames, std::string &error) {
  const std::string image_path = TVW_BINARY_DIR "/chip/tvwriter.elf";
  if (!std::filesystem::exists(image_path)) {
    error = "no chip image: build it with `make chip`";
    return std::nullopt;
  }
  const std::string dir = std::filesystem::temp_directory_path() / ("tvw-chip-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string card = dir + "/card.img", text = dir + "/TEXT.TXT";
  format_card_image(card);
  std::ofstream(text, std::ios::binary) << text_file(chars);
  if (std::system(("mcopy -i " + card + "@@1M " + text + " ::TEXT.TXT").c_str()) != 0) {
    std::filesystem::remove_all(dir);
    error = "mcopy failed (mtools)";
    return std::nullopt;
  }
  const chip::FlashImage image = chip::load_image_file(image_path);
  BoardConfig config;
  config.card_image = card;
  Machine machine(config, image, chip::CostModel{});
  frontend::KeyFeeder keys(machine.board().keyboard,
                           {.interval = kKeyInterval * kFrameCycles, .hold = kFrameCycles});
  const auto play = [&](const std::string &script) {
    const auto steps = frontend::parse_key_script(script);
    for (const auto &step : steps) {
      if (const auto *w = std::get_if<frontend::Wait>(&step)) keys.wait(w->frames * kFrameCycles);
      else keys.stroke(std::get<frontend::Stroke>(step));
    }
    return frontend::script_frames(steps, kKeyInterval) + 2;
  };
  Result r;
  {
    chip::ChipReport before(*machine.chip_core());
    machine.run_frames(play("<wait " + std::to_string(kEditorUp) + "><F1><Enter><wait " +
                            std::to_string(kLoadFrames) + ">" + setup));
    if (!before.loads().empty()) r.load = before.loads().back().cycles;
  }
  chip::ChipReport report(*machine.chip_core());
  machine.run_frames(play(measured) + measured_frames);
  r.pass = report.longest_pass();
  if (!report.saves().empty()) r.save = report.saves().back().cycles;
  r.late_behind6 = report.video_entries_late_behind_priority6();
  r.late_otherwise = report.video_entries_late() - r.late_behind6;
  r.worst_delay6 = report.worst_delay_behind_priority6();
  for (const auto &[vector, h] : report.handlers())
    if (h.name == "T2Handler") r.t2_worst_delay = h.worst_delay;
  r.foreground_mean = report.mean_foreground_frame();
  r.foreground_worst = report.worst_foreground_frame().value_or(0);
  std::filesystem::remove_all(dir);
  return r;
}

double frames(Cycle c) { return static_cast<double>(c) / static_cast<double>(kFrameCycles); }

void measure(benchmark::State &state, std::size_t chars, const std::string &setup, const std::string &measured,
             unsigned measured_frames) {
  for (auto _ : state) {
    std::string error;
    const auto r = run_case(chars, setup, measured, measured_frames, error);
    if (!r) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.counters["pass_cycles"] = static_cast<double>(r->pass);
    state.counters["pass_frames"] = frames(r->pass);
    if (r->save) {
      state.counters["save_cycles"] = static_cast<double>(r->save);
      state.counters["save_frames"] = frames(r->save);
    }
    if (r->load) {
      state.counters["load_cycles"] = static_cast<double>(r->load);
      state.counters["load_frames"] = frames(r->load);
    }
    state.counters["late_otherwise"] = static_cast<double>(r->late_otherwise);
    state.counters["late_behind_ps2"] = static_cast<double>(r->late_behind6);
    state.counters["worst_delay_behind_ps2"] = static_cast<double>(r->worst_delay6);
    state.counters["t2_worst_delay"] = static_cast<double>(r->t2_worst_delay);
    state.counters["foreground_mean"] = r->foreground_mean;
    state.counters["foreground_worst"] = static_cast<double>(r->foreground_worst);
  }
}

// Eight pages down from the top, the next 26 rows and one cell less marked: 779 characters.
const std::string kMarkArea = repeat("<PageDown>", 8) + repeat("<Shift+Down>", 26) + "<Shift+Left>";

void BM_ChipPasteOverArea779(benchmark::State &state) {
  measure(state, 19000, kMarkArea + "<Ctrl+C>", "<Ctrl+V>", 10);
}
void BM_ChipRedrawMarkedView(benchmark::State &state) { measure(state, 19000, kMarkArea, "<Shift+Right>", 10); }
void BM_ChipSave20000(benchmark::State &state) { measure(state, 20000, "", "<F2><Enter>", 180); }

BENCHMARK(BM_ChipPasteOverArea779)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChipRedrawMarkedView)->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_ChipInsertAfterNoFreeBlock(benchmark::State &state) {
  measure(state, 19950, "<Down><Down><Down>x<PageDown><PageDown>", "y", 60);
}
BENCHMARK(BM_ChipInsertAfterNoFreeBlock)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChipSave20000)->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_ChipTyping(benchmark::State &state) {
  measure(state, 300, "", "The Quick Brown Fox Jumps Over The Lazy Dog. Typing At A Steady Pace.", 30);
}
void BM_ChipIdle(benchmark::State &state) { measure(state, 300, "", "", 120); }
BENCHMARK(BM_ChipTyping)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChipIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
