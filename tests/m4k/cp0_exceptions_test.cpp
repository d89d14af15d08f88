// Exceptions and CP0 on the M4K core by their architectural behaviour: EPC and Cause.BD in
// the delay slot of every kind of branch and jump, taken or not; an exception taken with EXL
// set keeps EPC; a loop of exceptions that makes no progress stops the run; the hazards of
// EI, DI and MTC0; and what a fault report says about an odd PC, EPC and symbols.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/support/assembled_program.h"

namespace {

using chiptest::AssembledProgram;
using sim::chip::Exc;

std::unique_ptr<AssembledProgram> build(const std::string &source) {
  std::string why;
  auto p = AssembledProgram::build(source, why);
  if (!p) ADD_FAILURE() << why;
  return p;
}

// The report of the fault that ends a run of `cycles` from where the program stands; empty
// when the run goes on without one.
std::string fault_of_run(AssembledProgram &p, sim::Cycle cycles) {
  try {
    p.core->run_until(p.core->now() + cycles);
  } catch (const sim::chip::ChipFault &e) {
    return e.what();
  }
  return {};
}

// Every exception entry and ERET, and a stop at the `stop_after`th entry.
struct Entries : sim::chip::CoreObserver {
  explicit Entries(sim::chip::M4kCore &core, unsigned stop_after = 1) : core(core), stop_after(stop_after) {
    core.add_observer(this);
  }
  ~Entries() override { core.remove_observer(this); }
  void on_exception(const sim::chip::ExceptionEntry &e) override {
    list.push_back({e, core.cp0(13, 0)});
    if (list.size() == stop_after) core.request_stop();
  }
  void on_eret(std::uint32_t, std::uint32_t to) override { erets.push_back(to); }
  struct Seen {
    sim::chip::ExceptionEntry entry;
    std::uint32_t cause;
  };
  sim::chip::M4kCore &core;
  unsigned stop_after;
  std::vector<Seen> list;
  std::vector<std::uint32_t> erets;
};

// ---- Delay slots ---------------------------------------------------------------------------

TEST(CoreExceptions, EpcAndCauseBdInTheDelaySlotOfEveryBranchAndJump) {
  REQUIRE_ASSEMBLER();
  // t0 = 1, t1 = -1; `there` and `slot` around a break in the delay slot.
  const struct {
    const char *branch;
    bool runs_slot;  // false: a branch-likely not taken annuls it
  } cases[] = {
      {"beq $t0, $t0, there", true},   {"beq $t0, $zero, there", true},   {"bne $t0, $zero, there", true},
      {"bne $t0, $t0, there", true},   {"blez $t1, there", true},         {"blez $t0, there", true},
      {"bgtz $t0, there", true},       {"bgtz $t1, there", true},         {"bltz $t1, there", true},
      {"bltz $t0, there", true},       {"bgez $t0, there", true},         {"bgez $t1, there", true},
      {"bltzal $t1, there", true},     {"bltzal $t0, there", true},       {"bgezal $t0, there", true},
      {"bgezal $t1, there", true},     {"beql $t0, $t0, there", true},    {"beql $t0, $zero, there", false},
      {"bnel $t0, $zero, there", true}, {"bnel $t0, $t0, there", false},  {"blezl $t1, there", true},
      {"blezl $t0, there", false},     {"bgtzl $t0, there", true},        {"bgtzl $t1, there", false},
      {"bltzl $t1, there", true},      {"bltzl $t0, there", false},       {"bgezl $t0, there", true},
      {"bgezl $t1, there", false},     {"bltzall $t1, there", true},      {"bltzall $t0, there", false},
      {"bgezall $t0, there", true},    {"bgezall $t1, there", false},     {"j there", true},
      {"jal there", true},             {"jr $t2", true},                  {"jalr $t2", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.branch);
    auto p = build(std::string("setup: li $t0, 1\n li $t1, -1\n la $t2, there\n") + "branch: " + c.branch +
                   "\n slot: break\n after: nop\n b .\n nop\n there: nop\n b .\n nop\n"
                   ".org 0x1180\n b .\n nop\n");
    ASSERT_TRUE(p);
    p->core->write_memory(chiptest::kProgramEBase + 0x180, "\0\0\0\0", 4);  // a handler that goes on: nop
    p->prepare("setup");
    Entries seen(*p->core);
    p->core->run_until(p->core->now() + 1000);
    if (!c.runs_slot) {
      EXPECT_TRUE(seen.list.empty()) << "the annulled slot raised its break";
      continue;
    }
    ASSERT_EQ(seen.list.size(), 1u);
    EXPECT_EQ(seen.list[0].entry.code, Exc::Break);
    EXPECT_EQ(seen.list[0].entry.epc, p->label("branch")) << "EPC: the branch, to run again";
    EXPECT_EQ(seen.list[0].cause >> 31, 1u) << "Cause.BD";
  }
}

TEST(CoreExceptions, AnExceptionOutsideADelaySlotHasItsOwnEpc) {
  REQUIRE_ASSEMBLER();
  // A branch target right after a jump's delay slot is not a delay slot itself.
  auto p = build("setup: b target\n nop\n j setup\n nop\n target: break\n b .\n nop\n .org 0x1180\n nop\n");
  ASSERT_TRUE(p);
  p->prepare("setup");
  Entries seen(*p->core);
  p->core->run_until(p->core->now() + 1000);
  ASSERT_EQ(seen.list.size(), 1u);
  EXPECT_EQ(seen.list[0].entry.epc, p->label("target"));
  EXPECT_EQ(seen.list[0].cause >> 31, 0u) << "Cause.BD";
}

// A load or store off its width's alignment, run from flash as the firmware's code runs, takes
// an address error before touching memory: every misaligned offset of a word and a halfword,
// in RAM through KSEG0 and KSEG1 and in program flash.
TEST(CoreExceptions, EveryMisalignedLoadAndStoreIsAnAddressError) {
  REQUIRE_ASSEMBLER();
  const struct {
    const char *access;  // with its offset from $t0
    std::uint32_t base;  // $t0
    unsigned offset;
    Exc code;
  } cases[] = {
      {"lw $t1, 1($t0)", 0x80000100u, 1, Exc::AddressLoad},  {"lw $t1, 2($t0)", 0x80000100u, 2, Exc::AddressLoad},
      {"lw $t1, 3($t0)", 0x80000100u, 3, Exc::AddressLoad},  {"lw $t1, 6($t0)", 0x80000100u, 6, Exc::AddressLoad},
      {"lw $t1, 2($t0)", 0xA0000100u, 2, Exc::AddressLoad},  {"lh $t1, 1($t0)", 0x80000100u, 1, Exc::AddressLoad},
      {"lhu $t1, 3($t0)", 0x80000100u, 3, Exc::AddressLoad}, {"lw $t1, 2($t0)", 0x9D001200u, 2, Exc::AddressLoad},
      {"lw $t1, 6($t0)", 0x9D001200u, 6, Exc::AddressLoad},  {"lh $t1, 1($t0)", 0x9D001200u, 1, Exc::AddressLoad},
      {"sw $t1, 2($t0)", 0x80000100u, 2, Exc::AddressStore}, {"sw $t1, 6($t0)", 0x80000100u, 6, Exc::AddressStore},
      {"sw $t1, 1($t0)", 0xA0000100u, 1, Exc::AddressStore}, {"sh $t1, 3($t0)", 0x80000100u, 3, Exc::AddressStore},
  };
  for (const auto &c : cases) {
    const std::uint32_t at = c.base + c.offset;
    SCOPED_TRACE(std::string(c.access) + " at " + std::to_string(at));
    char setup[96];
    std::snprintf(setup, sizeof setup, "setup: li $t0, 0x%08X\n li $t1, 0x5A5A5A5A\n", c.base);
    auto p = build(std::string(setup) + "access: " + c.access + "\n b .\n nop\n .org 0x1180\n nop\n");
    ASSERT_TRUE(p);
    p->prepare("setup");
    std::uint32_t before[2] = {0, 0}, after[2] = {0, 0};
    ASSERT_TRUE(p->core->read_memory(c.base, before, sizeof before));
    Entries seen(*p->core);
    p->core->run_until(p->core->now() + 1000);
    ASSERT_EQ(seen.list.size(), 1u);
    EXPECT_EQ(seen.list[0].entry.code, c.code);
    EXPECT_EQ(seen.list[0].entry.epc, p->label("access"));
    EXPECT_EQ(p->core->cp0(8, 0), at) << "BadVAddr";
    EXPECT_EQ(p->core->gpr(9), 0x5A5A5A5Au) << "no load into $t1";
    ASSERT_TRUE(p->core->read_memory(c.base, after, sizeof after));
    EXPECT_EQ(after[0], before[0]) << "nothing stored";
    EXPECT_EQ(after[1], before[1]) << "nothing stored";
  }
}

// RAM and flash are reached through KSEG0 and KSEG1 only, the SFRs through KSEG1 only: the
// same offsets through the other segments are bus errors, loading and storing nothing.
TEST(CoreExceptions, DataOutsideKseg0AndKseg1IsABusError) {
  REQUIRE_ASSEMBLER();
  const struct {
    const char *access;
    std::uint32_t at;
  } cases[] = {
      {"lw $t1, 0($t0)", 0x00000100u}, {"sw $t1, 0($t0)", 0x00000100u}, {"lbu $t1, 0($t0)", 0x40000100u},
      {"sb $t1, 0($t0)", 0x40000100u}, {"lw $t1, 0($t0)", 0xC0000100u}, {"sh $t1, 0($t0)", 0xE0000100u},
      {"lw $t1, 0($t0)", 0x1D000000u}, {"lw $t1, 0($t0)", 0x9F886030u},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.access) + " at " + std::to_string(c.at));
    char setup[96];
    std::snprintf(setup, sizeof setup, "setup: li $t0, 0x%08X\n li $t1, 0x5A5A5A5A\n", c.at);
    auto p = build(std::string(setup) + "access: " + c.access + "\n b .\n nop\n .org 0x1180\n nop\n");
    ASSERT_TRUE(p);
    p->prepare("setup");
    std::uint32_t before = 0, after = 0;
    ASSERT_TRUE(p->core->read_memory(0x80000100u, &before, 4));
    Entries seen(*p->core);
    p->core->run_until(p->core->now() + 1000);
    ASSERT_EQ(seen.list.size(), 1u);
    EXPECT_EQ(seen.list[0].entry.code, Exc::BusData);
    EXPECT_EQ(seen.list[0].entry.epc, p->label("access"));
    EXPECT_EQ(p->core->gpr(9), 0x5A5A5A5Au) << "no load into $t1";
    ASSERT_TRUE(p->core->read_memory(0x80000100u, &after, 4));
    EXPECT_EQ(after, before) << "nothing stored in RAM";
  }
}

