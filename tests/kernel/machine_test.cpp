// The machine harness: firmware on its own thread, runs that stop on time, faults that reach
// the harness, and a clean stop wherever the firmware is.
#include <gtest/gtest.h>

#include "platform/cpu.h"
#include "platform/sfr.h"
#include "sim/board/machine.h"

namespace {

volatile int progress;  // written by the entries below, read by the tests

int writes_an_unmodelled_register() {
  progress = 1;
  TVW_SFR(0xBF800600u) = 1;  // Timer 1 is not on the board
  progress = 2;
  return 0;
}

int spins_on_the_timer() {
  PR2 = 3631;
  T2CON = TCON_ON;
  for (;;) {
    progress = static_cast<int>(TMR2);
  }
}

TEST(Machine, AnUnmodelledAccessStopsTheRunWithTheAddress) {
  sim::Machine machine({}, writes_an_unmodelled_register);
  try {
    machine.run_cycles(100);
    FAIL() << "the run went on";
  } catch (const sim::SimError &e) {
    EXPECT_NE(std::string(e.what()).find("0xBF800600"), std::string::npos) << e.what();
  }
  EXPECT_EQ(progress, 1);
}

TEST(Machine, RunsStopOnTimeAndTheDestructorStopsTheFirmware) {
  sim::Machine machine({}, spins_on_the_timer);
  machine.run_cycles(10000);
  EXPECT_GE(machine.now(), 10000u);
  EXPECT_LT(machine.now(), 10010u);
  machine.run_cycles(5000);
  EXPECT_GE(machine.now(), 15000u);
  EXPECT_FALSE(machine.halted());
}

}  // namespace
