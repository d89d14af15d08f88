// Every printable character of the JIS layout typed on the booted editor, on each key with
// no Shift, the left Shift and the right Shift, against the keyboard model's own layout
// table: what lands in the text is what the key types on a JIS keyboard.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "sim/devices/ps2_keys.h"
#include "tests/support/booted_editor.h"

namespace {

using namespace testsupport;

class JisTyping : public testing::TestWithParam<Build> {};

// The model's layout inverted: (key, Shift) to the printable character it types.
std::map<std::pair<Ps2Key, bool>, char> layout() {
  std::map<std::pair<Ps2Key, bool>, char> m;
  for (int c = 0x20; c <= 0x7E; c++) {
    auto s = sim::jis_stroke_for(static_cast<char>(c));
    EXPECT_TRUE(s) << "no key types '" << static_cast<char>(c) << "'";
    if (!s) continue;
    EXPECT_TRUE(m.emplace(std::pair{s->key, s->shift}, static_cast<char>(c)).second)
        << "two characters on one stroke: '" << static_cast<char>(c) << "'";
  }
  return m;
}

TEST_P(JisTyping, EveryPrintableCharacterWithAndWithoutShiftIsTheLayoutsCharacter) {
  const auto chars = layout();
  // What the keys type with each Shift state; where the table names no character for a
  // stroke of a character key, the key types nothing (Shift+0), except Ro, which types the
  // backslash (0x5C, shown as the yen sign) like the Yen key, and Space, a space with Shift
  // too: the table gives each character one stroke.
  std::map<std::pair<Ps2Key, bool>, char> want = chars;
  want[{Ps2Key::Ro, false}] = 0x5C;
  want[{Ps2Key::Space, true}] = ' ';
  std::string expected, typed;
  std::vector<Chord> strokes;
  std::map<Ps2Key, bool> keys;
  for (const auto &[stroke, ch] : chars) keys[stroke.first] = true;
  for (const auto &[k, unused] : keys) {
    (void)unused;
    for (int s = 0; s < 3; s++) {
      Chord c = s == 0 ? key(k) : Chord{k, {s == 1 ? Ps2Key::LeftShift : Ps2Key::RightShift}};
      strokes.push_back(c);
      auto it = want.find({k, s != 0});
      if (it != want.end()) expected += it->second;
      typed += std::string(sim::key_info(k).name) + (s == 0 ? " " : s == 1 ? "+LShift " : "+RShift ");
    }
  }
  ASSERT_EQ(keys.size(), 49u) << "letters, digits, space and the punctuation keys of the JIS layout";

  BootedEditor ed(GetParam());
  ed.boot();
  for (size_t i = 0; i < strokes.size(); i++) {
    ed.push(strokes[i]);
    if (i % 4 == 3) ed.settle();
  }
  ed.settle();
  EXPECT_EQ(ed.text(), expected) << "typed: " << typed;
  // Each character shows as its own code on the screen, row after row.
  std::string shown;
  for (int y = 0; y * TEXT_COLUMNS < static_cast<int>(expected.size()); y++) {
    std::string r;
    for (int x = 0; x < TEXT_COLUMNS && y * TEXT_COLUMNS + x < static_cast<int>(expected.size()); x++)
      r += static_cast<char>(ed.element(TVRAM, "TVRAM", static_cast<std::size_t>(y * TEXT_COLUMNS + x)));
    shown += r;
  }
  // The cursor stands on the cell after the last character; every cell before it is text.
  EXPECT_EQ(shown, expected);
}

// Caps Lock (with Shift, as the JIS layout has it) turns the letters around and leaves the
// other keys alone.
TEST_P(JisTyping, CapsLockTurnsOnlyTheLettersAround) {
  BootedEditor ed(GetParam());
  ed.boot();
  ed.press({shift(Ps2Key::CapsLock)});
  ed.press({key(Ps2Key::A), shift(Ps2Key::Z), key(Ps2Key::Digit1), shift(Ps2Key::Digit1)});
  ed.press({key(Ps2Key::At), shift(Ps2Key::At), key(Ps2Key::Semicolon), shift(Ps2Key::Semicolon)});
  ed.press({shift(Ps2Key::CapsLock), key(Ps2Key::A), shift(Ps2Key::Z)});
  EXPECT_EQ(ed.text(), "Az1!@`;+aZ");
}

INSTANTIATE_TEST_SUITE_P(Builds, JisTyping, testing::Values(Build::Native, Build::Chip), build_case_name);

}  // namespace