// A fetch from an address where nothing is mapped is a bus error on the fetch, its EPC the
// address fetched: far from memory, and the first word past program flash and past boot flash.
TEST(CoreExceptions, AFetchFromNowhereIsABusErrorOnTheFetch) {
  REQUIRE_ASSEMBLER();
  for (const std::uint32_t at : {0x9D100000u, 0x9D020000u, 0xBFC00C00u}) {
    SCOPED_TRACE(at);
    char source[96];
    std::snprintf(source, sizeof source, "setup: li $t0, 0x%08X\n jr $t0\n nop\n .org 0x1180\n nop\n", at);
    auto p = build(source);
    ASSERT_TRUE(p);
    p->prepare("setup");
    Entries seen(*p->core);
    p->core->run_until(p->core->now() + 1000);
    ASSERT_EQ(seen.list.size(), 1u);
    EXPECT_EQ(seen.list[0].entry.code, Exc::BusFetch);
    EXPECT_EQ(seen.list[0].entry.epc, at);
    EXPECT_EQ(seen.list[0].cause >> 31, 0u) << "Cause.BD";
  }
}

// ---- Nested exceptions and loops -----------------------------------------------------------

TEST(CoreExceptions, AnExceptionWithExlSetKeepsEpcAndCauseBd) {
  REQUIRE_ASSEMBLER();
  // A syscall in a delay slot; its handler breaks once (k1 counts), then returns past the
  // branch and its slot.
  auto p = build(
      "setup: li $k1, 0\n branch: b first\n first: syscall\n after: nop\n b .\n nop\n"
      ".org 0x1180\n bne $k1, $zero, back\n addiu $k1, $k1, 1\n break\n"
      " back: mfc0 $k0, $14\n addiu $k0, $k0, 8\n mtc0 $k0, $14\n ehb\n eret\n");
  ASSERT_TRUE(p);
  p->prepare("setup");
  Entries seen(*p->core, 3);
  ASSERT_TRUE(p->run_to("after"));
  ASSERT_EQ(seen.list.size(), 2u);
  EXPECT_EQ(seen.list[0].entry.code, Exc::Syscall);
  EXPECT_EQ(seen.list[1].entry.code, Exc::Break);
  EXPECT_EQ(seen.list[0].entry.epc, p->label("branch"));
  EXPECT_EQ(seen.list[1].entry.epc, p->label("branch")) << "the second exception kept EPC";
  EXPECT_EQ(seen.list[1].cause >> 2 & 31, 9u) << "Cause.ExcCode is the second's";
  EXPECT_EQ(seen.list[0].cause >> 31, 1u) << "the syscall in a delay slot";
  EXPECT_EQ(seen.list[1].cause >> 31, 1u) << "Cause.BD kept with EPC";
  EXPECT_EQ(seen.erets, std::vector<std::uint32_t>{p->label("after")});
}

