// The keyboard line's full sweep on both builds (ctest label "long", outside `make test`:
// `ctest --test-dir build -L long`): spikes of 0.5 to 15 us on either line before, on and
// after every clock edge of a make code, a break with its prefixes and an LED command, with
// keyboards of 60, 80 and 100 us clocks that begin an aborted frame again 50 or 100 us on.
// tests/keyboard/line_robustness_test.cpp is the small table of it that `make test` runs.
#include "tests/support/line_sweep.h"

namespace {

using namespace linesweep;

class LineSweep : public ::testing::TestWithParam<Row> {};

TEST_P(LineSweep, EveryRoundTypesItsLineExactly) {
  Sweep sweep(GetParam());
  ASSERT_TRUE(sweep.boot()) << "the editor did not come up";
  unsigned rounds = 0;
  EXPECT_EQ(sweep.run(&rounds), "");
  std::printf("%u rounds, %.1f s of machine time\n", rounds, sim::seconds_from_cycles(sweep.now()));
}

std::vector<Row> rows() {
  static std::vector<std::string> names;
  names.reserve(200);
  std::vector<Row> v;
  for (Build b : {Build::Native, Build::Chip})
    for (Event e : {Event::Make, Event::BreakWithPrefix, Event::LedCommand})
      for (Line l : {Line::Clock, Line::Data})
        for (double period : {60.0, 80.0, 100.0})
          for (double restart : {50.0, 100.0}) {
            names.push_back(std::string(e == Event::Make ? "Make" : e == Event::BreakWithPrefix ? "Break" : "Led") +
                            (l == Line::Clock ? "Clock" : "Data") + std::to_string(static_cast<int>(period)) +
                            "usRestart" + std::to_string(static_cast<int>(restart)) +
                            (b == Build::Chip ? "Chip" : "Native"));
            v.push_back({names.back().c_str(), b, e, l, period, restart, {0.5, 2, 5, 10, 15}});
          }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Sweep, LineSweep, ::testing::ValuesIn(rows()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
