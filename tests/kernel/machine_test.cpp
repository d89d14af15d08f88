// The machine harness: firmware on a side of its own (a fiber or a thread), runs that stop on
// time, faults that reach the harness, and a clean stop wherever the firmware is; the two
// ways of taking turns, which must behave alike; and runs from stop to stop, also inline.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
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

int counts_its_timer_reads() {
  for (;;) {
    [[maybe_unused]] const std::uint32_t count = TMR2;  // an SFR access: time passes
    progress = progress + 1;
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

// Runs from stop to stop, on every kind of turns, the firmware inline on the harness's stack
// too: the stops fall where runs of their lengths end, and a fault of either side comes out.
class RunStops : public testing::TestWithParam<sim::Turns::Kind> {};

TEST_P(RunStops, EachStopFallsWhereARunToItEndsAndTheHarnessWorksThere) {
  const std::vector<sim::Cycle> stops = {10000, 15000, 15001, 40000};
  std::vector<sim::Cycle> reached;
  std::vector<int> seen;
  {
    sim::Machine machine({}, counts_its_timer_reads, GetParam());
    std::size_t next = 0;
    machine.run_stops([&] {
      if (next > 0) {
        reached.push_back(machine.now());
        seen.push_back(static_cast<int>(progress));
      }
      return next < stops.size() ? stops[next++] : sim::kNever;
    });
    EXPECT_FALSE(machine.halted()) << "a run that ends is not a main that returned";
    if (GetParam() == sim::Turns::Kind::Inline) {
      EXPECT_THROW(machine.run_cycles(100), sim::SimError) << "the inline firmware ended with its run";
      EXPECT_THROW(machine.run_stops([] { return sim::Cycle{100}; }), sim::SimError);
    }
  }
  ASSERT_EQ(reached.size(), stops.size());
  for (std::size_t i = 0; i < stops.size(); ++i) {
    EXPECT_GE(reached[i], stops[i]) << "stop " << i;
    EXPECT_LT(reached[i], stops[i] + 10) << "stop " << i;
  }
  EXPECT_GT(seen.front(), 0) << "the firmware ran before the first stop";
  EXPECT_GT(seen.back(), seen.front()) << "and on between the stops";
}

TEST_P(RunStops, AFaultOfTheHarnessAtAStopComesOutAsItself) {
  sim::Machine machine({}, spins_on_the_timer, GetParam());
  int stops = 0;
  try {
    machine.run_stops([&]() -> sim::Cycle {
      if (++stops == 2) throw std::runtime_error("the harness's own fault");
      return machine.now() + 5000;
    });
    FAIL() << "the run went on";
  } catch (const sim::SimError &e) {
    FAIL() << "the harness's fault came out as the firmware's: " << e.what();
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "the harness's own fault");
  }
  EXPECT_EQ(stops, 2);
}

TEST_P(RunStops, AFaultOfTheFirmwareEndsTheRunWithTheAddress) {
  sim::Machine machine({}, writes_an_unmodelled_register, GetParam());
  try {
    machine.run_stops([&] { return machine.now() + 100; });
    FAIL() << "the run went on";
  } catch (const sim::SimError &e) {
    EXPECT_NE(std::string(e.what()).find("0xBF800600"), std::string::npos) << e.what();
  }
  EXPECT_EQ(progress, 1);
}

INSTANTIATE_TEST_SUITE_P(Turns, RunStops,
                         testing::Values(sim::Turns::Kind::Threads, sim::Turns::Kind::Fibers, sim::Turns::Kind::Inline),
                         [](const testing::TestParamInfo<sim::Turns::Kind> &info) {
                           return std::string(sim::turns_name(info.param));
                         });

}  // namespace
