// The scan code decoder and the key queue on their own: bytes put into the scan code ring as
// the receiver would, decoded one event per call as the tick would, key codes taken as the
// foreground would.
#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <vector>

#include "keyboard/ps2decode.h"
#include "keyboard/ps2keyboard.h"
#include "keyboard/ps2line.h"

namespace {

struct Key {  // a key code taken from the queue and its character
  uint16_t vkey;
  unsigned char ch;
  bool operator==(const Key &) const = default;
};
void PrintTo(const Key &k, std::ostream *os) { *os << std::hex << "{0x" << k.vkey << ", 0x" << int(k.ch) << "}"; }

class Decoder : public ::testing::Test {
 protected:
  void SetUp() override { ps2decodereset(); }

  // Puts bytes into the scan code ring as the receiver does.
  static void receive(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
      ASSERT_FALSE(scancodebuffull());
      volatile uint8_t *p = scancodebufp1;
      *p = b;
      scancodebufp1 = ++p == scancodebuf + PS2_SCANCODE_RING_SIZE ? scancodebuf : p;
    }
  }
  // Runs the decoder as the ticks do until the ring is empty.
  static void decode() {
    for (int i = 0; i < 64 && scancodebufp1 != scancodebufp2; ++i) readscancode();
  }
  static std::vector<Key> queued() {
    std::vector<Key> keys;
    for (;;) {
      const unsigned char ch = ps2readkey();
      if (vkey == 0) return keys;
      keys.push_back({vkey, ch});
    }
  }
};

TEST_F(Decoder, AnUnfinishedSequenceStaysInTheRingUntilItsLastByte) {
  receive({0xE0});
  readscancode();
  EXPECT_EQ(scancodebufp2, scancodebuf);
  receive({0xF0});
  readscancode();
  EXPECT_EQ(scancodebufp2, scancodebuf);
  EXPECT_EQ(ps2keystatus[VK_LEFT], 0);

  ps2keystatus[VK_LEFT] = 1;
  receive({0x6B});  // E0 F0 6B: Left released
  readscancode();
  EXPECT_EQ(scancodebufp2, scancodebuf + 3);
  EXPECT_EQ(ps2keystatus[VK_LEFT], 0);
  EXPECT_TRUE(queued().empty());
}

TEST_F(Decoder, ExtraShiftCodesUnknownCodesAndSysRqAreConsumedAndIgnored) {
  // E0 12 / E0 59 and their breaks around a navigation key, the ISO layout's extra key 61,
  // Alt + Print Screen 84 and its break.
  receive({0xE0, 0x12, 0xE0, 0x59, 0xE0, 0xF0, 0x12, 0xE0, 0xF0, 0x59, 0x61, 0x84, 0xF0, 0x84});
  decode();
  EXPECT_EQ(scancodebufp1, scancodebufp2);
  EXPECT_EQ(ps2shiftkey, KS_NUMLOCK);
  EXPECT_EQ(ps2shiftkey_a, 0x0200);
  EXPECT_TRUE(queued().empty());
}

TEST_F(Decoder, ModifierAndLockRepeatsAreQueuedOnceOrdinaryRepeatsEveryTime) {
  receive({0x12, 0x12, 0x12, 0x1C, 0x1C, 0xF0, 0x1C, 0xF0, 0x12, 0x77, 0x77, 0xF0, 0x77});
  decode();
  const std::vector<Key> want = {
      {0x21A0, 0}, {0x2141, 'A'}, {0x2141, 'A'},  // Left Shift once, A at every make
      {0x0090, 0},                                // Num Lock, its state after the toggle
  };
  EXPECT_EQ(queued(), want);
  EXPECT_EQ(ps2shiftkey_a, 0x0000);
  EXPECT_EQ(ps2status, PS2ST_INHIBIT) << "the LED command was requested";
  EXPECT_EQ(ps2sendcomdata, 0x00EDu);
}

TEST_F(Decoder, CapsLockTogglesOnlyWithShiftAndTurnsTheLettersAround) {
  receive({0x58, 0xF0, 0x58});  // Caps Lock alone
  decode();
  EXPECT_EQ(ps2status, PS2ST_IDLE) << "no LED command";
  receive({0x59, 0x58, 0xF0, 0x58, 0x1C, 0xF0, 0x59, 0x1C});  // Right Shift + Caps Lock, Shift + A, A
  decode();
  const std::vector<Key> want = {
      {0x2014, 0}, {0x6114, 0}, {0x6141, 'a'}, {0x6041, 'A'},  // Right Shift found Caps Lock waiting
  };
  EXPECT_EQ(queued(), want);
  EXPECT_EQ(ps2shiftkey_a, 0x0600);
  EXPECT_EQ(ps2sendcomdata, 0x06EDu);
}

TEST_F(Decoder, PauseDecodesAsCtrlAndNumLock) {
  receive({0xE1, 0x14, 0x77, 0xE1, 0xF0, 0x14, 0xF0, 0x77});
  decode();
  const std::vector<Key> want = {{0x22A2, 0}, {0x0290, 0}};
  EXPECT_EQ(queued(), want);
  EXPECT_EQ(ps2shiftkey, 0);
  EXPECT_EQ(ps2keystatus[VK_LCONTROL], 0);
  EXPECT_EQ(ps2keystatus[VK_NUMLOCK], 0);
}

TEST_F(Decoder, AFullKeyQueueLeavesTheBytesInTheRingUntilAKeyIsTaken) {
  for (unsigned i = 0; i < PS2_KEYCODE_RING_SIZE - 1; ++i) {
    receive({0x1C});  // A, typematic
    readscancode();
  }
  receive({0x12, 0x1C});  // Left Shift, A: they wait, Shift too, so A comes with it
  readscancode();
  readscancode();
  EXPECT_EQ(scancoderoom(), PS2_SCANCODE_RING_SIZE - 3u);
  EXPECT_EQ(ps2shiftkey, KS_NUMLOCK);
  EXPECT_EQ(ps2readkey(), 'a');
  decode();
  const std::vector<Key> keys = queued();
  ASSERT_EQ(keys.size(), PS2_KEYCODE_RING_SIZE - 1);
  EXPECT_EQ(keys.back(), (Key{0x2141, 'A'}));
  EXPECT_EQ(ps2readkey(), 0);
  EXPECT_EQ(vkey, 0);
}

}  // namespace