TEST(CoreExceptions, AnExceptionLoopWithoutProgressStopsTheRun) {
  REQUIRE_ASSEMBLER();
  const struct {
    const char *what, *handler;
  } cases[] = {
      {"an erased exception vector", ".word 0xFFFFFFFF\n"},
      {"a handler that faults on its second instruction", "nop\n lw $k0, 1($zero)\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto p = build(std::string("setup: syscall\n b .\n nop\n .org 0x1180\n") + c.handler);
    ASSERT_TRUE(p);
    p->prepare("setup");
    const std::string report = fault_of_run(*p, 100000);
    ASSERT_FALSE(report.empty()) << "ran on to " << std::hex << p->core->pc();
    EXPECT_NE(report.find("an exception loop that makes no progress"), std::string::npos) << report;
    EXPECT_LT(p->core->now(), 1000u) << "found on its second lap";
  }
}

// A handler that takes the same exception twice but changes a register in between makes
// progress and runs on: a general register, HI or LO counted down (every other register as
// the last time).
TEST(CoreExceptions, AHandlerThatChangesStateBetweenNestedExceptionsRunsOn) {
  REQUIRE_ASSEMBLER();
  const struct {
    const char *what, *count_down;
  } cases[] = {
      {"$k1", "beq $k1, $zero, back\n nop\n addiu $k1, $k1, -1\n break\n"},
      {"HI", "mfhi $k0\n beq $k0, $zero, back\n nop\n addiu $k0, $k0, -1\n mthi $k0\n li $k0, 0\n break\n"},
      {"LO", "mflo $k0\n beq $k0, $zero, back\n nop\n addiu $k0, $k0, -1\n mtlo $k0\n li $k0, 0\n break\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto p = build(std::string("setup: li $k1, 3\n li $t0, 3\n mthi $t0\n mtlo $t0\n syscall\n after: nop\n b .\n nop\n"
                               ".org 0x1180\n") +
                   c.count_down + " back: mfc0 $k0, $14\n addiu $k0, $k0, 4\n mtc0 $k0, $14\n ehb\n eret\n");
    ASSERT_TRUE(p);
    p->prepare("setup");
    EXPECT_TRUE(p->run_to("after"));
  }
}

