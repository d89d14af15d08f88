// The keyboard driver on the board with the PS/2 keyboard model: bring-up, keys to key codes
// and characters, and the line faults, all through the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "keyboard/ps2decode.h"
#include "keyboard/ps2keyboard.h"
#include "keyboard/ps2line.h"
#include "platform/sfr.h"
#include "tests/keyboard/keyboard_rig.h"

namespace {

using ps2test::Key;
using ps2test::KeyboardRig;
using ps2test::WireByte;
using ps2test::reading_paused;
using sim::Ps2Key;
using K = sim::Ps2Key;
using Bytes = std::vector<std::uint8_t>;

constexpr sim::Cycle ms(double v) { return sim::cycles_from_seconds(v * 1e-3); }
constexpr sim::Cycle kTick = 359 * 16;
const Bytes kInitCommands = {0xFF, 0xED, 0x02};

struct Stroke {
  std::vector<Ps2Key> chord;
  std::vector<Key> keys;  // what ps2readkey gives for it
};

// Types the strokes, one every two frames, and checks the key codes that arrive for them.
void expect_strokes(KeyboardRig &rig, const std::vector<Stroke> &strokes) {
  const std::size_t before = rig.keys().size();
  std::vector<Key> want;
  for (const Stroke &s : strokes) {
    rig.typist().stroke(s.chord);
    want.insert(want.end(), s.keys.begin(), s.keys.end());
  }
  ASSERT_TRUE(rig.settle());
  const std::vector<Key> all = rig.keys();
  EXPECT_EQ(std::vector<Key>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), want);
}

TEST(KeyboardBoard, InitResetsTheKeyboardAndLightsNumLock) {
  KeyboardRig rig;
  EXPECT_EQ(rig.boot(), 0) << ps2test::describe(rig.wire().bytes()) << " error " << int(ps2sendError) << " at " << rig.now();
  EXPECT_EQ(ps2sendError, 0);
  EXPECT_EQ(rig.keyboard().host_bytes(), kInitCommands);
  EXPECT_EQ(rig.keyboard().leds(), 0x02);
  EXPECT_GT(rig.now(), sim::cycles_from_seconds(1.0)) << "power-up wait and self-test";
  EXPECT_LT(rig.now(), sim::cycles_from_seconds(1.1));
}

struct InitFailure {
  const char *name;
  bool attached;
  void (*setup)(sim::Ps2Keyboard &);
  int error;
  Bytes host_bytes;  // what the keyboard took in
};

void PrintTo(const InitFailure &f, std::ostream *os) { *os << f.name; }

class KeyboardInitFails : public ::testing::TestWithParam<InitFailure> {};

TEST_P(KeyboardInitFails, WithItsCommandError) {
  const InitFailure &f = GetParam();
  sim::BoardConfig config;
  config.keyboard_attached = f.attached;
  KeyboardRig rig(config);
  f.setup(rig.keyboard());
  EXPECT_EQ(rig.boot(), -1);
  EXPECT_EQ(ps2sendError, f.error);
  EXPECT_EQ(rig.keyboard().host_bytes(), f.host_bytes);
  EXPECT_EQ(ps2status, PS2ST_IDLE);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyboardInitFails,
    ::testing::Values(
        InitFailure{"Unplugged", false, [](sim::Ps2Keyboard &) {}, PS2ERR_SENDTIMEOUT, {}},
        InitFailure{"SelfTestTakesLongerThanASecond", true,
                    [](sim::Ps2Keyboard &k) { k.params().self_test = sim::cycles_from_seconds(1.1); },
                    PS2ERR_RESET, {0xFF}},
        InitFailure{"SelfTestFails", true, [](sim::Ps2Keyboard &k) { k.set_self_test_fails(true); },
                    PS2ERR_RESET, {0xFF}},
        InitFailure{"EveryByteAnsweredResend", true,
                    [](sim::Ps2Keyboard &k) { k.set_refuse_commands(true); }, PS2ERR_RESENDLIMIT,
                    Bytes(9, 0xFF)}),  // three sends of the command, each sent three times
    [](const auto &info) { return std::string(info.param.name); });

