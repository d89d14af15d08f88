// The divide's results at the edges the host's own division cannot take as they are: a
// divisor of -1 and a dividend of 0x80000000 (the one quotient that overflows, whose result
// the architecture leaves open, runs and is not checked here).
#include <gtest/gtest.h>

#include "tests/support/assembled_program.h"

namespace {

TEST(CoreDivide, DivisorsOfMinusOneAndTheMostNegativeDividendGiveTheirQuotientAndRemainder) {
  if (const std::string tool = chiptest::missing_assembler(); !tool.empty())
    GTEST_SKIP() << tool << " is missing (run scripts/setup.sh test)";
  const struct {
    std::uint32_t dividend, divisor, lo, hi;
  } cases[] = {
      {7, 0xFFFFFFFFu, 0xFFFFFFF9u, 0},
      {0xFFFFFFF9u, 0xFFFFFFFFu, 7, 0},
      {0x80000000u, 2, 0xC0000000u, 0},
      {0x80000000u, 0xFFFFFFFDu, 0x2AAAAAAAu, 0xFFFFFFFEu},
      {0x80000000u, 0x80000000u, 1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<std::int32_t>(c.dividend)) + " / " +
                 std::to_string(static_cast<std::int32_t>(c.divisor)));
    char source[160];
    std::snprintf(source, sizeof source,
                  "setup: li $t0, 0x%08X\n li $t1, 0x%08X\n div $zero, $t0, $t1\n mflo $t2\n mfhi $t3\n end: nop\n b .\n nop\n",
                  c.dividend, c.divisor);
    std::string why;
    auto p = chiptest::AssembledProgram::build(source, why);
    ASSERT_TRUE(p) << why;
    p->prepare("setup");
    ASSERT_TRUE(p->run_to("end"));
    EXPECT_EQ(p->core->gpr(10), c.lo) << "LO, the quotient";
    EXPECT_EQ(p->core->gpr(11), c.hi) << "HI, the remainder";
  }
}

}  // namespace