// ERET clears the link bit: an SC after an exception between it and its LL fails and
// stores nothing; without the exception it succeeds.
TEST(CoreExceptions, EretMakesTheNextStoreConditionalFail) {
  REQUIRE_ASSEMBLER();
  for (const bool exception : {false, true}) {
    SCOPED_TRACE(exception ? "a SYSCALL between LL and SC" : "LL then SC");
    auto p = build(std::string("setup: li $t0, 7\n sw $zero, 0($gp)\n ll $t1, 0($gp)\n") + (exception ? "syscall\n" : "nop\n") +
                   " sc $t0, 0($gp)\n end: nop\n b .\n nop\n"
                   ".org 0x1180\n mfc0 $k0, $14\n addiu $k0, $k0, 4\n mtc0 $k0, $14\n ehb\n eret\n");
    ASSERT_TRUE(p);
    p->prepare("setup");
    ASSERT_TRUE(p->run_to("end"));
    std::uint32_t stored = 0;
    ASSERT_TRUE(p->core->read_memory(chiptest::kProgramRam, &stored, 4));
    EXPECT_EQ(p->core->gpr(8), exception ? 0u : 1u) << "SC's result";
    EXPECT_EQ(stored, exception ? 0u : 7u);
  }
}

// ERET with ERL set returns through ErrorEPC and clears ERL, leaving EXL and EPC alone.
TEST(CoreExceptions, EretWithErlSetReturnsThroughErrorEpcAndClearsErl) {
  REQUIRE_ASSEMBLER();
  auto p = build("setup: la $t0, back\n mtc0 $t0, $30\n la $t0, wrong\n mtc0 $t0, $14\n"
                 " mfc0 $t1, $12\n ori $t1, $t1, 4\n mtc0 $t1, $12\n ehb\n eret\n"
                 " wrong: nop\n b .\n nop\n back: mfc0 $t2, $12\n end: nop\n b .\n nop\n");
  ASSERT_TRUE(p);
  p->prepare("setup");
  ASSERT_TRUE(p->run_to("end"));
  EXPECT_EQ(p->core->gpr(10) & 4u, 0u) << "ERL cleared";
  EXPECT_EQ(p->core->gpr(10), p->core->gpr(9) & ~4u) << "the rest of Status as it was";
}

