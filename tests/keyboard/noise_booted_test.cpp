// Noise on the PS/2 lines of the booted machine: spikes of 1 to 10 us on the clock or the
// data line at every offset through an idle line, a make code, a break code with its
// prefixes and an LED command, each followed by text typed with Shift and Ctrl. The text
// comes out exactly once, no modifier stays held, the LEDs follow the lock state, the
// keyboard keeps typing and nothing hangs. The keyboard model's strict mode watches the
// host's side of the protocol meanwhile.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "keyboard/ps2decode.h"
#include "keyboard/ps2keyboard.h"
#include "keyboard/ps2line.h"
#include "sim/devices/ps2_typist.h"
#include "tests/support/booted_editor.h"
#include "tests/support/key_events.h"

namespace {

using sim::Cycle;
using K = sim::Ps2Key;
using Line = sim::Ps2Keyboard::Line;
using testsupport::BootedEditor;
using testsupport::Build;

constexpr Cycle us(double v) { return sim::cycles_from_seconds(v * 1e-6); }
constexpr Cycle ms(double v) { return sim::cycles_from_seconds(v * 1e-3); }

using Event = testsupport::KeyEvent;

struct Row {
  const char *name;
  Event event;
  Line line;
  Cycle span;  // how long the event keeps the line busy, from its start, at 80 us a clock
  Cycle step;  // offsets of the grid
  double period_us = 80;  // the keyboard's clock period
  Cycle busy() const { return static_cast<Cycle>(span * (period_us / 80)); }
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

struct Glitch {
  Cycle offset, width;
};

// The offsets and widths of one row: a grid through the event's span with the widths
// taking turns, and every clock edge of the event (as a glitch-free run showed it) met by
// the shortest and the longest spike, ending at the edge and starting at it.
std::vector<Glitch> plan(const Row &row, const std::vector<Cycle> &edges) {
  std::vector<Glitch> g;
  int i = 0;
  for (Cycle o = 0; o < row.busy(); o += row.step, ++i) g.push_back({o, us(1 + (i * 3) % 10)});
  for (Cycle e : edges)
    for (Cycle w : {us(1), us(10)}) {
      if (e >= w) g.push_back({e - w, w});
      g.push_back({e, w});
    }
  return g;
}

// A row of the table on one build.
class NoiseTable : public ::testing::TestWithParam<std::tuple<Row, Build>> {
 protected:
  NoiseTable()
      : ed_(BootedEditor::Files{}, board(std::get<Row>(GetParam())), std::get<Build>(GetParam())), typist_(ed_.keyboard(), {.interval = sim::kFrameCycles, .hold = sim::kFrameCycles / 2}) {
    ed_.machine().board().port_b.listen(1u << sim::pin::kPs2Clock, [this](Cycle now, std::uint32_t, std::uint32_t) {
      if (recording_) edges_.push_back(now - start_);
    });
  }

  static sim::BoardConfig board(const Row &row) {
    sim::BoardConfig config;
    config.keyboard.clock_period = us(row.period_us);
    return config;
  }
  sim::Ps2Keyboard &kb() { return ed_.keyboard(); }
  Cycle now() { return ed_.machine().now(); }


  // Runs until every key is taken and the line protocol is at rest; false if it never is.
  bool settle(unsigned limit_frames) {
    const bool done = ed_.run_frames_until(
        [&] {
          return ed_.keys_taken() && FIRMWARE(ed_, ps2status) == PS2ST_IDLE && FIRMWARE(ed_, ps2recovering) == 0 &&
                 typist_.done();
        },
        limit_frames);
    ed_.frames(1);
    return done;
  }

