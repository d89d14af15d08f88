// The keyboard line's rarer edges, on the board through the driver's real path:
// - a keyboard that gives up clocking in the host's byte and begins a byte of its own as if
//   the line were free: the host sees the clock begin anew, takes the line back at once (the
//   keyboard's frame is cut before its point of no return, so it sends that key again) and
//   sends its byte again; no key is lost;
// - a Resend during the wait for the self-test, to a keyboard that hears the host while it
//   tests itself and answers with its last byte (the Reset's FA): the wait goes on for the
//   self-test's time, and the FA sent again is no failed Reset;
// - a self-test that fails ends the bring-up when the keyboard says so, not at the time-out;
// - the Reset of a keyboard lost at run time is itself sent again, as a Reset and without a
//   pause, while its attempts last; then comes the pause; a keyboard plugged in again with
//   every lock off keeps its keys held, one with Scroll Lock alone on gets it back; a Resend
//   that fails inside a command is owed again;
// - a bring-up whose LED command fails reports it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keyboard/keyboard_config.h"
#include "keyboard/ps2line.h"
#include "tests/keyboard/keyboard_rig.h"

namespace {

using ps2test::Key;
using ps2test::KeyboardRig;
using K = sim::Ps2Key;
using Bytes = std::vector<std::uint8_t>;

class BrokenOffHostByte : public testing::TestWithParam<int> {};

sim::Cycle ms(double v) { return sim::cycles_from_seconds(v * 1e-3); }
sim::Cycle us(double v) { return sim::cycles_from_seconds(v * 1e-6); }

// Scroll Lock (the driver sends the LED command at once) and keys pressed behind it as fast
// as the keyboard takes them, so that the byte it begins of its own is a key's make code.
TEST_P(BrokenOffHostByte, TheHostTakesTheLineBackSendsAgainAndNoKeyIsLost) {
  KeyboardRig rig;
  ASSERT_EQ(rig.boot(), 0);
  auto &kb = rig.keyboard();
  const std::size_t base = kb.host_bytes().size();
  kb.break_off_host_byte(GetParam());
  kb.press(K::ScrollLock);  // by hand: the keys' codes wait in the keyboard's buffer at once
  for (char c : std::string("abcdef")) kb.type_char(c);
  kb.release(K::ScrollLock);
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(kb.host_bytes_broken_off(), 1) << "the fault came about";
  EXPECT_EQ(rig.keys(), (std::vector<Key>{{0x3091, 0},
                                          {0x3041, 'a'},
                                          {0x3042, 'b'},
                                          {0x3043, 'c'},
                                          {0x3044, 'd'},
                                          {0x3045, 'e'},
                                          {0x3046, 'f'}}))
      << "every key, in order";
  EXPECT_EQ(kb.leds(), 0x03) << "Num Lock and Scroll Lock";
  EXPECT_EQ(kb.overruns(), 0u);
  const Bytes sent(kb.host_bytes().begin() + static_cast<std::ptrdiff_t>(base), kb.host_bytes().end());
  EXPECT_EQ(sent, (Bytes{0xED, 0x03})) << "the LED command taken once, its first byte on the second try";
}

// After the first clocks (the start of the data bits) up to the last data bit.
INSTANTIATE_TEST_SUITE_P(Clocks, BrokenOffHostByte, testing::Values(1, 4, 8),
                         [](const testing::TestParamInfo<int> &i) {
                           return "After" + std::to_string(i.param) + "Clocks";
                         });

// A frame of noise on both lines (11 clock pulses, data 0xFF with a wrong parity bit) while
// the keyboard tests itself after the Reset: the host asks for it again.
void noise_frame(sim::Ps2Keyboard &kb, sim::Cycle at) {
  using Line = sim::Ps2Keyboard::Line;
  const sim::Cycle period = us(80);
  for (int clock = 0; clock < 11; ++clock) {
    const sim::Cycle fall = at + clock * period;
    kb.glitch(Line::Clock, fall, period / 2);
    if (clock == 0 || clock == 9) kb.glitch(Line::Data, fall - us(10), us(30));  // start bit; parity 0
  }
}

TEST(SelfTestWait, AResendEarlyInTheSelfTestWaitsForItsWholeTimeAndTheRepeatedAckIsNoFailure) {
  sim::BoardConfig config;
  config.keyboard.hears_host_in_self_test = true;
  KeyboardRig rig(config);
  auto &kb = rig.keyboard();
  // The Reset acknowledged: the keyboard's self-test begins.
  const auto reset_acked = [&] {
    const Bytes &h = kb.host_bytes();
    const Bytes &s = kb.sent_bytes();
    return std::find(h.begin(), h.end(), 0xFF) != h.end() && !s.empty() && s.back() == 0xFA;
  };
  ASSERT_TRUE(rig.run_until(reset_acked, sim::cycles_from_seconds(3), us(50)));
  const sim::Cycle acked_at = rig.now();
  noise_frame(kb, acked_at + ms(20));
  ASSERT_EQ(rig.boot(), 0) << "the keyboard comes up";
  EXPECT_GE(rig.now() - acked_at, kb.params().self_test) << "after its whole self-test";
  EXPECT_EQ(kb.host_bytes(), (Bytes{0xFF, 0xFE, 0xED, 0x02})) << "one Reset, the Resend, the LEDs";
  EXPECT_EQ(kb.leds(), 0x02);
  rig.typist().type("ok");
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.keys(), (std::vector<Key>{{0x204F, 'o'}, {0x204B, 'k'}}));
}