// The core's count of instructions: each one that completes, ERET included; the SYSCALL that
// raised its exception did not complete.
TEST(CoreExceptions, EveryCompletedInstructionIsCountedEretIncluded) {
  REQUIRE_ASSEMBLER();
  auto p = build("setup: nop\n syscall\n after: nop\n end: nop\n b .\n nop\n"
                 ".org 0x1180\n mfc0 $k0, $14\n addiu $k0, $k0, 4\n mtc0 $k0, $14\n ehb\n eret\n");
  ASSERT_TRUE(p);
  p->prepare("setup");
  const std::uint64_t before = p->core->stats().instructions;
  ASSERT_TRUE(p->run_to("end"));
  EXPECT_EQ(p->core->stats().instructions - before, 7u) << "nop, five of the handler, nop";
  EXPECT_EQ(p->core->stats().exceptions, 1u);
}

// ---- Hazards -------------------------------------------------------------------------------

// A pending interrupt (vector 1) is entered one instruction after EI or an MTC0 that sets
// IE: the instruction after it runs first.
TEST(CoreHazards, InterruptsComeOnOneInstructionAfterEiOrMtc0OfIe) {
  REQUIRE_ASSEMBLER();
  for (const char *enable : {"ei", "mtc0 $t0, $12"}) {
    SCOPED_TRACE(enable);
    auto p = build(std::string("setup: li $t0, 1\n li $t1, 0\n li $t2, 0\n") + "on: " + enable +
                   "\n first: addiu $t1, $zero, 1\n second: addiu $t2, $zero, 1\n b .\n nop\n"
                   ".org 0x1220\n b .\n nop\n");
    ASSERT_TRUE(p);
    p->prepare("setup");
    p->enable_vector(1, 3);
    p->board.intc.raise(1);
    Entries seen(*p->core);
    p->core->run_until(p->core->now() + 1000);
    ASSERT_EQ(seen.list.size(), 1u);
    EXPECT_EQ(seen.list[0].entry.epc, p->label("second"));
    EXPECT_EQ(p->core->gpr(9), 1u) << "the instruction after the enable ran";
    EXPECT_EQ(p->core->gpr(10), 0u);
  }
}