  // One round: the event with a glitch (or none), then text with Shift and Ctrl; the text
  // must grow by exactly its line. Returns what went wrong, or "".
  std::string round(const Row &row, const Glitch *glitch) {
    if (row.event == Event::BreakWithPrefix) {
      kb().press(K::RightCtrl);
      if (!settle(30)) return "Right Ctrl's make was not taken";
    }
    const Cycle start = now() + us(200);
    start_ = start;
    const std::string typed = testsupport::key_event_at(kb(), row.event, start);
    if (glitch) kb().glitch(row.line, start + glitch->offset, glitch->width);
    typist_.wait(start + row.busy() + ms(2) - typist_.cursor());
    typist_.type("b").stroke({K::LeftCtrl, K::Left}).type("A").stroke({K::LeftCtrl, K::Right}).type("\n");
    want_ += "A" + typed + "b\n";
    if (!settle(80)) return "the keys were not all taken (ps2status " + std::to_string(FIRMWARE(ed_, ps2status)) + ")";
    if (ed_.text() != want_) return "the text ends \"" + tail(ed_.text()) + "\", not \"" + tail(want_) + "\"";
    if (FIRMWARE(ed_, ps2shiftkey) & (KS_SHIFT | KS_CTRL | KS_ALT | KS_WIN)) return "a modifier stayed held";
    for (std::size_t vk = 0; vk < 256; ++vk)
      if (ed_.element(ps2keystatus, "ps2keystatus", vk)) return "virtual key " + std::to_string(vk) + " stayed held";
    if (kb().leds() != (FIRMWARE(ed_, ps2shiftkey_a) >> 8)) return "the LEDs do not show the lock state";
    if (!ed_.shows(testsupport::kStatusLine)) return "the editor is not on its screen";
    return "";
  }

  static std::string tail(const std::string &s) {
    std::string t = s.substr(s.size() > 12 ? s.size() - 12 : 0);
    for (char &c : t)
      if (c == '\n') c = '|';
    return t;
  }