TEST(KeyboardBoard, KeysArriveWithTheirCharactersAndShiftState) {
  KeyboardRig rig;
  ASSERT_EQ(rig.boot(), 0);
  const Key lshift{0x21A0, 0}, rshift{0x21A1, 0};
  expect_strokes(rig, {
      {{K::A}, {{0x2041, 'a'}}},
      {{K::LeftShift, K::A}, {lshift, {0x2141, 'A'}}},
      {{K::LeftCtrl, K::A}, {{0x22A2, 0}, {0x2241, 0}}},
      {{K::RightAlt, K::A}, {{0x24A5, 0}, {0x2441, 0}}},
      {{K::LeftWin, K::A}, {{0x285B, 0}, {0x2841, 0}}},
      {{K::Digit2}, {{0x2032, '2'}}},
      {{K::LeftShift, K::Digit2}, {lshift, {0x2132, '"'}}},
      {{K::LeftShift, K::Digit7}, {lshift, {0x2137, '\''}}},
      {{K::LeftShift, K::Digit0}, {lshift, {0x2130, 0}}},
      {{K::At}, {{0x20C0, '@'}}},
      {{K::RightShift, K::At}, {rshift, {0x21C0, '`'}}},
      {{K::Caret}, {{0x20DE, '^'}}},
      {{K::LeftShift, K::Caret}, {lshift, {0x21DE, '~'}}},
      {{K::Yen}, {{0x20DC, 0x5C}}},
      {{K::LeftShift, K::Yen}, {lshift, {0x21DC, '|'}}},
      {{K::Ro}, {{0x20E2, 0x5C}}},
      {{K::LeftShift, K::Ro}, {lshift, {0x21E2, '_'}}},
      {{K::Colon}, {{0x20BA, ':'}}},
      {{K::LeftShift, K::Colon}, {lshift, {0x21BA, '*'}}},
      {{K::Semicolon}, {{0x20BB, ';'}}},
      {{K::LeftShift, K::Semicolon}, {lshift, {0x21BB, '+'}}},
      {{K::LeftShift, K::Minus}, {lshift, {0x21BD, '='}}},
      {{K::LeftShift, K::LeftBracket}, {lshift, {0x21DB, '{'}}},
      {{K::RightBracket}, {{0x20DD, ']'}}},
      {{K::LeftShift, K::Comma}, {lshift, {0x21BC, '<'}}},
      {{K::LeftShift, K::Slash}, {lshift, {0x21BF, '?'}}},
      {{K::Space}, {{0x2020, ' '}}},
      {{K::Enter}, {{0x200D, 0}}},
      {{K::KpEnter}, {{0x206C, 0}}},
      {{K::Kp7}, {{0x2067, '7'}}},
      {{K::LeftShift, K::Kp7}, {lshift, {0x2167, 0}}},
      {{K::KpDecimal}, {{0x206E, '.'}}},
      {{K::KpMultiply}, {{0x206A, '*'}}},
      {{K::LeftShift, K::KpAdd}, {lshift, {0x216B, '+'}}},
      {{K::KpSubtract}, {{0x206D, '-'}}},
      {{K::LeftShift, K::KpDivide}, {lshift, {0x216F, '/'}}},
      {{K::Left}, {{0x2025, 0}}},  // its extra Shift codes leave the shift state alone
      {{K::LeftShift, K::Left}, {lshift, {0x2125, 0}}},
      {{K::Home}, {{0x2024, 0}}},
      {{K::Delete}, {{0x202E, 0}}},
      {{K::PageDown}, {{0x2022, 0}}},
      {{K::PrintScreen}, {{0x202C, 0}}},
      {{K::LeftAlt, K::PrintScreen}, {{0x24A4, 0}}},  // SysRq is ignored
      {{K::F1}, {{0x2070, 0}}},
      {{K::F7}, {{0x2076, 0}}},
      {{K::Escape}, {{0x201B, 0}}},
      {{K::Backspace}, {{0x2008, 0}}},
      {{K::HankakuZenkaku}, {{0x2019, 0}}},
      {{K::KatakanaHiragana}, {{0x2015, 0}}},
      {{K::Henkan}, {{0x201C, 0}}},
      {{K::Muhenkan}, {{0x201D, 0}}},
  });
}

