// Framing errors at every bit position, made by a spike of the keyboard model on the data
// line where the bit is sampled: in a keyboard's frame the driver asks for the byte again
// and takes it once; in a frame of the driver's the keyboard asks, and the driver sends it
// again. A spike on the clock before a frame (a start bit of 1, or a start bit that is
// none) starts nothing and asks for nothing.
#include <gtest/gtest.h>

#include <bit>
#include <optional>
#include <string>
#include <vector>

#include "keyboard/ps2decode.h"
#include "keyboard/ps2keyboard.h"
#include "keyboard/ps2line.h"
#include "tests/keyboard/keyboard_rig.h"

namespace {

using ps2test::KeyboardRig;
using sim::Cycle;
using K = sim::Ps2Key;
using Line = sim::Ps2Keyboard::Line;
using Bytes = std::vector<std::uint8_t>;

constexpr Cycle us(double v) { return sim::cycles_from_seconds(v * 1e-6); }
constexpr Cycle ms(double v) { return sim::cycles_from_seconds(v * 1e-3); }
const Bytes kInit = {0xFF, 0xED, 0x02};

// The frame bit at position `pos` (0 start, 1-8 data, 9 parity, 10 stop) of byte b.
bool frame_bit(std::uint8_t b, int pos) {
  if (pos == 0) return false;
  if (pos <= 8) return b >> (pos - 1) & 1;
  if (pos == 9) return std::popcount(b) % 2 == 0;
  return true;
}

// A key of one plain make code with a 1 at frame position `pos` (a spike can only pull a
// line low).
K key_with_one_at(int pos) {
  for (std::size_t k = 0; k < sim::kPs2KeyCount; ++k) {
    const sim::Ps2KeyInfo &info = sim::key_info(static_cast<K>(k));
    if (info.form == sim::Ps2KeyForm::Plain && frame_bit(info.code, pos)) return info.key;
  }
  ADD_FAILURE() << "no key has a 1 at frame position " << pos;
  return K::A;
}

struct Case {
  const char *name;
  bool from_keyboard;  // a keyboard's frame (a make code) or the driver's (the LED command's ED)
  int pos;             // the frame position the spike lies over
  Line line;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Framing : public ::testing::TestWithParam<Case> {};

TEST_P(Framing, EachErrorIsRecovered) {
  const Case &c = GetParam();
  KeyboardRig rig;
  ASSERT_EQ(rig.boot(), 0);
  rig.run(ms(10));
  sim::Ps2Keyboard &kb = rig.keyboard();
  const sim::Ps2Keyboard::Params &p = kb.params();
  if (c.from_keyboard) {
    const bool clock_spike = c.line == Line::Clock;
    const K key = c.pos == 0 || clock_spike ? K::A : key_with_one_at(c.pos);
    // The line is idle: the frame starts at once, and position n is sampled at its n-th
    // falling edge, a data lead after the start plus n periods.
    const Cycle start = rig.now() + us(100);
    const Cycle sampled = start + p.data_lead() + c.pos * p.clock_period;
    // A spike on the clock: before the frame with the data line high (a start bit of 1),
    // or inside the data lead of the start bit (a start bit that is none).
    const Cycle at = !clock_spike ? sampled - us(5) : c.pos == 0 ? start - us(30) : start + p.data_lead() / 4;
    kb.glitch(c.line, at, clock_spike ? us(3) : us(10));
    kb.act_at(start, {key, true});
    kb.act_at(start + ms(20), {key, false});
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.keys().size(), 1u) << "one key code for make code " << int(sim::key_info(key).code);
    Bytes want = kInit;
    if (c.pos != 0 && !clock_spike) want.push_back(0xFE);  // asked for again
    EXPECT_EQ(kb.host_bytes(), want);
  } else {
    // The driver's ED: the keyboard reads position n at the rising edge of its n-th clock.
    const std::size_t before = rig.wire().values(true).size();
    rig.typist().stroke({K::ScrollLock});
    ASSERT_TRUE(rig.run_until([] { return ps2status == PS2ST_SENDING && ps2sendlow && sendcount == 0; }, ms(20), us(1)));
    const Cycle first_fall = rig.now();
    kb.glitch(Line::Data, first_fall + (c.pos - 1) * p.clock_period + p.clock_half() - us(5), us(10));
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(kb.host_bytes(), (Bytes{0xFF, 0xED, 0x02, 0xED, 0x03}));
    std::vector<ps2test::WireByte> sent;
    for (const ps2test::WireByte &b : rig.wire().bytes())
      if (b.from_host) sent.push_back(b);
    ASSERT_EQ(sent.size(), before + 3) << ps2test::describe(sent) << "the ED the keyboard could not read goes again";
    EXPECT_FALSE(sent[before].ok && sent[before].value == 0xED) << ps2test::describe(sent);
    EXPECT_EQ(ps2test::describe({sent[before + 1], sent[before + 2]}), "hED h03 ");
    EXPECT_EQ(kb.leds(), 0x03);
    EXPECT_EQ(rig.keys().size(), 1u);
  }
  EXPECT_EQ(shiftkeys(), KS_NUMLOCK | (c.from_keyboard ? 0 : KS_SCROLLLOCK));
  EXPECT_EQ(ps2status, PS2ST_IDLE);
  // The keyboard still types.
  rig.typist().type("Q");
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.keys().back().ch, 'Q');
}

std::vector<Case> cases() {
  static const char *names[] = {"Start", "Data0", "Data1", "Data2", "Data3", "Data4", "Data5", "Data6", "Data7",
                                "Parity", "Stop"};
  static std::vector<std::string> keep;
  std::vector<Case> v;
  keep.reserve(40);
  v.push_back({"KeyboardStartBitOfOne", true, 0, Line::Clock});
  v.push_back({"KeyboardStartBitThatIsNone", true, 1, Line::Clock});
  for (int pos = 0; pos <= 10; ++pos) {
    keep.push_back(std::string("Keyboard") + names[pos]);
    v.push_back({keep.back().c_str(), true, pos, Line::Data});
  }
  for (int pos = 1; pos <= 10; ++pos) {
    if (!frame_bit(0xED, pos)) continue;  // a spike cannot turn a 0 into anything else
    keep.push_back(std::string("Host") + names[pos]);
    v.push_back({keep.back().c_str(), false, pos, Line::Data});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Positions, Framing, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
