// Timers, output compare and the interrupt rules of the simulated processor: priority,
// nesting at the due time, and the shift of the interrupted handler.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/kernel/state_archive.h"

namespace {

constexpr std::uint32_t kT2con = 0xBF800800, kTmr2 = 0xBF800810, kPr2 = 0xBF800820;
constexpr std::uint32_t kT5con = 0xBF800E00, kPr5 = 0xBF800E20;
constexpr std::uint32_t kOc1con = 0xBF803000, kOc1r = 0xBF803010;
constexpr std::uint32_t kIntconSet = 0xBF881008, kIfs0Clr = 0xBF881034, kIec0Set = 0xBF881068;
constexpr std::uint32_t kIpc1 = 0xBF8810A0, kIpc2 = 0xBF8810B0, kIpc5 = 0xBF8810E0;

sim::Board *board;  // the board the handlers below run on

struct Entry {
  const char *who;
  sim::Cycle at;
};
std::vector<Entry> log;

void t2_handler() {
  log.push_back({"t2 in", board->cpu.now()});
  board->cpu.advance(2000);  // a long handler, like a text line
  board->cpu.sfr_write(kIfs0Clr, 1u << 9);
  log.push_back({"t2 out", board->cpu.now()});
}

void t5_handler() {
  log.push_back({"t5 in", board->cpu.now()});
  board->cpu.advance(100);
  board->cpu.sfr_write(kIfs0Clr, 1u << 24);
}

void oc1_handler() {
  log.push_back({"oc1", board->cpu.now()});
  board->cpu.sfr_write(kIfs0Clr, 1u << 7);
}

class Interrupts : public ::testing::Test {
 public:
  Interrupts() : b(config()) {
    board = &b;
    log.clear();
  }
  // Installs a handler on `vector` at `priority` (its IPC field at `ipc`, `shift`) and
  // enables its request bit in IEC0, in multi-vector mode with interrupts on.
  void install(int vector, sim::Cpu::Handler handler, int priority, std::uint32_t ipc, unsigned shift,
               std::uint32_t iec0_bit, sim::Cycle cycles = 0) {
    b.cpu.attach_handler(vector, handler, priority, cycles);
    b.cpu.sfr_write(ipc + 8, static_cast<std::uint32_t>(priority) << shift);  // IPCxSET
    b.cpu.sfr_write(kIntconSet, 1u << 12);
    b.cpu.sfr_write(kIec0Set, iec0_bit);
    b.cpu.enable_interrupts();
  }
  static sim::BoardConfig config() {
    sim::BoardConfig c;
    c.timing.irq_entry_jitter = 0;  // exact entry times
    return c;
  }
  sim::Board b;
};

TEST_F(Interrupts, TimerCountIsDerivedFromTheClockAndWrapsAtThePeriod) {
  b.cpu.sfr_write(kPr2, 99);
  b.cpu.sfr_write(kT2con, 0x8000 | (2u << 4));  // on, prescaler 1:4
  const sim::Cycle start = b.cpu.now();
  EXPECT_EQ(b.timer2.count_at(start + 4 * 37 + 3), 37u);
  EXPECT_EQ(b.timer2.count_at(start + 4 * 100), 0u);  // wrapped
  EXPECT_EQ(b.timer2.count_at(start + 4 * 250), 50u);
  b.cpu.advance(4 * 100);
  EXPECT_TRUE(b.intc.flag(sim::irq::kTimer2));        // period interrupt at the reset
  EXPECT_LT(b.cpu.sfr_read(kTmr2), 5u);
}

TEST_F(Interrupts, HigherPriorityIsEnteredAtItsDueTimeAndShiftsTheInterruptedHandler) {
  install(8, t2_handler, 3, kIpc2, 2, 1u << 9);
  install(20, t5_handler, 6, kIpc5, 2, 1u << 24);
  b.cpu.sfr_write(kPr2, 999);
  b.cpu.sfr_write(kPr5, 1999);  // one Timer 5 interrupt inside the first Timer 2 handler
  b.cpu.sfr_write(kT2con, 0x8000);
  const sim::Cycle t2_start = b.cpu.now();
  b.cpu.sfr_write(kT5con, 0x8000);
  const sim::Cycle t5_start = b.cpu.now();
  b.cpu.wait();
  ASSERT_GE(log.size(), 3u);
  const sim::Cpu::Timing timing;
  EXPECT_STREQ(log[0].who, "t2 in");
  EXPECT_EQ(log[0].at, t2_start + 1000 + timing.irq_entry);
  EXPECT_STREQ(log[1].who, "t5 in");
  EXPECT_EQ(log[1].at, t5_start + 2000 + timing.irq_entry);
  EXPECT_STREQ(log[2].who, "t2 out");
  const sim::Cycle nested = 100 + 2 /* flag clear */ + timing.irq_entry + timing.irq_exit;
  EXPECT_EQ(log[2].at, log[0].at + 2000 + 2 + nested);
}

// A handler attached with its chip cycles keeps the processor busy that long from its first
// instruction, its ERET included, however little its native code spends; the handlers that
// nest in it are not part of its figure. One that spends more is not cut short.
void expect_busy_for(Interrupts &t, sim::Board &b, sim::Cycle cycles) {
  const sim::Cpu::Timing timing;
  const sim::Cycle own = 2000 + 2;  // t2_handler: its cursor and its flag clear
  const sim::Cycle t5_span = timing.irq_entry + 100 + 2 + timing.irq_exit;
  t.install(8, t2_handler, 3, kIpc2, 2, 1u << 9, cycles);
  t.install(20, t5_handler, 6, kIpc5, 2, 1u << 24);
  b.cpu.sfr_write(kPr2, 999);
  b.cpu.sfr_write(kPr5, 1999);  // one Timer 5 interrupt inside the Timer 2 handler
  b.cpu.sfr_write(kT2con, 0x8000);
  b.cpu.sfr_write(kT5con, 0x8000);
  b.cpu.wait();  // returns when the Timer 2 handler is over
  ASSERT_GE(log.size(), 3u);
  EXPECT_STREQ(log[1].who, "t5 in");
  EXPECT_EQ(b.cpu.now(), log[0].at + std::max(cycles, own) + t5_span);
}

TEST_F(Interrupts, AHandlerWithItsChipCyclesKeepsTheProcessorThatLong) { expect_busy_for(*this, b, 2502); }
TEST_F(Interrupts, AHandlerThatSpendsMoreThanItsChipCyclesIsNotCutShort) { expect_busy_for(*this, b, 1502); }

TEST_F(Interrupts, EqualPriorityWaitsForTheRunningHandler) {
  install(8, t2_handler, 5, kIpc2, 2, 1u << 9);
  install(20, t5_handler, 5, kIpc5, 2, 1u << 24);
  b.cpu.sfr_write(kPr2, 999);
  b.cpu.sfr_write(kPr5, 1499);
  b.cpu.sfr_write(kT2con, 0x8000);
  b.cpu.sfr_write(kT5con, 0x8000);
  b.cpu.wait();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_STREQ(log[1].who, "t2 out");
  EXPECT_STREQ(log[2].who, "t5 in");
  EXPECT_GT(log[2].at, log[1].at);
}

TEST_F(Interrupts, OutputCompareGivesOneInterruptPerArming) {
  install(6, oc1_handler, 5, kIpc1, 18, 1u << 7);
  b.cpu.sfr_write(kPr2, 3631);
  b.cpu.sfr_write(kT2con, 0x8000);
  const sim::Cycle start = b.cpu.now();
  b.cpu.sfr_write(kOc1r, 266);
  b.cpu.sfr_write(kOc1con, 0x8001);
  b.cpu.advance(3 * 3632);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].at, start + 266 + sim::Cpu::Timing{}.irq_entry);
}