// A request that arrives as DI runs is still taken at the boundary after DI (the DI's
// effect reaches interruptibility one instruction later); one that arrives a cycle later is
// not. The core timer gives a request at a chosen cycle.
// An interrupt taken between a load and the instruction that uses its result: the handler's
// first instruction reading the same register finds it long loaded, no slip.
TEST(CoreHazards, AnInterruptBetweenALoadAndItsUseLeavesTheHandlerNoSlip) {
  REQUIRE_ASSEMBLER();
  auto p = build("setup: li $t0, 1\n on: ei\n lw $k0, 0($gp)\n use: addu $t1, $k0, $zero\n b .\n nop\n"
                 ".org 0x1220\n addu $k1, $k0, $zero\n done: nop\n b .\n nop\n");
  ASSERT_TRUE(p);
  p->prepare("setup");
  p->enable_vector(1, 3);
  p->board.intc.raise(1);
  Entries seen(*p->core, 2);
  const std::uint64_t stalls = p->core->stats().load_use_stalls;
  ASSERT_TRUE(p->run_to("done"));
  ASSERT_EQ(seen.list.size(), 1u);
  EXPECT_EQ(seen.list[0].entry.epc, p->label("use")) << "taken between the load and its use";
  EXPECT_EQ(p->core->stats().load_use_stalls, stalls);
}

// Count stands still while Cause.DC is set and runs on from where it stood once it is
// cleared, one count every two cycles.
TEST(CoreHazards, CountStopsWhileCauseDcIsSetAndRunsOnFromThere) {
  REQUIRE_ASSEMBLER();
  auto p = build("setup: lui $t0, 0x0800\n mtc0 $t0, $13\n ehb\n mfc0 $t1, $9\n"
                 " nop\n nop\n nop\n nop\n nop\n nop\n nop\n nop\n mfc0 $t2, $9\n"
                 " mtc0 $zero, $13\n ehb\n on: nop\n nop\n nop\n nop\n nop\n nop\n nop\n nop\n read: mfc0 $t3, $9\n end: nop\n b .\n nop\n");
  ASSERT_TRUE(p);
  p->prepare("setup");
  p->core->skip_to(p->core->now() + 100000);  // Count far from 0 by then
  ASSERT_TRUE(p->run_to("on"));
  const sim::Cycle on = p->core->now();
  ASSERT_TRUE(p->run_to("read"));
  const sim::Cycle read = p->core->now();
  ASSERT_TRUE(p->run_to("end"));
  EXPECT_EQ(p->core->gpr(10), p->core->gpr(9)) << "stood still while DC was set";
  const std::uint32_t ran = p->core->gpr(11) - p->core->gpr(10), cycles = static_cast<std::uint32_t>(read - on);
  EXPECT_GE(ran, cycles / 2 - 1);
  EXPECT_LE(ran, cycles / 2 + 2) << "ran on from where it stood";
}

// DI and EI give the Status they found in their rt: IE clear before EI, set before DI; run
// from flash and, copied there, from RAM.
TEST(CoreHazards, DiAndEiGiveTheStatusBeforeThem) {
  REQUIRE_ASSEMBLER();
  for (const bool from_ram : {false, true}) {
    SCOPED_TRACE(from_ram ? "from RAM" : "from flash");
    auto p = build("setup: li $t1, 0x5A\n li $t2, 0x5A\n ei $t1\n ehb\n di $t2\n ehb\n mfc0 $t3, $12\n end: b .\n nop\n");
    ASSERT_TRUE(p);
    p->prepare("setup");
    if (from_ram) {
      std::uint32_t words[10];
      ASSERT_TRUE(p->core->read_memory(p->label("setup"), words, sizeof words));
      ASSERT_TRUE(p->core->write_memory(0x80001000u, words, sizeof words));
      p->core->set_pc(0x80001000u);
    }
    const std::uint32_t status = p->core->cp0(12, 0);
    ASSERT_EQ(status & 1u, 0u);
    p->core->run_until(p->core->now() + 200);
    EXPECT_EQ(p->core->gpr(9), status) << "EI's rt";
    EXPECT_EQ(p->core->gpr(10), status | 1u) << "DI's rt";
    EXPECT_EQ(p->core->gpr(11), status);
  }
}

