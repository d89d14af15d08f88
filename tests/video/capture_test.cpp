// The board's composite capture: the raw dump of the signal, and the lock on a generator that
// is stopped and started again.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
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

}  // namespace
