// The key script language: characters, "<<", named keys, chords and waits, the timeline they
// make, and a message with line and column for every fault.
#include <gtest/gtest.h>

#include "sim/frontend/keys/key_script.h"

namespace {

using namespace sim::frontend;

Stroke ch(std::uint8_t c) { return Stroke{.ch = c, .chord = {}}; }
// Leaves ch at its default and puts the key in chord, the reverse of ch() above, so a typed
// character and a named key stay different steps when compared.
Stroke key(Key k, Mods mods = 0) { return Stroke{.chord = {k, mods}}; }

TEST(KeyScript, CharactersNamedKeysChordsAndWaits) {
  const std::vector<ScriptStep> expected = {
      ch('a'), ch('<'), ch('>'), key(Key::Enter), key(Key::Left, kShift), key(Key::V, kCtrl),
      key(Key::End, kCtrl | kShift), Wait{12}, key(Key::KpDecimal), key(Key::F12), key(Key::Tab),
      ch(0x5C), ch(0x5C), ch('@'), key(Key::PageDown), key(Key::A, kAlt), key(Key::Escape)};
  // The lone > after << is an ordinary character. A tab becomes the Tab key, while \n and \r\n
  // give no step, so a script can be broken into lines freely. The backslash and the yen sign both
  // come out as 0x5C, and names match in either case, as in <pagedown>, <alt+a> and <ESC>.
  EXPECT_EQ(parse_key_script("a<<><Enter><Shift+Left><Ctrl+V><Ctrl+Shift+End><wait 12>\n"
                             "<KPDot><F12>\t\\\u00a5@\r\n<pagedown><alt+a><ESC>\n"),
            expected);
}

TEST(KeyScript, KeysPressedAndReleasedAloneTakeNoTime) {
  const std::vector<ScriptStep> expected = {RawKey{Key::LeftShift, true}, Wait{7}, RawKey{Key::A, true},
                                            RawKey{Key::A, false}, RawKey{Key::LeftShift, false}, ch('b')};
  // The command words and the key names both ignore case: <Release a> lets go of the same key as
  // <press A>.
  EXPECT_EQ(parse_key_script("<press LeftShift><wait 7><press A><Release a><release leftshift>b"), expected);
  EXPECT_EQ(script_frames(expected, 2), 9u);  // b at 7, the cursor two frames on
  // Only the waits count here, 3 + 40 = 43: with no stroke in the script, no interval of 2 is
  // added at the end.
  EXPECT_EQ(script_frames(parse_key_script("<wait 3><press Up><wait 40><release Up>"), 2), 43u);
  // A press takes exactly one bare key; a chord or a missing name throws.
  EXPECT_THROW(parse_key_script("<press Shift+A>"), ScriptError);
  EXPECT_THROW(parse_key_script("<press>"), ScriptError);
}

TEST(KeyScript, EveryNameOfTheLanguageIsItsKey) {
  using K = Key;
  const struct {
    const char *name;
    Key key;
  } names[] = {{"Enter", K::Enter},   {"Esc", K::Escape},     {"Backspace", K::Backspace}, {"Tab", K::Tab},
               {"Space", K::Space},   {"Insert", K::Insert},  {"Delete", K::Delete},       {"Home", K::Home},
               {"End", K::End},       {"PageUp", K::PageUp},  {"PageDown", K::PageDown},   {"Up", K::Up},
               {"Down", K::Down},     {"Left", K::Left},      {"Right", K::Right},         {"F1", K::F1},
               {"F2", K::F2},         {"F3", K::F3},          {"F4", K::F4},               {"F5", K::F5},
               {"F6", K::F6},         {"F7", K::F7},          {"F8", K::F8},               {"F9", K::F9},
               {"F10", K::F10},       {"F11", K::F11},        {"F12", K::F12},             {"KP0", K::Kp0},
               {"KP1", K::Kp1},       {"KP2", K::Kp2},        {"KP3", K::Kp3},             {"KP4", K::Kp4},
               {"KP5", K::Kp5},       {"KP6", K::Kp6},        {"KP7", K::Kp7},             {"KP8", K::Kp8},
               {"KP9", K::Kp9},       {"KPDot", K::KpDecimal}, {"KPEnter", K::KpEnter},    {"NumLock", K::NumLock},
               {"CapsLock", K::CapsLock}};
  for (const auto &n : names) {
    const auto steps = parse_key_script(std::string("<") + n.name + ">");
    // Stops the test before steps[0] is read from an empty result.
    ASSERT_EQ(steps.size(), 1u) << n.name;
    EXPECT_EQ(std::get<Stroke>(steps[0]), key(n.key)) << n.name;
  }
}

TEST(KeyScript, FaultsNameTheirPlace) {
  // Each message is a fragment searched for in the error text, so entries without a line and
  // column check the wording alone. Lines and columns count from 1, the column is that of the
  // opening '<', and it counts characters, not bytes.
  const struct {
    const char *script, *message;
  } cases[] = {
      {"ab<Entr>", "line 1, column 3: unknown key <Entr>"},
      {"x\n  <Enter", "line 2, column 3: '<' without its '>' (type << for a <)"},
      {"<Enter\n>", "line 1, column 1: '<' without its '>' (type << for a <)"},
      {"<wait x>", "line 1, column 1: <wait N> needs a whole number of frames, not 'x'"},
      {"<wait -1>", "<wait N> needs a whole number of frames, not '-1'"},
      {"<Meta+X>", "unknown modifier 'Meta' (Shift, Ctrl or Alt)"},
      {"<Ctrl+Ctrl+X>", "modifier Ctrl twice"},
      {"<a>", "<a> is a character: type it without brackets"},
      {"<>", "unknown key <>"},
      {"caf\u00e9", "line 1, column 4: a character the JIS keyboard cannot type"},
      {"a\x01", "line 1, column 2: a control character; use a named key such as <Enter>"},
      {"a\xff", "line 1, column 2: bytes that are not UTF-8"},
  };
  for (const auto &c : cases) {
    try {
      parse_key_script(c.script);
      // Records the failure without throwing, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.script;
    } catch (const ScriptError &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// A line of 4 million keys, brackets and characters mixed, is read in one pass: the end of the
// line is not looked for again from every '<'.
TEST(KeyScript, ALongLineIsReadInTimeLinearInItsLength) {
  std::string line;
  // Every turn adds two steps, a key and a wait: steps 0 and 1 are Enter and its wait, steps 2 and
  // 3 are a and its wait. That makes about 24 million characters with 3 million '<' and no
  // newline.
  for (int i = 0; i < 2'000'000; ++i) line += i % 2 ? "a<wait 1>" : "<Enter><wait 1>";
  const std::vector<ScriptStep> steps = parse_key_script(line);
  ASSERT_EQ(steps.size(), 4'000'000u);
  EXPECT_EQ(steps[0], ScriptStep{key(Key::Enter)});
  EXPECT_EQ(steps[3], ScriptStep{Wait{1}});
  try {
    parse_key_script(line + "\n<wait 5\n>");
    ADD_FAILURE() << "a '<' whose '>' is on the next line";
  } catch (const ScriptError &e) {
    EXPECT_NE(std::string(e.what()).find("line 2, column 1: '<' without its '>'"), std::string::npos) << e.what();
  }
}

TEST(KeyScript, LengthCountsIntervalsWaitsAndTheLastHold) {
  // With an interval of 3, a goes at 0 and b at 3; the wait runs from 6, when b's interval is
  // over, to 16.
  EXPECT_EQ(script_frames(parse_key_script("ab<wait 10>c"), 3), 19u);  // c at 16, up at 17, then 2
  EXPECT_EQ(script_frames(parse_key_script("a"), 1), 1u);
  // A script that ends in a wait gets no closing interval.
  EXPECT_EQ(script_frames(parse_key_script("<wait 50>"), 2), 50u);
  EXPECT_EQ(script_frames({}, 2), 0u);
  // The card steps take no time; waits add up in 64 bits.
  EXPECT_EQ(parse_key_script("a<Eject><InsertCard><eject>"),
            (std::vector<ScriptStep>{Stroke{.ch = 'a', .chord = {}}, CardStep{.insert = false}, CardStep{.insert = true},
                                     CardStep{.insert = false}}));
  // The same 19 frames as without the card steps, so they neither use an interval nor shift c.
  EXPECT_EQ(script_frames(parse_key_script("ab<Eject><wait 10><InsertCard>c"), 3), 19u);
  // Each wait is the largest 32-bit value. The total is 8589934592, exactly 2 to the 33rd, which a
  // 32-bit sum would wrap to 0.
  EXPECT_EQ(script_frames(parse_key_script("<wait 4294967295><wait 4294967295>a"), 2), 2 * 4294967295ull + 2);
}

}  // namespace