// The keyboard's own codes on the wire, by the Num Lock LED the firmware set and the
// modifiers held (acknowledges left out).
TEST(KeyboardBoard, ExtraShiftCodesFollowNumLockAndShift) {
  KeyboardRig rig;
  ASSERT_EQ(rig.boot(), 0);
  struct Row {
    std::vector<Ps2Key> chord;
    Bytes wire;
  };
  const std::vector<Row> rows = {
      {{K::Left}, {0xE0, 0x12, 0xE0, 0x6B, 0xE0, 0xF0, 0x6B, 0xE0, 0xF0, 0x12}},
      {{K::LeftShift, K::Left}, {0x12, 0xE0, 0x6B, 0xE0, 0xF0, 0x6B, 0xF0, 0x12}},
      {{K::KpDivide}, {0xE0, 0x4A, 0xE0, 0xF0, 0x4A}},
      {{K::LeftShift, K::KpDivide}, {0x12, 0xE0, 0xF0, 0x12, 0xE0, 0x4A, 0xE0, 0xF0, 0x4A, 0xE0, 0x12, 0xF0, 0x12}},
      {{K::PrintScreen}, {0xE0, 0x12, 0xE0, 0x7C, 0xE0, 0xF0, 0x7C, 0xE0, 0xF0, 0x12}},
      {{K::LeftCtrl, K::PrintScreen}, {0x14, 0xE0, 0x7C, 0xE0, 0xF0, 0x7C, 0xF0, 0x14}},
      {{K::LeftAlt, K::PrintScreen}, {0x11, 0x84, 0xF0, 0x84, 0xF0, 0x11}},
      {{K::LeftCtrl, K::Pause}, {0x14, 0xE0, 0x7E, 0xE0, 0xF0, 0x7E, 0xF0, 0x14}},
      {{K::NumLock}, {0x77, 0xF0, 0x77}},  // Num Lock LED off from here on
      {{K::Left}, {0xE0, 0x6B, 0xE0, 0xF0, 0x6B}},
      {{K::LeftShift, K::Left}, {0x12, 0xE0, 0xF0, 0x12, 0xE0, 0x6B, 0xE0, 0xF0, 0x6B, 0xE0, 0x12, 0xF0, 0x12}},
      {{K::RightShift, K::Insert}, {0x59, 0xE0, 0xF0, 0x59, 0xE0, 0x70, 0xE0, 0xF0, 0x70, 0xE0, 0x59, 0xF0, 0x59}},
  };
  auto keyboard_bytes = [&] {
    Bytes v;
    for (std::uint8_t b : rig.wire().values(false))
      if (b != 0xFA) v.push_back(b);
    return v;
  };
  for (const Row &row : rows) {
    const std::size_t before = keyboard_bytes().size();
    rig.typist().stroke(row.chord);
    ASSERT_TRUE(rig.settle());
    const Bytes all = keyboard_bytes();
    EXPECT_EQ(Bytes(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), row.wire)
        << "stroke " << &row - rows.data();
  }
  for (const ps2test::WireByte &b : rig.wire().bytes()) EXPECT_TRUE(b.ok) << ps2test::describe({b});
  EXPECT_EQ(rig.keyboard().leds(), 0x00);
}

