// The machine harness: firmware on a side of its own (a fiber or a thread), runs that stop on
// time, faults that reach the harness, and a clean stop wherever the firmware is; and the two
// ways of taking turns, which must behave alike.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/cpu.h"
#include "platform/sfr.h"
#include "sim/board/machine.h"
#include "sim/board/turns.h"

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

int returns_at_once() {
  progress = 7;
  return 0;
}

class Machine : public testing::TestWithParam<sim::Turns::Kind> {};

TEST_P(Machine, AnUnmodelledAccessStopsTheRunWithTheAddress) {
  sim::Machine machine({}, writes_an_unmodelled_register, GetParam());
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

TEST_P(Machine, RunsStopOnTimeAndTheDestructorStopsTheFirmware) {
  const int before = threads();
  int progress_at_end;
  {
    sim::Machine machine({}, spins_on_the_timer, GetParam());
    machine.run_cycles(10000);
    const int own = GetParam() == sim::Turns::Kind::Threads ? 1 : 0;
    EXPECT_EQ(threads(), before + own) << "the firmware runs on a thread of its own only with threads";
    EXPECT_GE(machine.now(), 10000u);
    EXPECT_LT(machine.now(), 10010u);
    machine.run_cycles(5000);
    EXPECT_GE(machine.now(), 15000u);
    EXPECT_FALSE(machine.halted());
    progress_at_end = progress;
    EXPECT_GT(progress_at_end, 0) << "the firmware ran";
  }
  // The firmware, stopped in the middle of its endless loop, is gone (with its thread, if it
  // had one) and runs no more.
  EXPECT_EQ(threads(), before);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(progress, progress_at_end);
}

TEST_P(Machine, AMachineNeverRunNeverStartsItsFirmware) {
  {
    sim::Machine never_run({}, returns_at_once, GetParam());
  }
  EXPECT_EQ(progress, 0);
}

TEST_P(Machine, AMainThatReturnsHaltsTheMachine) {
  sim::Machine machine({}, returns_at_once, GetParam());
  machine.run_cycles(100);
  EXPECT_EQ(progress, 7);
  EXPECT_TRUE(machine.halted());
  machine.run_cycles(100);  // nothing more to run, and no fault
  EXPECT_TRUE(machine.halted());
}

// The two sides alternate strictly; the firmware's side keeps its own deep stack and its own
// exceptions across hand-overs.
TEST_P(Machine, TurnsAlternateAndEachSideKeepsItsStackAndExceptions) {
  std::vector<std::string> log;
  std::unique_ptr<sim::Turns> turns;
  std::function<int(int)> deep = [&](int n) -> int {
    volatile char frame[1024];  // about 2 MiB of stack at the deepest point
    frame[0] = static_cast<char>(n);
    if (n == 0) {
      turns->to_harness();
      return frame[0];
    }
    return deep(n - 1) + frame[0] - static_cast<char>(n) + 1;
  };
  turns = sim::Turns::make(GetParam(), [&] {
    log.push_back("firmware 1");
    turns->to_harness();
    try {
      log.push_back("firmware 2");
      turns->to_harness();
      throw std::runtime_error("inside");
    } catch (const std::runtime_error &e) {
      log.push_back(std::string("caught ") + e.what());
    }
    log.push_back("depth " + std::to_string(deep(2000)));
  });
  for (int i = 1; i <= 4; ++i) {
    turns->to_firmware();
    log.push_back("harness " + std::to_string(i));
  }
  EXPECT_EQ(log, (std::vector<std::string>{"firmware 1", "harness 1", "firmware 2", "harness 2", "caught inside",
                                           "harness 3", "depth 2000", "harness 4"}));
}

INSTANTIATE_TEST_SUITE_P(Turns, Machine, testing::Values(sim::Turns::Kind::Threads, sim::Turns::Kind::Fibers),
                         [](const testing::TestParamInfo<sim::Turns::Kind> &info) {
                           return std::string(sim::turns_name(info.param));
                         });

}  // namespace
