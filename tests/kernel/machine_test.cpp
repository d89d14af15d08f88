// The machine harness: firmware on its own thread, runs that stop on time, faults that reach
// the harness, and a clean stop wherever the firmware is.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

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

// The threads of this process, from the kernel's own count.
int threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  ADD_FAILURE() << "no thread count in /proc/self/status";
  return -1;
}

TEST(Machine, RunsStopOnTimeAndTheDestructorStopsTheFirmware) {
  const int before = threads();
  int progress_at_end;
  {
    sim::Machine machine({}, spins_on_the_timer);
    EXPECT_EQ(threads(), before + 1) << "the firmware runs on a thread of its own";
    machine.run_cycles(10000);
    EXPECT_GE(machine.now(), 10000u);
    EXPECT_LT(machine.now(), 10010u);
    machine.run_cycles(5000);
    EXPECT_GE(machine.now(), 15000u);
    EXPECT_FALSE(machine.halted());
    progress_at_end = progress;
    EXPECT_GT(progress_at_end, 0) << "the firmware ran";
  }
  // The firmware, stopped in the middle of its endless loop, is gone with its thread and
  // runs no more.
  EXPECT_EQ(threads(), before);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(progress, progress_at_end);
}

}  // namespace