TEST(KeyboardBoard, LockKeysToggleTheirStateAndTheLeds) {
  KeyboardRig rig;
  ASSERT_EQ(rig.boot(), 0);
  // Caps Lock alone is queued but toggles nothing and sends no LED command.
  expect_strokes(rig, {{{K::CapsLock}, {{0x2014, 0}}}, {{K::A}, {{0x2041, 'a'}}}});
  EXPECT_EQ(rig.keyboard().host_bytes(), kInitCommands);
  EXPECT_EQ(rig.keyboard().leds(), 0x02);

  expect_strokes(rig, {
      {{K::LeftShift, K::CapsLock}, {{0x21A0, 0}, {0x6114, 0}}},
      {{K::A}, {{0x6041, 'A'}}},
      {{K::LeftShift, K::A}, {{0x61A0, 0}, {0x6141, 'a'}}},
  });
  EXPECT_EQ(rig.keyboard().leds(), 0x06);

  expect_strokes(rig, {
      {{K::NumLock}, {{0x4090, 0}}},
      {{K::Kp7}, {{0x4067, 0}}},
      {{K::LeftShift, K::Left}, {{0x41A0, 0}, {0x4125, 0}}},
      {{K::ScrollLock}, {{0x5091, 0}}},
      {{K::Pause}, {{0x52A2, 0}, {0x7290, 0}}},  // Ctrl, then Num Lock: on again
  });
  EXPECT_EQ(rig.keyboard().leds(), 0x07);
  EXPECT_EQ(shiftkeys(), KS_CAPSLOCK | KS_NUMLOCK | KS_SCROLLLOCK);
}

TEST(KeyboardBoard, OnlyTheLastKeyRepeatsAndModifierRepeatsAreIgnored) {
  KeyboardRig rig;
  ASSERT_EQ(rig.boot(), 0);
  sim::Ps2Keyboard &kb = rig.keyboard();
  kb.press(K::LeftShift);
  rig.run(ms(1000));
  kb.release(K::LeftShift);
  kb.press(K::A);
  rig.run(ms(200));
  kb.press(K::B);  // from now on only B repeats: after 500 ms, then every 91.7 ms
  rig.run(ms(1000));
  kb.release(K::B);
  rig.run(ms(1000));
  kb.release(K::A);
  ASSERT_TRUE(rig.settle());
  std::vector<Key> want = {{0x21A0, 0}, {0x2041, 'a'}};
  want.insert(want.end(), 7, Key{0x2042, 'b'});  // at 0, 500, 592, 683, 775, 867 and 959 ms
  EXPECT_EQ(rig.keys(), want);
}

TEST(KeyboardBoard, AFrameWithBadParityIsAskedForAgain) {
  KeyboardRig rig;
  ASSERT_EQ(rig.boot(), 0);
  rig.keyboard().corrupt_parity(1);
  expect_strokes(rig, {{{K::A}, {{0x2041, 'a'}}}});
  EXPECT_EQ(rig.keyboard().host_bytes(), (Bytes{0xFF, 0xED, 0x02, 0xFE}));
}

TEST(KeyboardBoard, NoiseOnTheDataLineIsCaughtByTheParityBit) {
  KeyboardRig rig;
  ASSERT_EQ(rig.boot(), 0);
  rig.run(ms(10));
  // The make code 1C starts at once; its data bit 2 (a 1) is sampled at the 4th falling
  // edge, 20 + 3 x 80 us after the start bit. A 10 us spike low lies over it.
  const sim::Cycle t = rig.now();
  rig.keyboard().glitch(sim::Ps2Keyboard::Line::Data, t + sim::cycles_from_seconds(255e-6),
                        sim::cycles_from_seconds(10e-6));
  rig.keyboard().press(K::A);
  rig.keyboard().act_at(t + ms(20), {K::A, false});
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.keys(), (std::vector<Key>{{0x2041, 'a'}}));
  EXPECT_EQ(rig.keyboard().host_bytes(), (Bytes{0xFF, 0xED, 0x02, 0xFE}));
}

