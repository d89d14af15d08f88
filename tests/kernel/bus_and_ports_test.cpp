// The peripheral bus, the SET/CLR/INV forms and the port pins of the simulated board.
#include <gtest/gtest.h>

#include "sim/board/board.h"

namespace {

constexpr std::uint32_t kTrisB = 0xBF886110, kLatB = 0xBF886130, kPortB = 0xBF886120, kOdcB = 0xBF886140;
constexpr std::uint32_t kCnpuB = 0xBF886150, kCnconB = 0xBF886170, kCnenB = 0xBF886180, kCnstatB = 0xBF886190;

TEST(Bus, UnmodelledAddressesStopTheRunAndNameTheAddress) {
  sim::Board board;
  const struct {
    std::uint32_t addr;
    bool write;
    const char *says;
  } cases[] = {
      {0xBF800600, true, "0xBF800600"},   // Timer 1: not on this board
      {0xBF800600, false, "0xBF800600"},
      {0xBF8860A0, false, "0xBF8860A0"},  // just past port A's registers
      {0xBF886114, false, "write-only"},  // TRISBCLR read
      {0xBF881014, true, "SET/CLR/INV"},  // INTSTAT has no CLR form
      {0xBF886112, true, "misaligned"},
  };
  for (const auto &c : cases) {
    try {
      if (c.write) board.cpu.sfr_write(c.addr, 1);
      else board.cpu.sfr_read(c.addr);
      ADD_FAILURE() << "no fault for " << sim::hex32(c.addr);
    } catch (const sim::SimError &e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(Bus, SetClearInvertModifyOnlyTheirBits) {
  sim::Board board;
  board.cpu.sfr_write(kLatB, 0x00B0);  // RB6 does not exist on this package
  board.cpu.sfr_write(kLatB + 8, 0x0003);  // SET
  board.cpu.sfr_write(kLatB + 4, 0x0030);  // CLR
  board.cpu.sfr_write(kLatB + 12, 0x0101); // INV
  EXPECT_EQ(board.cpu.sfr_read(kLatB), 0x0182u);
  // PORT's companions modify the latch, not the pin levels a PORT read returns.
  board.cpu.sfr_write(kPortB + 8, 0x0004);
  EXPECT_EQ(board.cpu.sfr_read(kLatB), 0x0186u);
}

TEST(Port, OpenDrainLinesAreAWiredAndWithThePullUp) {
  sim::Board board;
  auto &b = board.port_b;
  const int device = b.add_driver("test device");
  board.cpu.sfr_write(0xBF886100, 0);          // ANSELB: digital
  board.cpu.sfr_write(kCnpuB, 1u << 9);        // pull-up on RB9
  board.cpu.sfr_write(kOdcB, 1u << 9);
  EXPECT_TRUE(b.level(9));                     // input, pulled up
  board.cpu.sfr_write(kTrisB + 4, 1u << 9);    // output, LAT = 0: pulled low
  EXPECT_FALSE(b.level(9));
  board.cpu.sfr_write(kLatB + 8, 1u << 9);     // open drain released
  EXPECT_TRUE(b.level(9));
  b.drive(device, 9, sim::Port::Drive::Low);   // the device pulls it low
  EXPECT_FALSE(b.level(9));
  EXPECT_EQ(board.cpu.sfr_read(kPortB) & (1u << 9), 0u);
  b.drive(device, 9, sim::Port::Drive::Released);
  EXPECT_TRUE(b.level(9));
  // A push-pull output fighting a device is a fault of the board.
  board.cpu.sfr_write(kOdcB, 0);
  EXPECT_THROW(b.drive(device, 9, sim::Port::Drive::Low), sim::SimError);
}

TEST(Port, ChangeNotificationIsAMismatchAgainstTheLastPortRead) {
  sim::Board board;
  auto &b = board.port_b;
  const int device = b.add_driver("test device");
  board.cpu.sfr_write(0xBF886100, 0);
  board.cpu.sfr_write(kCnpuB, 1u << 9);
  board.cpu.sfr_write(kCnenB, 1u << 9);
  board.cpu.sfr_write(kCnconB, 0x8000);
  board.cpu.sfr_read(kPortB);                  // latch the present levels
  b.drive(device, 9, sim::Port::Drive::Low);
  EXPECT_TRUE(board.intc.flag(sim::irq::kChangeB));
  EXPECT_EQ(board.cpu.sfr_read(kCnstatB), 1u << 9);
  board.cpu.sfr_read(kPortB);                  // re-arms and clears the status
  EXPECT_EQ(board.cpu.sfr_read(kCnstatB), 0u);
  board.intc.write(0x40, 0);                   // IFS1 cleared
  b.drive(device, 8, sim::Port::Drive::Low);   // not enabled: no request
  EXPECT_FALSE(board.intc.flag(sim::irq::kChangeB));
  b.drive(device, 9, sim::Port::Drive::Released);
  EXPECT_TRUE(board.intc.flag(sim::irq::kChangeB));
}

TEST(SystemRegisters, OscconNeedsTheUnlockSequence) {
  sim::Board board;
  constexpr std::uint32_t kOscconClr = 0xBF80F004, kSyskey = 0xBF80F230;
  EXPECT_THROW(board.cpu.sfr_write(kOscconClr, 0x10), sim::SimError);
  board.cpu.sfr_write(kSyskey, 0);
  board.cpu.sfr_write(kSyskey, 0xAA996655);
  board.cpu.sfr_write(kSyskey, 0x556699AA);
  board.cpu.sfr_write(kOscconClr, 0x10);
  EXPECT_FALSE(board.system.sleep_on_wait());
  board.cpu.sfr_write(kSyskey, 0x33333333);     // relocked
  EXPECT_THROW(board.cpu.sfr_write(kOscconClr, 0x10), sim::SimError);
}

}  // namespace
