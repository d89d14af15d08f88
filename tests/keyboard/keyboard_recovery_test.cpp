// A keyboard that refuses the LED command at run time: the command fails for good, the host
// resets the keyboard (its Reset, not the failed command again) until it answers, and once
// it does, sets its LEDs as the lock state says.
#include <gtest/gtest.h>

#include <vector>

#include "keyboard/keyboard_config.h"
#include "tests/keyboard/keyboard_rig.h"

namespace {

using ps2test::KeyboardRig;
using Bytes = std::vector<std::uint8_t>;

TEST(KeyboardRecovery, AKeyboardThatRefusesTheLedCommandIsResetAndGetsItsLedsOnceBack) {
  KeyboardRig rig;
  ASSERT_EQ(rig.boot(), 0);
  auto &kb = rig.keyboard();
  const std::size_t base = kb.host_bytes().size();
  kb.set_refuse_commands(true);  // every byte answered with Resend
  // Shift + Caps Lock (on a JIS keyboard Caps Lock alone is the 英数 key): Caps Lock on.
  kb.press(sim::Ps2Key::LeftShift);
  kb.press(sim::Ps2Key::CapsLock);
  rig.run(sim::cycles_from_seconds(0.05));
  kb.release(sim::Ps2Key::CapsLock);
  kb.release(sim::Ps2Key::LeftShift);
  constexpr std::size_t kSends = PS2_SEND_ATTEMPTS * PS2_COMMAND_ATTEMPTS;  // of the LED command's first byte
  ASSERT_TRUE(rig.run_until([&] { return kb.host_bytes().size() >= base + kSends + 1; }, sim::cycles_from_seconds(2),
                            sim::cycles_from_seconds(1e-3)));
  const Bytes &sent = kb.host_bytes();
  EXPECT_EQ(Bytes(sent.begin() + base, sent.begin() + base + kSends), Bytes(kSends, 0xED)) << "the LED command's sends";
  EXPECT_EQ(sent[base + kSends], 0xFF) << "then the keyboard's Reset";
  kb.set_refuse_commands(false);
  ASSERT_TRUE(rig.run_until([&] { return kb.leds() == 0x06; }, sim::cycles_from_seconds(5), sim::cycles_from_seconds(1e-3)))
      << "the Num Lock and Caps Lock LEDs after the keyboard came back";
}

}  // namespace