TEST(SelfTestWait, AFailedSelfTestEndsTheBringUpWhenTheKeyboardSaysSo) {
  KeyboardRig rig;
  auto &kb = rig.keyboard();
  kb.set_self_test_fails(true);
  const auto reset_answered = [&] {  // the Reset acknowledged, its self-test failed
    const Bytes &s = kb.sent_bytes();
    return s.size() >= 2 && s[s.size() - 2] == 0xFA && s.back() == 0xFC;
  };
  ASSERT_TRUE(rig.run_until(reset_answered, sim::cycles_from_seconds(3), us(50)));
  EXPECT_TRUE(rig.run_until([] { return ps2test::init_result != ps2test::kInitRunning; }, ms(20), us(50)))
      << "the bring-up waits on after the keyboard's FC";
  EXPECT_EQ(ps2test::init_result, -1);
  EXPECT_EQ(ps2sendError, PS2ERR_RESET);
}

TEST(KeyboardRecoveryEdges, TheResetOfALostKeyboardIsSentAgainAsAResetWithoutAPauseWhileItsAttemptsLast) {
  KeyboardRig rig;
  ASSERT_EQ(rig.boot(), 0);
  auto &kb = rig.keyboard();
  const std::size_t base = kb.host_bytes().size();
  kb.set_refuse_commands(true);
  kb.press(K::ScrollLock);  // the LED command: refused until it fails for good
  kb.release(K::ScrollLock);
  constexpr std::size_t kSends = PS2_SEND_ATTEMPTS * PS2_COMMAND_ATTEMPTS;  // of one command
  // The LED command's sends, the Reset's, and the first of the Reset after the pause.
  const auto sent = [&] { return kb.host_bytes().size() - base; };
  ASSERT_TRUE(rig.run_until([&] { return sent() >= 2 * kSends + 1; }, sim::cycles_from_seconds(3), us(100)));
  const Bytes bytes(kb.host_bytes().begin() + static_cast<std::ptrdiff_t>(base + kSends), kb.host_bytes().end());
  EXPECT_EQ(bytes, Bytes(kSends + 1, 0xFF)) << "every send of the Reset's attempts is a Reset";
  std::vector<sim::Cycle> at;  // when each host byte began
  for (const ps2test::WireByte &b : rig.wire().bytes())
    if (b.from_host) at.push_back(b.at);
  ASSERT_EQ(at.size(), kb.host_bytes().size());
  for (std::size_t i = base + kSends + 1; i < base + 2 * kSends; ++i)
    EXPECT_LT(at[i] - at[i - 1], ms(50)) << "send " << i - base - kSends << " of the Reset follows the one before";
  EXPECT_GE(at[base + 2 * kSends] - at[base + 2 * kSends - 1], ms(0.9 * PS2_RECOVERY_PAUSE_TICKS / 10))
      << "the pause once the Reset's attempts are spent";
  kb.set_refuse_commands(false);
  ASSERT_TRUE(rig.run_until([&] { return kb.leds() == 0x03; }, sim::cycles_from_seconds(5), ms(1)));
  rig.typist().type("x");
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.keys().back(), (Key{0x3058, 'x'}));
}

