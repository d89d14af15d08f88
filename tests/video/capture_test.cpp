// The board's composite capture: the raw dump of the signal, the lock on a generator that
// is stopped and started again, and runs of stores taken whole as they are store by store.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "editor/boardpins.h"
#include "tests/video/video_machine.h"

namespace {

TEST(Capture, RawDumpHoldsOneLevelBytePerCycleOfTheFramesAsked) {
  video_test::VideoMachine video;
  sim::CompositeCapture &capture = video.board().video_out;
  std::vector<std::vector<std::uint8_t>> frames;
  capture.add_frame_handler([&](const sim::CompositeFrame &f) { frames.push_back(f.levels()); });
  const std::string path = std::string(TVW_BINARY_DIR) + "/video_raw_dump_test.bin";
  capture.start_raw_dump(path, 2);
  video.next_frame();
  video.next_frame();
  EXPECT_EQ(capture.raw_frames_left(), 0u);
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(bytes.size(), 2 * 262 * 3632u);
  ASSERT_GE(frames.size(), 2u);
  EXPECT_TRUE(std::equal(frames[0].begin(), frames[0].end(), bytes.begin()));
  EXPECT_TRUE(std::equal(frames[1].begin(), frames[1].end(), bytes.begin() + 262 * 3632));
  EXPECT_EQ(bytes[33], 0);  // line 0 begins with the broad sync pulse
  std::remove(path.c_str());
  EXPECT_THROW(capture.start_raw_dump("/nonexistent-dir/signal.bin", 1), sim::SimError);
}

// Three frames, then the generator stops for a while and starts again from line 0, at a
// different phase of the lines than before.
int restarting_entry() {
  initports();
  init_composite();
  while (drawcount < 3) cpu_wait();
  stop_composite();
  for (uint32_t i = 0, levels = 0; i < 12345; i++) levels ^= PORTB;  // 2 cycles a read, the timer off
  start_composite();
  for (;;) cpu_wait();
}

TEST(Capture, AGeneratorStartedAgainIsLockedAfreshFromItsLineZero) {
  sim::Machine machine({}, restarting_entry);
  sim::CompositeCapture &capture = machine.board().video_out;
  std::vector<sim::Cycle> starts;
  capture.add_frame_handler([&](const sim::CompositeFrame &f) { starts.push_back(f.start); });
  machine.run_frames(7);
  capture.catch_up(machine.now());
  // The stop comes right after line 252's sync edge, before OC1 ends the pulse, so the output
  // stays at sync level through the pause: a monitor takes that long pulse for a vertical
  // sync (one resync, the frame in progress dropped), and the restarted line 0 is another.
  EXPECT_EQ(capture.resyncs(), 2u);
  ASSERT_GE(starts.size(), 5u);
  EXPECT_EQ(starts[1] - starts[0], sim::kFrameCycles);  // from power-on
  const sim::Cycle restart_phase = starts.back() % sim::kLineCycles;
  EXPECT_NE(starts.front() % sim::kLineCycles, restart_phase);
  for (std::size_t i = 1; i < starts.size(); i++) {
    if (starts[i] % sim::kLineCycles == restart_phase && starts[i - 1] % sim::kLineCycles == restart_phase) {
      EXPECT_EQ(starts[i] - starts[i - 1], sim::kFrameCycles);
    }
  }
  // Every frame begins with line 0's broad sync pulse.
  EXPECT_EQ(capture.last_frame()->level_at(33), 0);
  EXPECT_EQ(capture.last_frame()->level_at(3000), 0);
}

// Random runs of converter stores, handed to the capture whole on one board, whole with
// what is known of them on another, and store by store on a third, give the same frames: repeats, one-store dips below the sync threshold
// (a saturated colour), longer ones, sync pulses that end in a later run, pauses, and broad
// pulses within a run and from a run's end to the next run (vertical syncs where none was
// expected: the lock moves).
TEST(Capture, ARunOfStoresIsCapturedAsItsStoresOneByOne) {
  constexpr std::uint32_t kAnselB = 0xBF886100, kTrisB = 0xBF886110, kPr2 = 0xBF800820, kT2con = 0xBF800800;
  sim::Board whole, known, one_by_one;
  sim::Board *boards[] = {&whole, &known, &one_by_one};
  std::vector<sim::CompositeFrame::Changes> frames[3];
  for (int i = 0; i < 3; i++) {
    sim::Board &b = *boards[i];
    b.bus.write(kAnselB, 0);
    b.bus.write(kTrisB, 0xFFE0);  // RB0..RB4 drive the converter
    b.bus.write(kPr2, sim::kLineCycles - 1);
    b.bus.write(kT2con, 0x8000);
    b.video_out.add_frame_handler([&frames, i](const sim::CompositeFrame &f) { frames[i].push_back(f.changes); });
    b.port_b.write_latch_low_byte(0, 100);  // a broad pulse: the capture locks on line 0
    b.port_b.write_latch_low_byte(6, 100 + sim::kLineCycles * 2 / 3);
  }
  std::mt19937 rng(11);
  const auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  sim::Cycle at = 5000;
  std::uint32_t level = 6;
  for (int r = 0; at < 2 * sim::kFrameCycles; r++) {
    std::vector<std::uint32_t> run;
    const sim::Cycle base = at;
    // Runs 500 and 700 (a long one and a short one) hold a broad pulse from their second store
    // to their third; run 900 is picture that ends in a pulse's start, the pulse ending with
    // the next run.
    const bool pulse_within = r == 500 || r == 700;
    const unsigned n = r == 500 ? 20 : r == 700 ? 5 : 1 + pick(40);
    for (unsigned k = 0; k < n; k++) {
      const unsigned kind = pick(20);
      level = kind == 0 ? level : kind < 3 ? pick(3) : 3 + pick(22);  // repeat, dip, picture
      if (pulse_within || r == 900) level = 3 + k % 20;
      if ((pulse_within && k == 1) || (r == 900 && k == n - 1)) level = 2;
      at += pulse_within && k == 2 ? sim::kLineCycles * 2 / 3 : pick(50) == 0 ? 1 + pick(1500) : 4;
      run.push_back(static_cast<std::uint32_t>(at - base) << 8 | level);
    }
    if (r == 900) at += sim::kLineCycles * 2 / 3;
    whole.port_b.write_latch_low_byte_run(base, run.data(), n);
    known.port_b.write_latch_low_byte_run(base, run.data(), n, sim::run_facts(run.data(), n));
    for (const std::uint32_t s : run) one_by_one.port_b.write_latch_low_byte(static_cast<std::uint8_t>(s), base + (s >> 8));
    at += 4;
  }
  for (sim::Board *b : boards) b->video_out.catch_up(at + sim::kFrameCycles);
  ASSERT_GE(frames[2].size(), 2u);
  EXPECT_GT(frames[2][0].size(), 10000u);
  EXPECT_EQ(frames[0], frames[2]);
  EXPECT_EQ(frames[1], frames[2]);
  for (sim::Board *b : boards) EXPECT_EQ(b->video_out.resyncs(), 3u);
}

}  // namespace
