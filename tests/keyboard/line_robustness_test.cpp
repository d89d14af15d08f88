// The keyboard line's robustness on both builds, a small strong table: spikes of 0.5 and
// 15 us before, on and after every clock edge of a make code, a break with its prefixes and
// an LED command, with the fastest and the slowest keyboard and frames begun again 50 us
// after an abort (the protocol's least). The full sweep (more widths, both lines, every
// clock and restart) is tests/keyboard_sweep, outside `make test`.
#include "tests/support/line_sweep.h"

namespace {

using namespace linesweep;

class LineRobustness : public ::testing::TestWithParam<Row> {};

TEST_P(LineRobustness, EveryRoundTypesItsLineExactly) {
  Sweep sweep(GetParam());
  ASSERT_TRUE(sweep.boot()) << "the editor did not come up";
  unsigned rounds = 0;
  EXPECT_EQ(sweep.run(&rounds), "");
  std::printf("%u rounds, %.1f s of machine time\n", rounds, sim::seconds_from_cycles(sweep.now()));
}

const std::vector<double> kWidths = {0.5, 15};

INSTANTIATE_TEST_SUITE_P(
    Table, LineRobustness,
    ::testing::Values(Row{"MakeClock60usRestart50Native", Build::Native, Event::Make, Line::Clock, 60, 50, kWidths},
                      Row{"MakeClock60usRestart50Chip", Build::Chip, Event::Make, Line::Clock, 60, 50, kWidths},
                      Row{"MakeClock100usRestart50Chip", Build::Chip, Event::Make, Line::Clock, 100, 50, kWidths},
                      Row{"BreakClock80usRestart50Native", Build::Native, Event::BreakWithPrefix, Line::Clock, 80, 50, kWidths},
                      Row{"BreakClock80usRestart50Chip", Build::Chip, Event::BreakWithPrefix, Line::Clock, 80, 50, kWidths},
                      Row{"LedClock60usRestart50Native", Build::Native, Event::LedCommand, Line::Clock, 60, 50, kWidths},
                      Row{"LedClock60usRestart50Chip", Build::Chip, Event::LedCommand, Line::Clock, 60, 50, kWidths},
                      Row{"LedData100usRestart100Chip", Build::Chip, Event::LedCommand, Line::Data, 100, 100, kWidths}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
