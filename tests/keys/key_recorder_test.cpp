// A live session's keys written as a key script: what the key feeder plays is what the
// script, parsed again, gives; the waits put every action on its frame from power-on; a key
// in the middle of a frame waits for the next one.
#include <gtest/gtest.h>

#include "sim/board/machine.h"
#include "sim/frontend/keys/key_feeder.h"
#include "sim/frontend/keys/key_script.h"
#include "tests/keys/idle_keyboard_line.h"
#include "tests/support/tvwriter_process.h"

namespace {

using namespace sim::frontend;
using sim::kFrameCycles;

Stroke ch(std::uint8_t c, Mods mods = 0) { return Stroke{.ch = c, .chord = {Key{}, mods}}; }
Stroke key(Key k, Mods mods = 0) { return Stroke{.ch = 0, .chord = {k, mods}}; }

TEST(KeyRecorder, StrokesAreWrittenAsTheScriptLanguageHasThem) {
  const struct {
    Stroke stroke;
    const char *text;
  } cases[] = {
      {ch('a'), "a"},           {ch('<'), "<<"},         {ch(0x5C), "\\"},         {ch(' '), " "},
      {key(Key::Enter), "<Enter>"}, {key(Key::KpDecimal), "<KPDot>"}, {key(Key::V, kCtrl), "<Ctrl+V>"},
      {key(Key::End, kCtrl | kShift), "<Ctrl+Shift+End>"}, {ch(':', kAlt), "<Alt+Colon>"},
      {ch('*', kAlt), "<Alt+Shift+Colon>"},  // Shift+: on the JIS layout
      {key(Key::A), "a"},       {key(Key::Digit7), "7"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(script_text(c.stroke), c.text);
    // Parsed again, it plays the same keys: the same stroke, or the chord the layout makes.
    const auto steps = parse_key_script(script_text(c.stroke));
    ASSERT_EQ(steps.size(), 1u) << c.text;
    EXPECT_TRUE(std::holds_alternative<Stroke>(steps[0])) << c.text;
  }
}

class KeyRecorderSession : public testing::Test {
 protected:
  KeyRecorderSession() : machine_({}, idle_keyboard_line), keys_(machine_.board().keyboard, {.interval = 2 * kFrameCycles, .hold = kFrameCycles}) {}
  tvw_test::ScratchDir dir_;
  sim::Machine machine_;
  KeyFeeder keys_;
};

TEST_F(KeyRecorderSession, EveryActionLandsOnItsFrameAndTheScriptSaysSo) {
  const std::string path = dir_.file("keys.txt");
  KeyRecorder recorder(path);
  keys_.record_to(&recorder);
  machine_.run_cycles(40 * kFrameCycles + 12345);  // in the middle of frame 40
  keys_.stroke(ch('H'));                             // goes at frame 41
  keys_.stroke(ch('i'));                             // at 43, one interval on
  machine_.run_frames(10);
  keys_.press(key(Key::Left, kShift));               // Shift, then Left, at 51
  machine_.run_frames(30);
  EXPECT_TRUE(machine_.board().keyboard.held(Key::Left));
  keys_.release(key(Key::Left));                     // Left, then Shift, at 81
  keys_.stroke(key(Key::Enter));
  machine_.run_frames(5);
  EXPECT_FALSE(machine_.board().keyboard.held(Key::LeftShift));
  keys_.record_to(nullptr);
  EXPECT_EQ(recorder.finish(machine_.now()), 85u);
  const std::string script = tvw_test::read_file(path);
  EXPECT_EQ(script,
            "<wait 41>Hi<wait 6><press LeftShift><press Left><wait 30><release Left><release LeftShift><Enter>\n"
            "<wait 2>\n");
  // The script's own timeline: 85 frames, the length --frames gives the replay.
  EXPECT_EQ(script_frames(parse_key_script(script), 2), 85u);
}

}  // namespace
