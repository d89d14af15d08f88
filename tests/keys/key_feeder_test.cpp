// Strokes and real presses on the keyboard model: the Shift a character needs, chords
// pressed in order and released in reverse, and a modifier shared by two held keys that goes
// up with the last of them.
#include <gtest/gtest.h>

#include "sim/board/machine.h"
#include "sim/frontend/keys/key_feeder.h"
#include "tests/keys/idle_keyboard_line.h"

namespace {

using namespace sim::frontend;
using sim::kFrameCycles;

class KeyFeederTest : public testing::Test {
 protected:
  KeyFeederTest() : machine_({}, idle_keyboard_line), keys_(keyboard(), {.interval = 2 * kFrameCycles, .hold = kFrameCycles}) {
    machine_.run_frames(37);  // past the keyboard's self-test, at the start of a frame
  }
  sim::Ps2Keyboard &keyboard() { return machine_.board().keyboard; }
  void run(sim::Cycle cycles) { machine_.run_cycles(cycles); }

  sim::Machine machine_;
  KeyFeeder keys_;
};

TEST_F(KeyFeederTest, AStrokeHoldsItsShiftAndKeyForTheHoldThenReleasesThem) {
  keys_.stroke(Stroke{.ch = '"', .chord = {}});  // Shift + 2 on the JIS layout
  keys_.stroke(Stroke{.ch = 0, .chord = {Key::End, kCtrl | kShift}});
  run(kFrameCycles / 2);
  EXPECT_TRUE(keyboard().held(Key::LeftShift));
  EXPECT_TRUE(keyboard().held(Key::Digit2));
  run(kFrameCycles);
  EXPECT_FALSE(keyboard().held(Key::Digit2));
  EXPECT_FALSE(keyboard().held(Key::LeftShift));
  run(kFrameCycles);  // the second stroke, one interval after the first
  EXPECT_TRUE(keyboard().held(Key::LeftCtrl));
  EXPECT_TRUE(keyboard().held(Key::LeftShift));
  EXPECT_TRUE(keyboard().held(Key::End));
  run(kFrameCycles);
  EXPECT_FALSE(keyboard().held(Key::LeftCtrl) || keyboard().held(Key::LeftShift) || keyboard().held(Key::End));
}

TEST_F(KeyFeederTest, HeldKeysShareAModifierUntilTheLastIsReleased) {
  keys_.press(Stroke{.ch = 0, .chord = {Key::C, kCtrl}});
  keys_.press(Stroke{.ch = 0, .chord = {Key::V, kCtrl}});
  run(kFrameCycles);
  EXPECT_TRUE(keyboard().held(Key::LeftCtrl) && keyboard().held(Key::C) && keyboard().held(Key::V));
  keys_.release(Stroke{.ch = 0, .chord = {Key::C, 0}});  // released with Ctrl no longer reported
  run(kFrameCycles);
  EXPECT_FALSE(keyboard().held(Key::C));
  EXPECT_TRUE(keyboard().held(Key::LeftCtrl));
  keys_.release(Stroke{.ch = 0, .chord = {Key::V, kCtrl}});
  keys_.release(Stroke{.ch = 0, .chord = {Key::V, kCtrl}});  // a second release does nothing
  run(kFrameCycles);
  EXPECT_FALSE(keyboard().held(Key::LeftCtrl) || keyboard().held(Key::V));

  keys_.press(Stroke{.ch = 0, .chord = {Key::Left, kShift}});
  keys_.press(Stroke{.ch = ':', .chord = {Key{}, kAlt}});
  run(kFrameCycles);
  EXPECT_TRUE(keyboard().held(Key::LeftShift) && keyboard().held(Key::Left) && keyboard().held(Key::LeftAlt) &&
              keyboard().held(Key::Colon));
  keys_.release_all();
  run(kFrameCycles);
  for (Key k : {Key::LeftShift, Key::Left, Key::LeftAlt, Key::Colon}) EXPECT_FALSE(keyboard().held(k));
}

}  // namespace