TEST(KeyboardBoard, AScanCodeMeetingAFullRingIsDroppedAndAskedForAgain) {
  KeyboardRig rig;
  ASSERT_EQ(rig.boot(), 0);
  // Once the make code of A is past the point where the keyboard would give it up, fifteen
  // extended prefixes fill the ring; the decoder leaves them, waiting for their final byte,
  // so the byte finds no room.
  rig.keyboard().press(K::A);
  ASSERT_TRUE(rig.run_until([] { return receivecount >= 9; }, ms(10), ms(0.005)));
  for (unsigned i = 0; i < PS2_SCANCODE_RING_SIZE; ++i) scancodebuf[i] = 0xE0;
  scancodebufp2 = scancodebuf;
  scancodebufp1 = scancodebuf + PS2_SCANCODE_RING_SIZE - 1;
  ASSERT_TRUE(rig.run_until([&] { return rig.keyboard().host_bytes().size() == 4; }, ms(10), ms(0.02)));
  EXPECT_EQ(rig.keyboard().host_bytes().back(), 0xFE) << "the dropped byte is asked for again";
  EXPECT_TRUE(scancodebuffull());
  scancodebufp2 = scancodebufp1;  // the prefixes are gone before the keyboard sends the byte again
  rig.keyboard().act_at(rig.now() + ms(20), {K::A, false});
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.keys(), (std::vector<Key>{{0x2041, 'a'}}));
  EXPECT_EQ(rig.keyboard().host_bytes(), (Bytes{0xFF, 0xED, 0x02, 0xFE}));
  EXPECT_EQ(ps2keystatus[VK_A], 0);
}

// The foreground takes no key for 2.25 seconds while a person types on, with Shift: the key
// queue fills, the decoder leaves the bytes in the ring, the driver holds the clock low
// before the ring is full, and the keyboard keeps its codes in its own buffer. Once keys
// are taken again the clock is let go, the keyboard resumes, and every key arrives in order.
TEST(KeyboardBoard, AFullKeyQueueHoldsTheKeyboardOffAndNoKeyIsLost) {
  KeyboardRig rig;
  ASSERT_EQ(rig.boot(), 0);
  sim::Cycle low_since = 0, longest_low = 0;
  std::vector<sim::Cycle> holds_ended;  // the ends of clock lows longer than a millisecond
  rig.board().port_b.listen(1u << sim::pin::kPs2Clock, [&](sim::Cycle now, std::uint32_t levels, std::uint32_t) {
    if (!(levels >> sim::pin::kPs2Clock & 1)) {
      low_since = now;
    } else {
      longest_low = std::max(longest_low, now - low_since);
      if (now - low_since > ms(1)) holds_ended.push_back(now);
    }
  });
  reading_paused = 1;
  std::string text;
  for (int i = 0; i < 120; ++i) text += static_cast<char>(i % 3 == 0 ? 'A' + i % 26 : 'a' + i % 26);
  rig.typist().type(text);  // 120 strokes, a stroke every two frames: 4 s
  rig.run(sim::cycles_from_seconds(2.25));  // 67 strokes: the queue's 63 and more
  EXPECT_TRUE(ps2holding) << "the keyboard is held off; keys taken " << rig.keys().size() << ", ring room " << scancoderoom();
  EXPECT_EQ(scancodebuffull(), 0) << "before the ring is full";
  reading_paused = 0;
  ASSERT_TRUE(rig.settle());
  std::string got;
  for (const Key &k : rig.keys())
    if ((k.vkey & 0xFF) != VK_LSHIFT) got += static_cast<char>(k.ch);  // Shift's own, into an empty queue
  EXPECT_EQ(got, text);
  EXPECT_EQ(rig.keyboard().overruns(), 0u);
  ASSERT_FALSE(holds_ended.empty()) << "the wire shows the hold; longest low " << longest_low;
  const auto resumed = std::find_if(rig.wire().bytes().begin(), rig.wire().bytes().end(),
                                    [&](const WireByte &b) { return !b.from_host && b.at > holds_ended.back(); });
  EXPECT_NE(resumed, rig.wire().bytes().end()) << "the keyboard sends again after the hold";
  EXPECT_EQ(rig.keyboard().host_bytes(), (Bytes{0xFF, 0xED, 0x02})) << "no Resend: nothing was dropped";
  std::printf("the clock was held low for at most %.1f ms\n", sim::seconds_from_cycles(longest_low) * 1e3);
}