// With every lock off the driver has no LED command to send when the keyboard comes back:
// its 0xAA is taken once, and keys held afterwards stay held.
TEST(KeyboardRecoveryEdges, AKeyboardPluggedInAgainWithTheLocksOffKeepsItsKeysHeld) {
  KeyboardRig rig;
  ASSERT_EQ(rig.boot(), 0);
  auto &kb = rig.keyboard();
  rig.typist().stroke({K::NumLock});
  ASSERT_TRUE(rig.settle());
  ASSERT_EQ(kb.leds(), 0x00);
  kb.set_plugged_in(false);
  rig.run(ms(100));
  const std::size_t announced = kb.sent_bytes().size();
  kb.set_plugged_in(true);
  ASSERT_TRUE(rig.run_until([&] { return kb.sent_bytes().size() > announced; }, sim::cycles_from_seconds(2), ms(1)));
  ASSERT_EQ(kb.sent_bytes().back(), 0xAA);
  rig.typist().type("Ab");
  ASSERT_TRUE(rig.settle());
  const std::vector<Key> keys = rig.keys();
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(keys[keys.size() - 2].ch, 'A') << "Shift held while A was typed";
  EXPECT_EQ(keys.back().ch, 'b');
}

// The reply to the LED command's first byte arrives with a wrong parity bit, and the Resend
// put in for it is not acknowledged: the Resend is owed again, and goes first when the
// command starts over.
TEST(KeyboardRecoveryEdges, AResendThatFailsInsideACommandGoesFirstWhenTheCommandStartsOver) {
  KeyboardRig rig;
  ASSERT_EQ(rig.boot(), 0);
  auto &kb = rig.keyboard();
  const std::size_t base = kb.host_bytes().size();
  kb.press(K::ScrollLock);
  kb.release(K::ScrollLock);
  ASSERT_TRUE(rig.run_until([&] { return kb.host_bytes().size() > base; }, sim::cycles_from_seconds(1), us(20)));
  ASSERT_EQ(kb.host_bytes().back(), 0xED);
  kb.corrupt_parity(1);  // its FA
  kb.withhold_acks(1);   // the Resend for it
  ASSERT_TRUE(rig.run_until([&] { return kb.leds() == 0x03; }, sim::cycles_from_seconds(2), ms(1)));
  const Bytes sent(kb.host_bytes().begin() + static_cast<std::ptrdiff_t>(base), kb.host_bytes().end());
  EXPECT_EQ(sent, (Bytes{0xED, 0xFE, 0xED, 0x03})) << "the unacknowledged Resend is not taken";
  rig.typist().type("y");
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.keys().back(), (Key{0x3059, 'y'}));
}

// Scroll Lock alone on (LED byte 1): a keyboard that came back is given its LEDs again.
TEST(KeyboardRecoveryEdges, AKeyboardPluggedInAgainGetsScrollLockAloneBack) {
  KeyboardRig rig;
  ASSERT_EQ(rig.boot(), 0);
  auto &kb = rig.keyboard();
  rig.typist().stroke({K::NumLock}).stroke({K::ScrollLock});
  ASSERT_TRUE(rig.settle());
  ASSERT_EQ(kb.leds(), 0x01);
  kb.set_plugged_in(false);
  rig.run(ms(100));
  kb.set_plugged_in(true);
  const auto leds_sent = [&] { return kb.leds() == 0x01 && kb.host_bytes().back() == 0x01; };
  EXPECT_TRUE(rig.run_until(leds_sent, sim::cycles_from_seconds(2), ms(1)))
      << "the LED command after the keyboard's 0xAA";
}

// The keyboard takes the Reset but never acknowledges the LED command: the bring-up fails.
TEST(SelfTestWait, ABringUpWhoseLedCommandFailsReportsIt) {
  KeyboardRig rig;
  auto &kb = rig.keyboard();
  const auto reset_passed = [&] {
    return !kb.host_bytes().empty() && !kb.sent_bytes().empty() && kb.sent_bytes().back() == 0xAA;
  };
  ASSERT_TRUE(rig.run_until(reset_passed, sim::cycles_from_seconds(3), us(50)));
  kb.withhold_acks(PS2_COMMAND_ATTEMPTS);  // one send per attempt: a byte not acknowledged is not asked for again
  EXPECT_EQ(rig.boot(), -1);
  EXPECT_EQ(ps2sendError, PS2ERR_NOACK);
}

}  // namespace
