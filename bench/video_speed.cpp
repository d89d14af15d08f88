// The simulator's speed with the video running: simulated frames per wall-clock second, shown
// as a multiple of real time (60.19 frames per second), on one core.
//   - headless: the board runs the video driver and the capture assembles every frame;
//   - decoded: the same, and the monitor decodes every frame into its RGB picture.
// Each on two screens: an editor's page of white text with a status line, and the worst case
// of every cell a different character in a colour of its own; and that screen changing in
// every frame, so that the monitor can keep no line of the last picture. And the decoder
// alone on recorded frames of the changing screen (what it adds to a frame of the board).
// Goals: headless, 150 x real time on the editor's page, 100 x on the colour screen and 80 x
// on the changing one; decoding every frame of the changing colour screen, 40 x.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "editor/boardpins.h"
#include "platform/cpu.h"
#include "platform/sfr.h"
#include "platform/vectors.h"
#include "sim/board/machine.h"
#include "sim/monitor/composite_decoder.h"
#include "video/composite.h"
#include "video/tvram.h"

namespace {

[[gnu::used]] void (*const kVideoHandlers[])() = {&T2Handler, &OC1Handler, &OC2Handler, &OC3Handler};

volatile bool animate;  // set by the benchmark: the screen changes in every frame

// The video driver as start-up starts it; then, when asked, every character moves on by one
// code at the start of every frame, so that no line of the picture is the same twice.
int video_entry() {
  initports();
  init_composite();
  for (;;) {
    const uint16_t frame = drawcount;
    while (drawcount == frame) cpu_wait();
    if (animate)
      for (int i = 0; i < 810; i++) TVRAM[i] = static_cast<unsigned char>(0x21 + (TVRAM[i] - 0x20) % 94);
  }
}

constexpr double kFramesPerSecond = 1.0 / (static_cast<double>(sim::kFrameCycles) / sim::kSystemClockHz);

// One machine per process: shared by the benchmarks, which set the screen and the decoder.
struct Bench {
  Bench() : machine({}, video_entry) {
    machine.run_frames(1);
    machine.board().video_out.add_frame_handler([this](const sim::CompositeFrame &f) {
      if (decode) decoder.decode(f, picture);
      if (recorded.size() < record) recorded.push_back(f);
    });
  }
  sim::Machine machine;
  sim::CompositeDecoder decoder;
  sim::RgbImage picture;
  bool decode = false;
  std::size_t record = 0;  // frames to keep in `recorded`
  std::vector<sim::CompositeFrame> recorded;
};

Bench &bench() {
  static Bench b;
  return b;
}

// 26 rows of prose-like text of varying length in white, the status line in cyan.
void editor_screen() {
  std::memset(TVRAM, 0, 1620);
  const char *words = "the quick brown fox jumps over the lazy dog while tvwriter draws it ";
  for (int r = 0; r < 26; r++) {
    const int len = 12 + (r * 7) % 18;
    for (int c = 0; c < len; c++) {
      TVRAM[r * 30 + c] = static_cast<unsigned char>(words[(r * 11 + c) % 68]);
      TVRAM[810 + r * 30 + c] = 7;
    }
  }
  const char *status = "F1:LOAD F2:SAVE      F4:NEW  ";
  for (int c = 0; c < 29; c++) {
    TVRAM[780 + c] = static_cast<unsigned char>(status[c]);
    TVRAM[1590 + c] = 5;
  }
}

// Every cell a different printable character in one of the seven colours.
void colour_screen() {
  for (int i = 0; i < 810; i++) {
    TVRAM[i] = static_cast<unsigned char>(0x21 + i % 94);
    TVRAM[810 + i] = static_cast<unsigned char>(1 + i % 7);
  }
}

// The simulation runs on the machine's firmware thread while this one waits, so the rates
// are taken from the wall clock.
void run(benchmark::State &state, void (*screen)(), bool decode, bool changing = false) {
  constexpr unsigned kFramesPerIteration = 10;
  state.SetLabel(std::string("the board's video, 10 frames") + (decode ? ", each decoded" : "") +
                 (changing ? ", every frame changed" : ""));
  Bench &b = bench();
  screen();
  b.decode = decode;
  animate = changing;
  b.machine.run_frames(1);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) b.machine.run_frames(kFramesPerIteration);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  const double frames_per_second = static_cast<double>(state.iterations() * kFramesPerIteration) / wall.count();
  state.counters["frames/s"] = frames_per_second;
  state.counters["x_real_time"] = frames_per_second / kFramesPerSecond;
}

void BM_HeadlessEditorScreen(benchmark::State &s) { run(s, editor_screen, false); }
void BM_HeadlessColourScreen(benchmark::State &s) { run(s, colour_screen, false); }
void BM_HeadlessChangingColourScreen(benchmark::State &s) { run(s, colour_screen, false, true); }
void BM_DecodedEditorScreen(benchmark::State &s) { run(s, editor_screen, true); }
void BM_DecodedColourScreen(benchmark::State &s) { run(s, colour_screen, true); }
void BM_DecodedChangingColourScreen(benchmark::State &s) { run(s, colour_screen, true, true); }
// The decoder alone, on the frames of the changing colour screen (recorded once, a whole
// cycle of its characters), decoded in turn: the time of one frame, and its multiple of
// real time.
void BM_DecodeChangingColourFrames(benchmark::State &state) {
  constexpr std::size_t kFrames = 94;
  state.SetLabel("the decoder alone, one recorded frame");
  Bench &b = bench();
  if (b.recorded.empty()) {
    colour_screen();
    b.decode = false;
    animate = true;
    b.machine.run_frames(1);
    b.record = kFrames;
    b.machine.run_frames(kFrames);
  }
  // One decoder for all runs, having seen every frame once, as a window's that has run a while.
  static sim::CompositeDecoder decoder;
  static std::size_t i = 0;
  sim::RgbImage picture;
  for (; i < b.recorded.size(); i++) decoder.decode(b.recorded[i], picture);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) decoder.decode(b.recorded[i++ % b.recorded.size()], picture);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  state.counters["x_real_time"] = static_cast<double>(state.iterations()) / wall.count() / kFramesPerSecond;
}

BENCHMARK(BM_HeadlessEditorScreen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HeadlessColourScreen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HeadlessChangingColourScreen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodedEditorScreen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodedColourScreen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodedChangingColourScreen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeChangingColourFrames)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
