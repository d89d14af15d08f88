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

}  // namespace
