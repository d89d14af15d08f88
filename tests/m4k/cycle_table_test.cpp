// The core's cycle model against a table worked out by hand: each row is a short sequence in
// program flash (set up first, timed from `start` to `end`), its cycles on the core and where
// the count comes from. The figures are those of sim/m4k/cost_model.h, which names the
// documents; "FRM 2" is the PIC32 family reference manual's section 2 (CPU for devices with
// the M4K core), "DS" the PIC32MX1xx/2xx data sheet.
#include <gtest/gtest.h>

#include "sim/m4k/cost_model.h"
#include "tests/support/assembled_program.h"

namespace {

using chiptest::AssembledProgram;

// Rows build their expected counts from these defaults, so a row holds only while the core that
// AssembledProgram makes runs with the same figures. Changing a parameter in the cost model moves
// the expectations that name it, while the bare numbers stay fixed.
constexpr sim::chip::CostModel kCosts{};

// One sequence with its expected count. Code in `setup` runs before the clock starts, so it can
// load operands at no cost to the row. `ram_wait` stands last with a default so that rows without
// it can leave it out.
struct Row {
  const char *what;
  const char *setup;  // before `start`
  const char *timed;  // from `start` to `end`
  sim::Cycle cycles;
  const char *source;
  bool ram_wait = false;  // BMXCON.BMXWSDRM left set (its reset value)
};

// Registers: t2 small (5), t3 wide (0x12345678), gp RAM, t5 an SFR page, t6 program flash.
constexpr const char *kRegisters =
    "setup: li $t2, 5\n li $t3, 0x12345678\n lui $t5, 0xBF88\n lui $t6, 0x9D00\n";

// A plain number counts issue cycles, and each kCosts term adds a wait. For MULT the latency
// includes the MFLO's own cycle: with HI/LO after 2, the row takes 1 + 2 = 3, one of them a stall.
// The taken branches carry a second nop that must be skipped: running it would give 3 instead of
// 2. The loop runs three laps of 4 instructions, 12 cycles, and $t0 comes from a delay slot only
// on laps two and three, hence two slips.
const Row kRows[] = {
    {"four ALU instructions", "", "addu $t0, $t2, $t3\n subu $t0, $t0, $t2\n or $t1, $t0, $t0\n xor $t1, $t1, $t0\n", 4,
     "1 each, results bypassed (FRM 2 2.3.1)"},
    {"a load's result used by the next instruction as rs", "", "lw $t0, 0($gp)\n addu $t1, $t0, $zero\n",
     2 + kCosts.load_use, "load-use slip of 1 (FRM 2 2.3.1.4)"},
    {"... as rt", "", "lw $t0, 0($gp)\n addu $t1, $zero, $t0\n", 2 + kCosts.load_use, "load-use on either source"},
    {"... one instruction between", "", "lw $t0, 0($gp)\n nop\n addu $t1, $t0, $t0\n", 3, "hidden by one instruction"},
    {"MUL with a 16-bit rt", "", "mul $t0, $t3, $t2\n nop\n", 2, "no hold for 16 bits (DS Table 3-1)"},
    {"MUL with a 32-bit rt holds the pipe", "", "mul $t0, $t2, $t3\n nop\n", 2 + kCosts.mul32_hold,
     "1 more clock for 32 bits (DS Table 3-1)"},
    {"MUL's result read by the next instruction", "", "mul $t0, $t3, $t2\n addu $t1, $t0, $zero\n",
     2 + kCosts.load_use, "a consumer right after MUL waits 1 (FRM 2 2.3.1.3)"},
    {"MULT with a 16-bit rt, then MFLO", "", "mult $t3, $t2\n mflo $t0\n", 1 + kCosts.mult16,
     "HI/LO after 1 (DS Table 3-1)"},
    {"MULT with a 32-bit rt, then MFLO", "", "mult $t2, $t3\n mflo $t0\n", 1 + kCosts.mult32,
     "HI/LO after 2 (DS Table 3-1)"},
    {"MADD with a 32-bit rt, then MFHI", "", "madd $t2, $t3\n mfhi $t0\n", 1 + kCosts.mult32, "as MULT"},
    {"MULTU with an rt of 0x10000, then MFLO", "li $t4, 0x10000\n", "multu $t3, $t4\n mflo $t0\n", 1 + kCosts.mult32,
     "17 bits are no 16 (DS Table 3-1)"},
    {"DIV of an 8-bit dividend by a wide divisor", "", "div $zero, $t2, $t3\n mflo $t0\n", 1 + kCosts.div8,
     "early-in on rs, the dividend (DS 3.2.2)"},
    {"DIV of a 16-bit dividend", "li $t4, 0x1234\n", "div $zero, $t4, $t2\n mflo $t0\n", 1 + kCosts.div16, "DS 3.2.2"},
    {"DIV of a 24-bit dividend", "li $t4, 0x123456\n", "div $zero, $t4, $t2\n mflo $t0\n", 1 + kCosts.div24, "DS 3.2.2"},
    {"DIV of a 32-bit dividend by a small divisor", "", "div $zero, $t3, $t2\n mflo $t0\n", 1 + kCosts.div32, "DS 3.2.2"},
    {"DIV of 0x100: the first 16-bit dividend", "li $t4, 0x100\n", "div $zero, $t4, $t2\n mflo $t0\n", 1 + kCosts.div16,
     "DS 3.2.2"},
    {"DIV of 0x10000: the first 24-bit dividend", "li $t4, 0x10000\n", "div $zero, $t4, $t2\n mflo $t0\n",
     1 + kCosts.div24, "DS 3.2.2"},
    {"DIV of 0x1000000: the first 32-bit dividend", "li $t4, 0x1000000\n", "div $zero, $t4, $t2\n mflo $t0\n",
     1 + kCosts.div32, "DS 3.2.2"},
    {"DIV of a small negative dividend", "li $t4, -5\n", "div $zero, $t4, $t2\n mflo $t0\n", 1 + kCosts.div8,
     "the width of its magnitude"},
    {"DIVU of 0x80000000", "lui $t4, 0x8000\n", "divu $zero, $t4, $t2\n mfhi $t0\n", 1 + kCosts.div32, "DS 3.2.2"},
    {"an MDU op waits for a running DIV", "", "div $zero, $t3, $t2\n mult $t2, $t2\n", 1 + kCosts.div32,
     "any MDU instruction stalls until the divide ends (FRM 2 2.3.3)"},
    {"a branch taken, its delay slot", "", "beq $zero, $zero, end\n nop\n nop\n", 2, "the slot covers the refetch (FRM 2 2.3.1.2)"},
    {"a branch not taken, its delay slot", "", "bne $zero, $zero, end\n nop\n", 2, "taken or not"},
    {"a branch-likely taken, its delay slot", "", "beql $zero, $zero, end\n nop\n nop\n", 2, "the slot runs"},
    {"a branch-likely not taken: the annulled slot's issue cycle", "", "bnel $zero, $zero, end\n nop\n", 2,
     "the annulled slot still takes its cycle"},
    {"BGEZALL not taken", "li $t4, -1\n", "bgezall $t4, end\n nop\n", 2, "as every branch-likely"},
    {"a load from an SFR", "", "lw $t0, 0x6030($t5)\n nop\n", 2 + kCosts.sfr_load, "bridge wait, a parameter"},
    {"a store to an SFR", "", "sw $t0, 0x6030($t5)\n nop\n", 2 + kCosts.sfr_store, "posted, a parameter"},
    {"a load from flash", "", "lw $t0, 0($t6)\n nop\n", 2 + kCosts.flash_load, "as a fetch: flash_fetch_wait, a parameter"},
    {"RAM with BMXWSDRM set: a load", "", "lw $t0, 0($gp)\n nop\n", 2 + kCosts.ram_wait_state,
     "one wait state (DS Register 4-1)", true},
    {"RAM with BMXWSDRM set: a store", "", "sw $t0, 0($gp)\n nop\n", 2 + kCosts.ram_wait_state, "the same", true},
    {"RAM with BMXWSDRM clear", "", "lw $t0, 0($gp)\n sw $t1, 4($gp)\n nop\n", 3, "no wait state"},
    {"a load's result stored by the next instruction", "", "lw $t0, 0($gp)\n sw $t0, 4($gp)\n",
     2 + kCosts.load_use, "the store's data is a use"},
    {"LWL's result used by the next instruction", "", "lwl $t0, 3($gp)\n addu $t1, $t0, $zero\n", 2 + kCosts.load_use,
     "a load like any other (FRM 2 2.3.1.4)"},
    {"LWR's result used by the next instruction", "", "lwr $t0, 0($gp)\n addu $t1, $zero, $t0\n", 2 + kCosts.load_use,
     "a load like any other"},
    {"a loop whose first instruction reads what its delay slot loaded", "li $t4, 3\n",
     "loop: addu $t1, $t0, $zero\n addiu $t4, $t4, -1\n bne $t4, $zero, loop\n lw $t0, 0($gp)\n", 12 + 2 * kCosts.load_use,
     "4 a lap; the load-use slip on every lap after the first"},
    {"a trap on an immediate after a load of $at", "", "lw $at, 0($gp)\n teqi $t2, 99\n", 2, "TEQI reads its rs only"},
    {"EI after a load of $at", "", "lw $at, 0($gp)\n ei\n", 2, "EI reads no register"},
    {"EHB", "", "ehb\n nop\n", 2 + kCosts.ehb, "no figure found: a parameter"},
    {"SYSCALL, its handler, ERET", "",
     "syscall\n"
     "end: nop\n"
     ".org 0x1180\n mfc0 $k0, $14\n addiu $k0, $k0, 4\n mtc0 $k0, $14\n ehb\n eret\n",
     kCosts.exception_entry + 4 + 1 + kCosts.eret,
     "the raising instruction's cycle is the entry's first; exception entry and ERET: parameters"},
};

// Each row is assembled and run as a program of its own, so no pending load, running divide or
// register value reaches the next row. A wrong count lets the remaining rows run, but a failed
// build or a `start` that is not reached ends the whole test.
TEST(CycleTable, EachSequenceTakesTheCyclesOfTheTable) {
  if (const std::string tool = chiptest::missing_assembler(); !tool.empty())
    GTEST_SKIP() << tool << " is missing (run scripts/setup.sh test)";
  for (const Row &row : kRows) {
    SCOPED_TRACE(std::string(row.what) + " (" + row.source + ")");
    const std::string timed = row.timed;
    // The colon matters: the branch rows name `end` as a target without defining it and still need
    // the label added. Only a sequence that places `end:` itself, as the SYSCALL row does ahead of
    // its handler, goes without; a second definition would not assemble.
    const std::string end = timed.find("end:") == std::string::npos ? "end: nop\n" : "";
    std::string why;
    // The closing branch to itself, with its delay slot, keeps the core from running on into
    // whatever follows `end`.
    auto p = AssembledProgram::build(std::string(kRegisters) + row.setup + "start:\n" + timed + end + "b .\n nop\n", why);
    ASSERT_TRUE(p) << why;
    p->prepare("setup");
    // The write comes after prepare and before the timed part. Rows without the flag expect no
    // wait, such as 3 cycles for lw, sw and nop. Writing to the SET address raises bit 6 alone and
    // leaves the other bits of BMXCON as they are.
    if (row.ram_wait) p->board.bus.write(0xBF882008u, 1u << 6);  // BMXCONSET
    // Runs the setup and drops its count; the next run_to counts from here.
    ASSERT_TRUE(p->run_to("start"));
    EXPECT_EQ(p->run_to("end"), row.cycles);
  }
}

// An interrupt that meets an instruction waiting for the divider is taken at once, 5 cycles
// after its request (the wait is interruptible); after ERET the instruction runs again and
// waits only for what is left of the divide, which ran on meanwhile.
TEST(CycleTable, AnInterruptDuringAnMduWaitIsEnteredAtOnceAndTheDivideRunsOn) {
  if (const std::string tool = chiptest::missing_assembler(); !tool.empty())
    GTEST_SKIP() << tool << " is missing (run scripts/setup.sh test)";
  std::string why;
  // The 32-bit dividend gives the longest divide, leaving room for the handler inside it. The
  // handler touches only $k0 and $k1, so the operands and $t0 survive, and it clears its flag
  // before ERET because a request still standing would be taken again.
  auto p = AssembledProgram::build(std::string(kRegisters) +
                                       "start: div $zero, $t3, $t2\n mflo $t0\n end: nop\n b .\n nop\n"
                                       // vector 1: its flag cleared (IFS0CLR), back
                                       ".org 0x1220\n lui $k0, 0xBF88\n li $k1, 2\n sw $k1, 0x1034($k0)\n eret\n",
                                   why);
  ASSERT_TRUE(p) << why;
  p->prepare("setup", true);
  p->enable_vector(1, 3);
  ASSERT_TRUE(p->run_to("start"));
  const sim::Cycle start = p->core->now();
  p->core->run_until(start + 10);  // inside the MFLO's wait
  // The pc still at the MFLO shows that it has not completed. This needs div32 to be well above 10
  // cycles.
  EXPECT_EQ(p->core->pc(), p->label("start") + 4);
  // Keeps the cycle of the latest exception entry. Without one `at` stays 0 and the comparison
  // below fails.
  struct Entry : sim::chip::CoreObserver {
    void on_exception(const sim::chip::ExceptionEntry &e) override { at = e.at; }
    sim::Cycle at = 0;
  } entry;
  p->core->add_observer(&entry);
  p->board.intc.raise(1);
  // Read from the core instead of taken as start + 10, since run_until may stop a little past its
  // target.
  const sim::Cycle request = p->core->now();
  // The interrupt adds nothing to the total from `start`: with the request 10 cycles in, div32 - 9
  // cycles remain. That is true only while entry, handler and ERET fit into the rest of the
  // divide; a longer handler would raise the count.
  EXPECT_EQ(p->run_to("end"), 1 + kCosts.div32 - (request - start));
  EXPECT_EQ(entry.at, request + kCosts.interrupt_entry);
  // Register 8 is $t0. The quotient 61083979 shows that the MFLO, run again after ERET, read the
  // finished divide.
  EXPECT_EQ(p->core->gpr(8), 0x12345678u / 5);
  // `entry` is destroyed before `p`, so the core must let go of the pointer first.
  p->core->remove_observer(&entry);
}

}  // namespace