TEST_F(Interrupts, AnArmedMatchFollowsTheTimeBaseWhenItStopsAndStartsAgain) {
  install(6, oc1_handler, 5, kIpc1, 18, 1u << 7);
  b.cpu.sfr_write(kPr2, 3631);
  b.cpu.sfr_write(kT2con, 0x8000);
  b.cpu.sfr_write(kOc1r, 266);
  b.cpu.sfr_write(kOc1con, 0x8001);
  b.cpu.sfr_write(kT2con, 0);        // stopped before the match
  b.cpu.advance(5000);
  EXPECT_TRUE(log.empty());
  b.cpu.sfr_write(kT2con, 0x8000);   // counting on from where it stopped
  const sim::Cycle restart = b.cpu.now();
  const std::uint32_t count = b.timer2.count_at(restart);
  b.cpu.advance(3632);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].at, restart + (266 - count) + sim::Cpu::Timing{}.irq_entry);
}

TEST_F(Interrupts, AFlagWithoutAHandlerOrInSingleVectorModeIsAFault) {
  b.cpu.sfr_write(kIpc2, 5u << 2);
  b.cpu.sfr_write(kIec0Set, 1u << 9);
  b.cpu.enable_interrupts();
  b.intc.raise(sim::irq::kTimer2);
  EXPECT_THROW(b.cpu.advance(1), sim::SimError);  // single-vector mode
  b.intc.write(0x30, 0);                          // IFS0 cleared behind the CPU's back
  b.cpu.sfr_write(kIntconSet, 1u << 12);
  b.intc.raise(sim::irq::kTimer2);
  EXPECT_THROW(b.cpu.advance(1), sim::SimError);  // no handler on vector 8
}

