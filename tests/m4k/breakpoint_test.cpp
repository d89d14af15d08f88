// Breakpoints on the M4K core as a debugger's run meets them: a run that merely reaches its
// target in front of a breakpoint leaves it armed for the next run (a debugger's run goes in
// slices, and a slice may end anywhere), and a run resumed from a breakpoint passes it once.
#include <gtest/gtest.h>

#include "tests/support/assembled_program.h"

namespace {

using chiptest::AssembledProgram;
using Stop = sim::chip::M4kCore::Stop;

// t0 counts the rounds of the loop; `mark` is reached once a round, after the count.
constexpr const char *kLoop = R"(
start:
  li $t0, 0
loop:
  addiu $t0, $t0, 1
mark:
  addiu $t1, $t0, 0
  b loop
  nop
)";

std::unique_ptr<AssembledProgram> loop_program() {
  std::string why;
  auto p = AssembledProgram::build(kLoop, why);
  if (!p) ADD_FAILURE() << why;
  if (p) p->prepare("start");
  return p;
}

TEST(CoreBreakpoints, ARunEndingInFrontOfABreakpointLeavesItForTheNextRun) {
  REQUIRE_ASSEMBLER();
  // Where the first round reaches `mark`, found by steps on a copy of its own.
  auto probe = loop_program();
  ASSERT_TRUE(probe);
  const std::uint32_t mark = probe->label("mark");
  while (probe->core->pc() != mark) ASSERT_EQ(probe->core->step(), Stop::Target);
  const sim::Cycle there = probe->core->now();

  auto p = loop_program();
  p->core->set_breakpoint(mark);
  ASSERT_EQ(p->core->run_until(there), Stop::Target);
  ASSERT_EQ(p->core->pc(), mark);
  ASSERT_EQ(p->core->run_until(there + 1000), Stop::Breakpoint);
  EXPECT_EQ(p->core->pc(), mark);
  EXPECT_EQ(p->core->gpr(8), 1u) << "stopped in a later round: the first one ran over the breakpoint";
  EXPECT_EQ(p->core->gpr(9), 0u) << "the breakpoint's instruction ran before the stop";
}

// A breakpoint set where the loop has run for rounds (its blocks built and run many times)
// stops the next run there: at the loop's first instruction and inside it.
TEST(CoreBreakpoints, ABreakpointSetInCodeThatHasRunStopsTheNextRun) {
  REQUIRE_ASSEMBLER();
  for (const char *at : {"loop", "mark"}) {
    SCOPED_TRACE(at);
    auto p = loop_program();
    ASSERT_TRUE(p);
    ASSERT_EQ(p->core->run_until(p->core->now() + 200), Stop::Target);
    const std::uint32_t rounds = p->core->gpr(8);
    ASSERT_GT(rounds, 10u);
    p->core->set_breakpoint(p->label(at));
    ASSERT_EQ(p->core->run_until(p->core->now() + 1000), Stop::Breakpoint);
    EXPECT_EQ(p->core->pc(), p->label(at));
    EXPECT_LE(p->core->gpr(8), rounds + 1) << "stopped within the round after";
  }
}

// The loop in flash, and copied into RAM (where each word is decoded as it is fetched).
TEST(CoreBreakpoints, ARunResumedFromABreakpointPassesItOnceAndStopsThereNextRound) {
  REQUIRE_ASSEMBLER();
  for (const bool in_ram : {false, true}) {
    SCOPED_TRACE(in_ram ? "in RAM" : "in flash");
    auto p = loop_program();
    ASSERT_TRUE(p);
    std::uint32_t mark = p->label("mark");
    if (in_ram) {
      constexpr std::uint32_t kRamCode = 0x80001000u;
      std::uint32_t words[6];
      ASSERT_TRUE(p->core->read_memory(p->label("start"), words, sizeof words));
      ASSERT_TRUE(p->core->write_memory(kRamCode, words, sizeof words));
      mark = kRamCode + (mark - p->label("start"));
      p->core->set_pc(kRamCode);
    }
    p->core->set_breakpoint(mark);
    for (std::uint32_t round = 1; round <= 3; ++round) {
      ASSERT_EQ(p->core->run_until(p->core->now() + 1000), Stop::Breakpoint) << "round " << round;
      EXPECT_EQ(p->core->pc(), mark);
      EXPECT_EQ(p->core->gpr(8), round);
      EXPECT_EQ(p->core->gpr(9), round - 1) << "round " << round;
    }
    // A step from the breakpoint runs its instruction, and so does a run after that step.
    ASSERT_EQ(p->core->step(), Stop::Target);
    EXPECT_EQ(p->core->gpr(9), 3u);
    ASSERT_EQ(p->core->run_until(p->core->now() + 1000), Stop::Breakpoint);
    EXPECT_EQ(p->core->gpr(8), 4u);
  }
}

}  // namespace
