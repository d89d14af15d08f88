// The composite signal of the booted board, captured at the converter and checked cycle by
// cycle against the line timing table: sync, breezeway, burst, blanking and the 720 picture
// samples of every line of a frame.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/composite_lines.h"
#include "tests/video/video_machine.h"
#include "video/palette.h"

namespace {

using sim::Cycle;
using sim::kFrameCycles;
using sim::kLineCycles;

constexpr Cycle kSync = 269, kBurst = 304, kBurstEnd = 448, kPicture = 608, kPictureEnd = 3488;
constexpr Cycle kBroadSyncEnd = 3363;
constexpr int kLines = 262;

// The offset of line 0's sync edge in the frame: the first cycle at level 0.
Cycle sync_edge(const std::vector<std::uint8_t> &levels) {
  Cycle t = 0;
  while (t < kLineCycles && levels[t] != 0) t++;
  return t;
}

// The frame the table describes for the TVRAM of now, line 0's sync edge at `edge`.
std::vector<std::uint8_t> table_frame(Cycle edge) {
  std::vector<std::uint8_t> f(kFrameCycles, 6);
  for (int n = 0; n < kLines; n++) {
    const Cycle line = n * kLineCycles + edge;
    auto at = [&](Cycle t) -> std::uint8_t & { return f[(line + t) % kFrameCycles]; };
    if (n < 10) {
      for (Cycle t = 0; t < kBroadSyncEnd; t++) at(t) = 0;
      continue;
    }
    for (Cycle t = 0; t < kSync; t++) at(t) = 0;
    static const std::uint8_t burst[4] = {6, 3, 6, 9};
    for (Cycle t = kBurst; t < kBurstEnd; t++) at(t) = burst[(t - kBurst) / 4 % 4];
    if (n >= 36 && n < 252) {
      const unsigned char *row = TVRAM + 30 * ((n - 36) / 8);
      const auto g = static_cast<unsigned char>((n - 36) % 8);
      for (Cycle t = kPicture; t < kPictureEnd; t++)
        at(t) = composite_text_sample(row, g, static_cast<unsigned>((t - kPicture) / 4));
    }
  }
  return f;
}

// Empty when equal, else the first difference and how many cycles differ.
std::string compare(const std::vector<std::uint8_t> &got, const std::vector<std::uint8_t> &want, Cycle edge) {
  Cycle first = kFrameCycles, count = 0;
  for (Cycle t = 0; t < kFrameCycles; t++)
    if (got[t] != want[t]) {
      if (first == kFrameCycles) first = t;
      count++;
    }
  if (!count) return "";
  const Cycle from_edge = (first + kFrameCycles - edge) % kFrameCycles;
  return std::to_string(count) + " cycles differ, first in line " + std::to_string(from_edge / kLineCycles) +
         " at " + std::to_string(from_edge % kLineCycles) + " after its sync edge: level " +
         std::to_string(got[first]) + " instead of " + std::to_string(want[first]);
}

void fill_screen(unsigned char ch, unsigned char colour) {
  std::memset(TVRAM, ch, 810);
  std::memset(TVRAM + 810, colour, 810);
}

class Signal : public ::testing::Test {
 protected:
  video_test::VideoMachine video;
};

TEST_F(Signal, FramesAreExactly262LinesOf3632CyclesWithTheSyncEdgeAtOneTimerCount) {
  std::vector<Cycle> starts;
  video.board().video_out.add_frame_handler([&](const sim::CompositeFrame &f) { starts.push_back(f.start); });
  const sim::CompositeFrame &frame = video.next_frame();
  video.next_frame();
  ASSERT_GE(starts.size(), 2u);
  EXPECT_EQ(starts[1] - starts[0], kFrameCycles);
  EXPECT_EQ(video.board().video_out.resyncs(), 0u);
  // 262 sync edges, one per Timer 2 period, each at the same count.
  std::vector<Cycle> edges;
  for (const std::uint32_t c : frame.changes)
    if ((c & 0xFF) == 0) edges.push_back(c >> 8);
  ASSERT_EQ(edges.size(), 262u);
  for (int n = 0; n < kLines; n++) EXPECT_EQ(edges[n], n * kLineCycles + edges[0]) << "line " << n;
}

// The whole frame, cycle for cycle, for screens that exercise every part of the table.
TEST_F(Signal, EveryLineFollowsTheTimingTable) {
  struct Screen {
    const char *what;
    void (*fill)();
  };
  const Screen screens[] = {
      {"all zero TVRAM", [] { fill_screen(0, 0); }},
      {"full blocks in colour 4", [] { fill_screen(0x87, 4); }},
      {"colour 4 redefined, nothing else changed", [] { set_palette(4, 200, 30, 90); }},
      {"every code in mixed colours",
       [] {
         std::mt19937 rng(5);
         for (int i = 0; i < 1620; i++) TVRAM[i] = static_cast<unsigned char>(rng());
         for (int i = 0; i < 30; i++) TVRAM[i] = static_cast<unsigned char>(0x20 + i);  // text in row 0
       }},
      {"one of those colours redefined, nothing else changed", [] { set_palette(7, 10, 240, 120); }},
  };
  for (const Screen &s : screens) {
    s.fill();
    const std::vector<std::uint8_t> got = video.next_frame().levels();
    const Cycle edge = sync_edge(got);
    EXPECT_EQ(compare(got, table_frame(edge), edge), "") << s.what;
  }
}

// Independent of the renderer: the picture of full blocks in colour 4 changes level at every
// sample, exactly 720 times, 4 cycles apart from 608 to 3488 after the sync edge, through
// ClTable[4]'s bytes; an empty screen stays at black level 6 through the whole picture.
TEST_F(Signal, PictureIs720SamplesFourCyclesApartFromTheColourWord) {
  fill_screen(0x87, 4);
  const std::vector<std::uint8_t> full = video.next_frame().levels();
  fill_screen(0, 0);
  const std::vector<std::uint8_t> blank = video.next_frame().levels();
  const Cycle edge = sync_edge(full);
  ASSERT_EQ(sync_edge(blank), edge);
  const std::uint32_t green = ClTable[4];
  for (int n = 36; n < 252; n++) {
    const Cycle line = n * kLineCycles + edge;
    std::vector<Cycle> changes;
    for (Cycle t = kBurstEnd + 1; t < kLineCycles; t++) {
      if (full[line + t] != full[line + t - 1]) changes.push_back(t);
      ASSERT_EQ(blank[line + t], 6) << "line " << n << " at " << t;
    }
    ASSERT_EQ(changes.size(), 721u) << "line " << n;
    for (Cycle k = 0; k < 720; k++) {
      ASSERT_EQ(changes[k], kPicture + 4 * k) << "line " << n << " sample " << k;
      ASSERT_EQ(full[line + changes[k]], green >> (8 * (k % 4)) & 0xFF) << "line " << n << " sample " << k;
    }
    ASSERT_EQ(changes[720], kPictureEnd);
    ASSERT_EQ(full[line + kPictureEnd], 6);
  }
}

TEST_F(Signal, InitialisationSetsUpTheProcessorForTheVideo) {
  sim::Board &b = video.board();
  for (const int vector : {6, 8, 10, 14}) EXPECT_EQ(b.intc.priority_of_vector(vector), 5) << vector;
  EXPECT_TRUE(b.intc.multi_vector());
  EXPECT_TRUE(b.cpu.interrupts_enabled());
  EXPECT_FALSE(b.system.sleep_on_wait());  // WAIT idles, the timer goes on
  EXPECT_FALSE(b.bus_matrix.ram_wait_state());
  EXPECT_EQ(b.timer2.period(), 3631u);
  EXPECT_TRUE(b.timer2.running());
}

TEST_F(Signal, DrawingIsSetWhileTheTextLinesAreScanned) {
  sim::Machine &m = video.machine;
  ASSERT_TRUE(m.run_until([] { return LineCount == 100; }, kFrameCycles));
  EXPECT_EQ(drawing, -1);
  ASSERT_TRUE(m.run_until([] { return LineCount == 255; }, kFrameCycles));
  EXPECT_EQ(drawing, 0);
  ASSERT_TRUE(m.run_until([] { return LineCount == 20; }, kFrameCycles));
  EXPECT_EQ(drawing, 0);
}

TEST_F(Signal, DrawcountCountsSixtyFramesIn0997Seconds) {
  sim::Machine &m = video.machine;
  const uint16_t before = drawcount;
  ASSERT_TRUE(m.run_until([&] { return drawcount != before; }, kFrameCycles + kLineCycles));
  drawcount = 0;  // as the foreground does before it waits
  const Cycle from = m.now();
  ASSERT_TRUE(m.run_until([] { return drawcount == 60; }, 61 * kFrameCycles));
  const Cycle took = m.now() - from;
  EXPECT_NEAR(static_cast<double>(took), 60.0 * kFrameCycles, kLineCycles);
  EXPECT_NEAR(sim::seconds_from_cycles(took), 0.997, 0.0005);
}

// A priority 6 handler entered inside a text line shifts the rest of that line by its
// length; every other line, the next one included, keeps the table to the cycle. (The text
// line ends about a hundred cycles before the next sync, which is the room a nested handler
// has before it delays the next line's Timer 2 interrupt as well.)
namespace nested {
sim::Board *board;
Cycle entered, left;
void handler() {
  entered = board->cpu.now();
  board->cpu.advance(40);
  T5CON = 0;
  IFS0CLR = IRQ_T5_BIT;
  left = board->cpu.now();
}
}  // namespace nested

TEST_F(Signal, APriority6InterruptInATextLineShiftsOnlyTheRestOfThatLine) {
  std::mt19937 rng(7);
  for (int i = 0; i < 1620; i++) TVRAM[i] = static_cast<unsigned char>(rng());
  sim::Board &b = video.board();
  nested::board = &b;
  b.cpu.attach_handler(20, nested::handler, 6);
  b.bus.write(0xBF8810E0, 6u << 2);    // IPC5: Timer 5 at priority 6
  b.bus.write(0xBF881068, IRQ_T5_BIT);  // IEC0SET

  // Due in the middle of sample 300 of line 100 of the next frame.
  const sim::CompositeFrame &now_frame = video.next_frame();
  const Cycle edge = sync_edge(now_frame.levels());
  const Cycle next_start = now_frame.start + 2 * kFrameCycles;  // the frame after the running one
  const Cycle sample = next_start + 100 * kLineCycles + edge + kPicture + 4 * 300;
  const Cycle due = sample + 2;
  video.machine.run_cycles(due - 30000 - video.machine.now());
  const Cycle start = video.machine.now();
  b.bus.write(0xBF800E20, static_cast<std::uint32_t>(due - start - 1));  // PR5
  b.bus.write(0xBF800E10, 0);                                           // TMR5
  b.bus.write(0xBF800E00, TCON_ON);                                     // T5CON

  const sim::CompositeFrame &frame = video.this_frame();
  ASSERT_EQ(frame.start, next_start);
  ASSERT_GT(nested::entered, due);
  const Cycle shift = nested::left + sim::Cpu::Timing{}.irq_exit - due;
  EXPECT_GT(shift, 40u + VIDEO_EQUALISE_WINDOW);

  std::vector<std::uint8_t> want = table_frame(edge);
  const Cycle resume = sample + 4 - next_start;  // the next sample was due here
  const Cycle line_end = 101 * kLineCycles + edge;
  for (Cycle t = line_end - 1; t >= resume + shift; t--) want[t] = want[t - shift];
  for (Cycle t = resume; t < resume + shift; t++) want[t] = want[resume - 1];
  const std::vector<std::uint8_t> got = frame.levels();
  EXPECT_EQ(compare(got, want, edge), "");
}

}  // namespace