TEST_F(Interrupts, WaitWithNothingToWakeTheProcessorIsAFault) {
  EXPECT_THROW(b.cpu.wait(), sim::SimError);
}

}  // namespace

// The event queue: the earliest deadline first, and owners due in the same cycle in the order
// they were registered, whichever scheduled first; a deadline moved, cancelled or set from
// within an event keeps that order.
TEST(Scheduler, EventsRunEarliestFirstAndInRegistrationOrderWithinACycle) {
  struct Owner : sim::EventOwner {
    const char *name;
    std::vector<std::string> *ran;
    std::function<void(sim::Cycle)> then;
    void on_event(sim::Cycle now) override {
      ran->push_back(std::string(name) + "@" + std::to_string(now));
      if (then) then(now);
    }
  };
  std::vector<std::string> ran;
  sim::Scheduler s;
  Owner a, b, c, d;
  for (auto [o, n] : {std::pair{&a, "a"}, {&b, "b"}, {&c, "c"}, {&d, "d"}}) {
    o->name = n;
    o->ran = &ran;
    s.add(*o);
  }
  s.schedule(d, 10);
  s.schedule(c, 10);
  s.schedule(b, 5);
  s.schedule(a, 20);
  s.schedule(b, 10);  // moved later: now due with c and d, and before them
  s.cancel(a);
  c.then = [&](sim::Cycle now) { s.schedule(a, now); };  // a is due at once, and registered first
  EXPECT_EQ(s.next_due(), 10u);
  s.run_due(9);
  EXPECT_TRUE(ran.empty());
  s.run_due(10);
  EXPECT_EQ(ran, (std::vector<std::string>{"b@10", "c@10", "a@10", "d@10"}));
  EXPECT_EQ(s.next_due(), sim::kNever);
}

// A scheduler loaded from a snapshot runs the deadlines the snapshot holds, and only those,
// whatever it held before.
TEST(Scheduler, ALoadedSchedulerRunsTheSnapshotsDeadlines) {
  struct Owner : sim::EventOwner {
    const char *name = "";
    std::vector<std::string> *ran = nullptr;
    void on_event(sim::Cycle now) override { ran->push_back(std::string(name) + "@" + std::to_string(now)); }
  };
  std::vector<std::string> ran;
  sim::Scheduler saved, loaded;
  Owner a[3], b[3];
  const char *names[] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    a[i].name = b[i].name = names[i];
    a[i].ran = b[i].ran = &ran;
    saved.add(a[i]);
    loaded.add(b[i]);
  }
  saved.schedule(a[1], 30);
  saved.schedule(a[2], 20);
  loaded.schedule(b[0], 10);  // before the load: not the snapshot's
  sim::StateWriter out;
  saved.save_state(out);
  sim::StateReader in(out.data());
  loaded.load_state(in);
  EXPECT_EQ(loaded.next_due(), 20u);
  for (sim::Cycle t = 0; t <= 100; t += 10) loaded.run_due(t);
  EXPECT_EQ(ran, (std::vector<std::string>{"z@20", "y@30"}));
}
