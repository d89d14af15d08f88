// Real keyboards differ in their timing within what the protocol allows: the clock period
// (60-100 us), how often they look for a request to send (up to every 10 ms) and how long
// their self-test takes (300-750 ms). The driver brings each of them up and reads its keys,
// at both ends of every range; the keyboard model's strict mode checks the host's side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keyboard/ps2decode.h"
#include "keyboard/ps2keyboard.h"
#include "keyboard/ps2line.h"
#include "tests/keyboard/keyboard_rig.h"

namespace {

using ps2test::Key;
using ps2test::KeyboardRig;
using K = sim::Ps2Key;

struct Timing {
  const char *name;
  double period_us, poll_ms, self_test_ms;
};

void PrintTo(const Timing &t, std::ostream *os) { *os << t.name; }

class KeyboardTiming : public ::testing::TestWithParam<Timing> {};

TEST_P(KeyboardTiming, BootsAndTypes) {
  const Timing &t = GetParam();
  sim::BoardConfig config;
  config.keyboard.clock_period = sim::cycles_from_seconds(t.period_us * 1e-6);
  config.keyboard.rts_poll = sim::cycles_from_seconds(t.poll_ms * 1e-3);
  config.keyboard.self_test = sim::cycles_from_seconds(t.self_test_ms * 1e-3);
  ASSERT_TRUE(config.keyboard.strict);
  KeyboardRig rig(config);
  ASSERT_EQ(rig.boot(), 0) << "error " << int(ps2sendError) << "; " << ps2test::describe(rig.wire().bytes());
  EXPECT_EQ(rig.keyboard().host_bytes(), (std::vector<std::uint8_t>{0xFF, 0xED, 0x02}));
  EXPECT_EQ(rig.keyboard().leds(), 0x02);
  // The power-up test and the Reset's self-test; the Reset waits until the first ends.
  const sim::Cycle booted_at = rig.now();
  const double booted = sim::seconds_from_cycles(booted_at);
  const double expected = std::max(0.5, t.self_test_ms * 1e-3) + t.self_test_ms * 1e-3;
  EXPECT_GT(booted, expected);
  EXPECT_LT(booted, expected + 0.05 + 3 * t.poll_ms * 1e-3);

  rig.typist().type("aZ").stroke({K::LeftCtrl, K::S}).stroke({K::ScrollLock}).type("1");
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.keys(), (std::vector<Key>{{0x2041, 'a'},
                                          {0x21A0, 0},
                                          {0x215A, 'Z'},
                                          {0x22A2, 0},
                                          {0x2253, 0},
                                          {0x3091, 0},
                                          {0x3031, '1'}}));
  EXPECT_EQ(rig.keyboard().leds(), 0x03);
  for (const ps2test::WireByte &b : rig.wire().bytes())  // (requests the self-test left unanswered aside)
    if (b.at > booted_at) {
      EXPECT_TRUE(b.ok) << ps2test::describe({b});
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, KeyboardTiming,
                         ::testing::Values(Timing{"Clock60us", 60, 0, 500}, Timing{"Clock100us", 100, 0, 500},
                                           Timing{"LooksAtOnce", 80, 0, 500}, Timing{"LooksEvery10ms", 80, 10, 500},
                                           Timing{"SelfTest300ms", 80, 0, 300}, Timing{"SelfTest750ms", 80, 0, 750},
                                           Timing{"FastestOfAll", 60, 0, 300}, Timing{"SlowestOfAll", 100, 10, 750}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