TEST(CoreHazards, DiMasksInterruptsFromTheInstructionAfterTheNext) {
  REQUIRE_ASSEMBLER();
  for (const int late : {0, 1}) {
    SCOPED_TRACE(late ? "a request one cycle after DI" : "a request as DI runs");
    auto p = build("setup: nop\n nop\n nop\n off: di\n next: nop\n nop\n nop\n done: b .\n nop\n"
                   ".org 0x1200\n b .\n nop\n");
    ASSERT_TRUE(p);
    p->prepare("setup", true);
    p->enable_vector(0, 2);
    // DI runs from T to T + 1 (three NOPs on); the core timer's match falls on an even cycle,
    // so T is chosen to put it at T + 1 (or T + 2).
    if ((p->core->now() + 3 + 1 + late) % 2) p->core->skip_to(p->core->now() + 1);
    ASSERT_TRUE(p->run_to("off"));
    const sim::Cycle t = p->core->now(), match = t + 1 + static_cast<sim::Cycle>(late);
    p->core->set_cp0(9, 0, 0);
    p->core->set_cp0(11, 0, static_cast<std::uint32_t>((match >> 1) - (t >> 1)));
    Entries seen(*p->core);
    p->core->run_until(p->core->now() + 200);
    if (late) {
      EXPECT_TRUE(seen.list.empty()) << "taken after DI";
    } else {
      ASSERT_EQ(seen.list.size(), 1u);
      EXPECT_EQ(seen.list[0].entry.epc, p->label("next"));
    }
  }
}

TEST(CoreHazards, Mtc0ReachesMfc0AndEretTwoInstructionsLaterOrAfterEhb) {
  REQUIRE_ASSEMBLER();
  auto p = build(
      "setup: li $t0, 0x1234\n mtc0 $zero, $14\n ehb\n"
      "start: mtc0 $t0, $14\n mfc0 $t1, $14\n mfc0 $t2, $14\n mfc0 $t3, $14\n"
      " mtc0 $zero, $14\n ehb\n mfc0 $t4, $14\n end: nop\n b .\n nop\n");
  ASSERT_TRUE(p);
  p->prepare("setup");
  ASSERT_TRUE(p->run_to("end"));
  EXPECT_EQ(p->core->gpr(9), 0u) << "one instruction after: the old EPC";
  EXPECT_EQ(p->core->gpr(10), 0u) << "two after: still the old";
  EXPECT_EQ(p->core->gpr(11), 0x1234u) << "three after: the new";
  EXPECT_EQ(p->core->gpr(12), 0u) << "after EHB: the new";

  for (const bool ehb : {false, true}) {
    SCOPED_TRACE(ehb ? "with EHB" : "without EHB");
    auto q = build(std::string("setup: syscall\n stale: nop\n b .\n nop\n ok: nop\n b .\n nop\n"
                               ".org 0x1180\n la $k0, ok\n mtc0 $k0, $14\n") +
                   (ehb ? "ehb\n" : "nop\n") + "eret\n");
    ASSERT_TRUE(q);
    q->prepare("setup");
    Entries seen(*q->core, 2);
    q->core->run_until(q->core->now() + 1000);
    ASSERT_FALSE(seen.erets.empty());
    EXPECT_EQ(seen.erets[0], ehb ? q->label("ok") : q->label("setup")) << "ERET's return address";
  }
}

// ---- Fault reports -------------------------------------------------------------------------