// Beyond what the key queue, the ring and the keyboard's 16 bytes hold (four seconds
// without a key read), the keyboard loses keys and sends its overrun code: the driver takes
// it for noise, so what arrives is what was typed with keys missing, never a key that was
// not typed, and typing goes on normally afterwards.
TEST(KeyboardBoard, AKeyboardOverrunLosesKeysButMakesNone) {
  KeyboardRig rig;
  ASSERT_EQ(rig.boot(), 0);
  reading_paused = 1;
  std::string text;
  for (int i = 0; i < 150; ++i) text += static_cast<char>('a' + i % 26);
  rig.typist().type(text);  // 150 strokes, five seconds
  rig.run(sim::cycles_from_seconds(4));
  reading_paused = 0;
  rig.typist().type("XYZ");
  ASSERT_TRUE(rig.settle());
  EXPECT_GE(rig.keyboard().overruns(), 1u);
  const std::vector<std::uint8_t> from_keyboard = rig.wire().values(false);
  EXPECT_NE(std::find(from_keyboard.begin(), from_keyboard.end(), 0x00), from_keyboard.end()) << "the overrun code";
  std::string got;
  for (const Key &k : rig.keys())
    if ((k.vkey & 0xFF) != VK_LSHIFT) got += static_cast<char>(k.ch);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got.substr(got.size() - 3), "XYZ");
  const std::string before = got.substr(0, got.size() - 3);
  EXPECT_LT(before.size(), text.size()) << "keys were lost";
  std::size_t at = 0;  // what arrived is the text with keys left out
  for (char c : before) {
    at = text.find(c, at);
    ASSERT_NE(at, std::string::npos) << "\"" << before << "\" is not the typed text with keys missing";
    ++at;
  }
}

TEST(KeyboardBoard, AFrameCutShortIsAbandonedAfter21Ticks) {
  KeyboardRig rig;
  ASSERT_EQ(rig.boot(), 0);
  rig.keyboard().cut_frame(4, ms(5));  // then silence, then the whole chunk again
  rig.keyboard().press(K::A);
  const sim::Cycle step = 200;
  ASSERT_TRUE(rig.run_until([] { return receivecount != 0; }, ms(5), step));
  const sim::Cycle started = rig.now();
  ASSERT_TRUE(rig.run_until([] { return receivecount == 4; }, ms(1), step));
  ASSERT_TRUE(rig.run_until([] { return receivecount == 0; }, ms(5), step));
  const double ticks = static_cast<double>(rig.now() - started) / kTick;
  EXPECT_GT(ticks, 19.9);  // measured to 200 cycles
  EXPECT_LT(ticks, 21.1);
  EXPECT_EQ(ps2receivetime, 21u);

  rig.keyboard().release(K::A);
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.keys(), (std::vector<Key>{{0x2041, 'a'}}));
  EXPECT_EQ(rig.keyboard().host_bytes(), kInitCommands) << "no error, so no Resend";
}