  BootedEditor ed_;
  sim::Ps2Typist typist_;
  std::string want_;
  bool recording_ = false;
  Cycle start_ = 0;
  std::vector<Cycle> edges_;
  std::size_t bytes_before_ = 0;
};

TEST_P(NoiseTable, TypedTextComesOutExactlyOnce) {
  const Row &row = std::get<Row>(GetParam());
  ed_.boot();
  bytes_before_ = kb().host_bytes().size();
  // A round without noise shows the event's clock edges.
  recording_ = true;
  ASSERT_EQ(round(row, nullptr), "");
  recording_ = false;
  std::vector<Cycle> edges;
  for (Cycle e : edges_)
    if (e < row.busy()) edges.push_back(e);
  if (row.event != Event::IdleLine) {
    ASSERT_GE(edges.size(), 22u) << "the event's frames were not seen";
  }

  const std::vector<Glitch> glitches = plan(row, edges);
  const std::size_t normal = kb().host_bytes().size() - bytes_before_;  // what one round makes the host send
  unsigned repaired = 0;                                                 // rounds with bytes sent again
  for (const Glitch &g : glitches) {
    bytes_before_ = kb().host_bytes().size();
    std::string wrong;
    try {
      wrong = round(row, &g);
    } catch (const sim::SimError &e) {
      wrong = e.what();
    }
    ASSERT_EQ(wrong, "") << "a " << sim::seconds_from_cycles(g.width) * 1e6 << " us spike on the "
                         << (row.line == Line::Clock ? "clock" : "data line") << " at "
                         << sim::seconds_from_cycles(g.offset) * 1e6 << " us into the event; screen:\n"
                         << ed_.screen();
    repaired += kb().host_bytes().size() - bytes_before_ > normal;
  }
  std::printf("%zu rounds (%u with a Resend or a command sent again), %.1f s of machine time\n", glitches.size() + 1,
              repaired, sim::seconds_from_cycles(now()));
}

// Every row runs on the native build; the chip image, whose rounds take about ten times as
// long, runs a row of the idle line, the make and the break codes, on both lines and with the
// fastest keyboard. The LED command meets spikes on the chip image in the line's sweep table
// (tests/keyboard/line_robustness_test.cpp); its rows here would be the suite's longest cases.
const Row kRows[] = {{"IdleLineClock", Event::IdleLine, Line::Clock, us(400), us(13)},
                     {"IdleLineData", Event::IdleLine, Line::Data, us(400), us(13)},
                     {"MakeCodeClock", Event::Make, Line::Clock, us(1000), us(5)},
                     {"MakeCodeData", Event::Make, Line::Data, us(1000), us(5)},
                     {"BreakWithPrefixClock", Event::BreakWithPrefix, Line::Clock, us(3200), us(9)},
                     {"BreakWithPrefixData", Event::BreakWithPrefix, Line::Data, us(3200), us(9)},
                     {"LedCommandClock", Event::LedCommand, Line::Clock, us(7500), us(11)},
                     {"LedCommandData", Event::LedCommand, Line::Data, us(7500), us(11)},
                     // the keyboards with the fastest and the slowest clock
                     {"MakeCodeClock60us", Event::Make, Line::Clock, us(1000), us(5), 60},
                     {"MakeCodeData60us", Event::Make, Line::Data, us(1000), us(5), 60},
                     {"MakeCodeClock100us", Event::Make, Line::Clock, us(1000), us(5), 100},
                     {"MakeCodeData100us", Event::Make, Line::Data, us(1000), us(5), 100},
                     {"LedCommandClock100us", Event::LedCommand, Line::Clock, us(7500), us(11), 100}};
const char *const kChipRows[] = {"IdleLineData", "MakeCodeClock", "BreakWithPrefixData", "MakeCodeData60us"};

std::vector<std::tuple<Row, Build>> table_cases() {
  std::vector<std::tuple<Row, Build>> cases;
  std::size_t on_chip = 0;
  for (const Row &row : kRows) {
    cases.emplace_back(row, Build::Native);
    for (const char *name : kChipRows)
      if (std::string(name) == row.name) cases.emplace_back(row, Build::Chip), ++on_chip;
  }
  if (on_chip != std::size(kChipRows)) throw std::logic_error("a chip row names no row of the table");
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Events, NoiseTable, ::testing::ValuesIn(table_cases()), [](const auto &info) {
  return std::string(std::get<Row>(info.param).name) + testsupport::build_name(std::get<Build>(info.param));
});

// The editor comes up with the fastest and the slowest keyboard the protocol allows, and
// takes what is typed on it.
struct KeyboardKind {
  const char *name;
  double period_us, poll_ms, self_test_ms;
  unsigned max_frames;  // until the editor's status line shows
};

void PrintTo(const KeyboardKind &k, std::ostream *os) { *os << k.name; }

class BootedKeyboards : public ::testing::TestWithParam<std::tuple<KeyboardKind, Build>> {};

TEST_P(BootedKeyboards, TheEditorComesUpAndTakesTheKeys) {
  const KeyboardKind &k = std::get<KeyboardKind>(GetParam());
  sim::BoardConfig config;
  config.keyboard.clock_period = us(k.period_us);
  config.keyboard.rts_poll = ms(k.poll_ms);
  config.keyboard.self_test = ms(k.self_test_ms);
  BootedEditor ed({}, config, std::get<Build>(GetParam()));
  ASSERT_TRUE(ed.run_frames_until([&] { return ed.row(STATUS_ROW) == testsupport::kStatusLine; }, 400)) << ed.screen();
  const auto frames = static_cast<unsigned>(ed.machine().now() / sim::kFrameCycles);
  std::printf("the editor is up %u frames after power-on\n", frames);
  EXPECT_LE(frames, k.max_frames);
  ed.type("Hello\n");
  ed.press({testsupport::ctrl(K::Left), testsupport::shift(K::Digit2)});
  EXPECT_EQ(ed.text(), "Hello\n\"");
}

INSTANTIATE_TEST_SUITE_P(Kinds, BootedKeyboards,
                         ::testing::Combine(::testing::Values(KeyboardKind{"Fastest", 60, 0, 300, 127},
                                                              KeyboardKind{"Default", 80, 0, 500, 127},
                                                              KeyboardKind{"Slowest", 100, 10, 750, 160}),
                                            ::testing::Values(Build::Native, Build::Chip)),
                         [](const auto &info) {
                           return std::string(std::get<KeyboardKind>(info.param).name) +
                                  testsupport::build_name(std::get<Build>(info.param));
                         });

}  // namespace
