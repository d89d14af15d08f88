// The byte store of the video generator to the low byte of LATB, on a bare board: the pins
// it reaches, the cycles the converter and the listeners are told, and the stores the fast
// path must refuse.
#include <gtest/gtest.h>

#include <vector>

#include "sim/board/board.h"

namespace {

constexpr std::uint32_t kTrisB = 0xBF886110, kCnconB = 0xBF886170, kCnenB = 0xBF886180;

struct Seen : sim::Port::DacSink {
  std::vector<std::pair<sim::Cycle, std::uint8_t>> dac;
  void on_dac(sim::Cycle now, std::uint8_t levels) override { dac.push_back({now, levels}); }
};

class ConverterPort : public ::testing::Test {
 protected:
  ConverterPort() {
    b.bus.write(kTrisB, 0x4F80);  // RB7 an input, RB0..RB6 outputs
    b.port_b.listen(0xFFFFu, [this](sim::Cycle at, std::uint32_t levels, std::uint32_t) { heard.push_back({at, levels}); });
  }
  sim::Port port{'B', 0xEFBF, 0, b.cpu, b.intc, 46};  // a second port B, for a converter of its own
  sim::Board b;
  std::vector<std::pair<sim::Cycle, std::uint32_t>> heard;
};

TEST_F(ConverterPort, OutputsFollowTheLatchAndEveryoneIsToldTheCycleOfTheStore) {
  Seen seen;
  port.write(0x10, 0x4F80);
  port.attach_dac(seen);
  const sim::Cycle now = b.cpu.now();
  port.write_latch_low_byte(19);
  port.write_latch_low_byte(19, now + 4);  // the same byte: nothing changes
  port.write_latch_low_byte(6, now + 8);
  port.write_latch_low_byte(0x80 | 6, now + 12);  // RB7 is an input: its latch bit shows nowhere
  ASSERT_EQ(seen.dac.size(), 2u);
  EXPECT_EQ(seen.dac[0], (std::pair<sim::Cycle, std::uint8_t>{now, 19}));
  EXPECT_EQ(seen.dac[1], (std::pair<sim::Cycle, std::uint8_t>{now + 8, 6}));
  EXPECT_EQ(port.levels() & 0xFF, 6u);

  b.port_b.write_latch_low_byte(3, now + 20);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].first, now + 20);
  EXPECT_EQ(heard[0].second & 0xFF, 3u);
  EXPECT_THROW(port.attach_dac(seen), sim::SimError);  // one converter per port
}

TEST_F(ConverterPort, PinsWithAnotherDriverTakeTheFullResolution) {
  const int device = b.port_b.add_driver("test device");
  b.port_b.write_latch_low_byte(4);
  b.port_b.drive(device, 2, sim::Port::Drive::High);              // RB2 high from both sides
  EXPECT_THROW(b.port_b.write_latch_low_byte(0), sim::SimError);  // now driven both ways
}

TEST_F(ConverterPort, AStoreAheadOfTheClockOnANotifyingPinFailsLoudly) {
  b.bus.write(kCnconB, 0x8000);
  b.bus.write(kCnenB, 0x0001);
  EXPECT_THROW(b.port_b.write_latch_low_byte(1, b.cpu.now() + 4), sim::SimError);
  b.port_b.write_latch_low_byte(1);  // at the clock it is an ordinary store
  EXPECT_TRUE(b.intc.flag(sim::irq::kChangeB));
}

// A run of stores is told to the converter as the same changes at the same cycles as the
// stores one by one, whether the port hands it over whole (nobody else watches the pins) or
// store by store (a listener follows RB0..RB7); repeated bytes and an input pin's latch bit
// change nothing, and the pins end at the run's last byte.
TEST_F(ConverterPort, ARunOfStoresIsToldAsItsChangesAtTheirCycles) {
  const sim::Cycle now = b.cpu.now();
  const std::uint32_t run[] = {0 << 8 | 6, 4 << 8 | 6, 8 << 8 | 9, 12 << 8 | (0x80 | 9), 16 << 8 | 3, 20 << 8 | 19};
  const std::vector<std::pair<sim::Cycle, std::uint8_t>> want = {{now + 8, 9}, {now + 16, 3}, {now + 20, 19}};
  for (const bool listened : {false, true}) {
    SCOPED_TRACE(listened ? "store by store" : "handed over whole");
    sim::Board board;
    board.bus.write(kTrisB, 0x4F80);
    Seen seen;
    sim::Port p{'B', 0xEFBF, 0, board.cpu, board.intc, 46};
    p.write(0x10, 0x4F80);
    p.attach_dac(seen);
    p.write_latch_low_byte(6);
    seen.dac.clear();
    std::vector<sim::Cycle> heard_at;
    if (listened) p.listen(0xFFu, [&](sim::Cycle at, std::uint32_t, std::uint32_t) { heard_at.push_back(at); });
    p.write_latch_low_byte_run(now, run, 6);
    EXPECT_EQ(seen.dac, want);
    EXPECT_EQ(p.levels() & 0xFF, 19u);
    if (listened) {
      EXPECT_EQ(heard_at, (std::vector<sim::Cycle>{now + 8, now + 16, now + 20}));
    }
  }
}

}  // namespace