TEST(CoreFaultReport, AJumpToAnOddAddressIsAnAddressErrorOnTheFetch) {
  REQUIRE_ASSEMBLER();
  auto p = build("setup: la $t0, target + 1\n jr $t0\n nop\n target: nop\n .org 0x1180\n b .\n nop\n");
  ASSERT_TRUE(p);
  p->prepare("setup");
  const std::string report = fault_of_run(*p, 1000);
  ASSERT_FALSE(report.empty()) << "ran on to " << std::hex << p->core->pc();
  char odd[16];
  std::snprintf(odd, sizeof odd, "0x%08X", p->label("target") + 1);
  EXPECT_NE(report.find(std::string("address error on the fetch of an instruction at ") + odd + " (not a word address)"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("reserved instruction"), std::string::npos) << report;
  EXPECT_EQ(p->core->cp0(8, 0), p->label("target") + 1) << "BadVAddr";
  EXPECT_EQ(p->core->cp0(13, 0) >> 2 & 31, 4u) << "AdEL";
  char epc[24];
  std::snprintf(epc, sizeof epc, "epc %08x", p->label("target") + 1);
  EXPECT_NE(report.find(epc), std::string::npos) << "EPC as the entry set it\n" << report;
}

// The report lists every register by its name with its own value.
TEST(CoreFaultReport, EveryRegisterIsListedByNameWithItsValue) {
  REQUIRE_ASSEMBLER();
  static const char *const kNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                         "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                         "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra"};
  auto value = [](unsigned n) { return n == 8 ? 0x9D000000u : 0x01010101u * n; };  // $t0: flash, stored to
  std::string setup = "setup:\n";
  for (unsigned n = 1; n < 32; ++n) setup += " li $" + std::to_string(n) + ", " + std::to_string(value(n)) + "\n";
  auto p = build(setup + " sw $zero, 0x100($t0)\n");
  ASSERT_TRUE(p);
  p->prepare("setup");
  const std::string report = fault_of_run(*p, 1000);
  ASSERT_FALSE(report.empty()) << "ran on to " << std::hex << p->core->pc();
  for (unsigned n = 0; n < 32; ++n) {
    char shown[24];
    std::snprintf(shown, sizeof shown, "%-4s %08x", kNames[n], n ? value(n) : 0u);
    EXPECT_NE(report.find(shown), std::string::npos) << shown << "\n" << report;
  }
}

// A store to an SFR address where the chip has no register stops the run with a report that
// names the address.
TEST(CoreFaultReport, AStoreToAnSfrThatIsNotThereStopsTheRun) {
  REQUIRE_ASSEMBLER();
  auto p = build("setup: li $t0, 0xBF8FFFF0\n sw $zero, 0($t0)\n end: nop\n b .\n nop\n");
  ASSERT_TRUE(p);
  p->prepare("setup");
  const std::string report = fault_of_run(*p, 1000);
  ASSERT_FALSE(report.empty()) << "ran on to " << std::hex << p->core->pc();
  EXPECT_NE(report.find("write to an address no peripheral of the board claims at 0xBF8FFFF0"), std::string::npos) << report;
}

TEST(CoreFaultReport, EpcOnlyWhileAnExceptionIsBeingHandled) {
  REQUIRE_ASSEMBLER();
  // EPC holds a stale value from a finished exception; then a store to flash stops the run.
  auto p = build("setup: syscall\n lui $t0, 0x9D00\n sw $zero, 0($t0)\n"
                 ".org 0x1180\n mfc0 $k0, $14\n addiu $k0, $k0, 4\n mtc0 $k0, $14\n ehb\n eret\n");
  ASSERT_TRUE(p);
  p->prepare("setup");
  const std::string report = fault_of_run(*p, 1000);
  ASSERT_FALSE(report.empty()) << "ran on to " << std::hex << p->core->pc();
  EXPECT_NE(report.find("to flash"), std::string::npos) << report;
  EXPECT_EQ(report.find("epc "), std::string::npos) << "no EPC outside a handler\n" << report;
}

}  // namespace
