// Byte and halfword accesses of an SFR on the M4K core: a load takes its lanes of the
// register, a store to a register changes its lanes and keeps the others (PR2 here).
#include <gtest/gtest.h>

#include "tests/support/assembled_program.h"

namespace {

TEST(SfrLanes, NarrowLoadsAndStoresTakeTheirLanesOfTheRegister) {
  if (const std::string tool = chiptest::missing_assembler(); !tool.empty())
    GTEST_SKIP() << tool << " is missing (run scripts/setup.sh test)";
  std::string why;
  auto p = chiptest::AssembledProgram::build(
      "setup: lui $t5, 0xBF80\n"
      " lbu $t0, 0x820($t5)\n lbu $t1, 0x821($t5)\n lhu $t2, 0x820($t5)\n lb $t3, 0x821($t5)\n"
      " li $t4, 0x56\n sb $t4, 0x820($t5)\n end: nop\n b .\n nop\n",
      why);
  ASSERT_TRUE(p) << why;
  p->board.bus.write(0xBF800820u, 0x9A34u);  // PR2
  p->prepare("setup");
  ASSERT_TRUE(p->run_to("end"));
  EXPECT_EQ(p->core->gpr(8), 0x34u) << "lbu of the low byte";
  EXPECT_EQ(p->core->gpr(9), 0x9Au) << "lbu of the next";
  EXPECT_EQ(p->core->gpr(10), 0x9A34u) << "lhu";
  EXPECT_EQ(p->core->gpr(11), 0xFFFFFF9Au) << "lb sign-extends";
  EXPECT_EQ(p->board.bus.read(0xBF800820u), 0x9A56u) << "sb changed its byte only";
}

}  // namespace