// A keyboard unplugged with keys held sends no breaks for them; plugged in again, it
// announces itself with 0xAA, which releases every key and has the LEDs set again.
TEST(KeyboardBoard, AKeyboardPluggedInAgainStartsWithNoKeyHeldAndItsLedsSet) {
  KeyboardRig rig;
  ASSERT_EQ(rig.boot(), 0);
  sim::Ps2Keyboard &kb = rig.keyboard();
  kb.press(K::LeftShift);
  kb.press(K::LeftCtrl);
  ASSERT_TRUE(rig.settle());
  ASSERT_EQ(shiftkeys(), KS_SHIFT | KS_CTRL | KS_NUMLOCK);
  kb.set_plugged_in(false);
  kb.release(K::LeftShift);  // let go while unplugged: no break reaches the machine
  rig.run(ms(100));
  kb.set_plugged_in(true);   // Ctrl is still held while the keyboard comes up
  rig.run(ms(700));
  EXPECT_EQ(shiftkeys(), KS_NUMLOCK) << "the 0xAA of the keyboard released Shift and Ctrl";
  EXPECT_EQ(ps2keystatus[VK_LSHIFT] + ps2keystatus[VK_LCONTROL], 0);
  EXPECT_EQ(kb.leds(), 0x02) << "the Num Lock LED is set again";
  EXPECT_EQ(kb.host_bytes(), (Bytes{0xFF, 0xED, 0x02, 0xED, 0x02}));
  kb.release(K::LeftCtrl);
  expect_strokes(rig, {{{K::A}, {{0x2041, 'a'}}}, {{K::LeftShift, K::B}, {{0x21A0, 0}, {0x2142, 'B'}}}});
}

// A byte the keyboard does not acknowledge is sent again at once, without waiting for a
// reply that cannot come.
TEST(KeyboardBoard, AByteWithoutAcknowledgeIsSentAgainAtOnce) {
  KeyboardRig rig;
  ASSERT_EQ(rig.boot(), 0);
  rig.keyboard().withhold_acks(1);
  rig.typist().stroke({K::ScrollLock});
  ASSERT_TRUE(rig.run_until([] { return ps2sendError == PS2ERR_NOACK; }, ms(20), ms(0.05)));
  EXPECT_TRUE(rig.run_until([] { return ps2status == PS2ST_SENDING; }, ms(1), ms(0.05)))
      << "sent again well before a reply could have timed out";
  ASSERT_TRUE(rig.run_until([] { return ps2status == PS2ST_IDLE && ps2ledsent == 0x03; }, ms(20), ms(0.05)));
  EXPECT_EQ(ps2sendError, 0);
  EXPECT_EQ(rig.keyboard().host_bytes(), (Bytes{0xFF, 0xED, 0x02, 0xED, 0x03}));
  EXPECT_EQ(rig.keyboard().leds(), 0x03);
}

// A command that goes wrong is sent again; a keyboard that stays away is reset over and
// over (without holding anything up) until it is back, and then gets its LEDs.
TEST(KeyboardBoard, AKeyboardLostDuringACommandIsResetAndGetsItsLedsOnceBack) {
  KeyboardRig rig;
  ASSERT_EQ(rig.boot(), 0);
  sim::Ps2Keyboard &kb = rig.keyboard();
  rig.typist().stroke({K::ScrollLock});
  ASSERT_TRUE(rig.run_until([&] { return ps2status == PS2ST_SENDING; }, ms(50), ms(0.02)));
  kb.set_plugged_in(false);  // while the LED command goes out
  rig.run(ms(2000));
  EXPECT_EQ(ps2recovering, 1);
  EXPECT_EQ(ps2ledsent, 0x02);
  kb.set_plugged_in(true);
  ASSERT_TRUE(rig.run_until([] { return ps2recovering == 0 && ps2status == PS2ST_IDLE && ps2ledsent == 0x03; },
                            ms(3000), ms(1)));
  EXPECT_EQ(kb.leds(), 0x03);
  EXPECT_EQ(kb.host_bytes().back(), 0x03);
  expect_strokes(rig, {{{K::A}, {{0x3041, 'a'}}}, {{K::LeftCtrl, K::C}, {{0x32A2, 0}, {0x3243, 0}}}});
}

}  // namespace
