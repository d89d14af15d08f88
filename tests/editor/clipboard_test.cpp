// Cut, copy and paste on the booted editor, and what typing, Delete and Backspace do to a
// marked area.
#include <gtest/gtest.h>

#include <string>

#include "editor/area.h"
#include "editor/cursor.h"
#include "tests/support/booted_editor.h"

namespace {

using namespace testsupport;

// Holds only the build under test; each test boots its own editor, so no text or clipboard carries
// over from one test to the next.
class Clipboard : public testing::TestWithParam<Build> {};

TEST_P(Clipboard, CutThenPasteTwiceKeepsTheClipboard) {
  BootedEditor ed(GetParam());
  ed.boot();
  ed.type("hello world");
  ed.repeat(shift(Ps2Key::Left), 5);
  ed.press({ctrl(Ps2Key::X)});
  EXPECT_EQ(ed.text(), "hello ");
  EXPECT_EQ(FIRMWARE(ed, cursorbp1), 0u);
  EXPECT_EQ(FIRMWARE(ed, clipsize), 5);
  // Each paste leaves the cursor behind the inserted text, so the second lands after the first and
  // the column ends at 2 * 5 = 10.
  ed.press({key(Ps2Key::Home), ctrl(Ps2Key::V), ctrl(Ps2Key::V)});
  EXPECT_EQ(ed.text(), "worldworldhello ");
  EXPECT_EQ(FIRMWARE(ed, cx), 10);
  EXPECT_EQ(FIRMWARE(ed, clipsize), 5);
  EXPECT_EQ(ed.row(0), "worldworldhello");
}

TEST_P(Clipboard, CopyKeepsTheAreaAndAPasteReplacesAnArea) {
  BootedEditor ed(GetParam());
  ed.boot();
  ed.type("ab\ncd");
  // From offset 5, Up goes to offset 2 and Left to 1, so the area is offsets 1 to 5: four
  // characters, the line feed counting as one.
  ed.press({shift(Ps2Key::Up), shift(Ps2Key::Left), ctrl(Ps2Key::C)});  // "b\ncd" marked
  ASSERT_NE(FIRMWARE(ed, cursorbp1), 0u);
  EXPECT_EQ(ed.clipboard_text(), "b\ncd");
  EXPECT_EQ(ed.text(), "ab\ncd");
  // The unshifted Home drops the old area first; otherwise the paste would replace "b\ncd" instead
  // of "a".
  ed.press({key(Ps2Key::Home), shift(Ps2Key::Right), ctrl(Ps2Key::V)});  // "a" replaced
  EXPECT_EQ(ed.text(), "b\ncdb\ncd");
  EXPECT_EQ(FIRMWARE(ed, cursorbp1), 0u);
  EXPECT_EQ(ed.row(1), "cdb");
  EXPECT_EQ(FIRMWARE(ed, cx), 2);
  EXPECT_EQ(FIRMWARE(ed, cy), 1);
}

TEST_P(Clipboard, APasteBeyondTheLimitIsRefusedAndSetsEdited) {
  // 3 + 19995 characters leave room for two more, one short of the three copied below.
  BootedEditor ed(BootedEditor::Files{{"FULL.TXT", "abc" + std::string(TEXT_LIMIT - 5, 'x')}}, {}, GetParam());
  ed.boot();
  ed.open_first_file();
  // Home drops the area: a paste over the three marked characters would fit.
  ed.press({shift(Ps2Key::Right), shift(Ps2Key::Right), shift(Ps2Key::Right), ctrl(Ps2Key::C), key(Ps2Key::Home)});
  ASSERT_EQ(FIRMWARE(ed, edited), 0);
  ed.press({ctrl(Ps2Key::V)});  // 19998 + 3 > 20000
  EXPECT_EQ(FIRMWARE(ed, num), TEXT_LIMIT - 2);
  EXPECT_EQ(FIRMWARE(ed, edited), 1);
  // The refused paste left the cursor at offset 0, so "a" is marked and "abc" goes in before
  // "bcx".
  ed.press({shift(Ps2Key::Right), ctrl(Ps2Key::V)});  // over one character: 19998 - 1 + 3 = 20000
  EXPECT_EQ(FIRMWARE(ed, num), TEXT_LIMIT);
  EXPECT_EQ(ed.text().substr(0, 6), "abcbcx");
}

// A typed character replaces a marked area in both modes; Delete and Backspace delete it.
TEST_P(Clipboard, TypingDeleteAndBackspaceActOnTheWholeArea) {
  struct Case {
    const char *name;
    Chord action;
    bool overwrite;
    const char *after;
  };
  // In overwrite mode the typed character takes the place of "bc" only and "d" survives: "azdef",
  // not "azef".
  const Case cases[] = {
      {"insert mode", key(Ps2Key::Z), false, "azdef"},
      {"overwrite mode", key(Ps2Key::Z), true, "azdef"},
      {"Delete", key(Ps2Key::Delete), false, "adef"},
      {"Backspace", key(Ps2Key::Backspace), false, "adef"},
  };
  BootedEditor ed(BootedEditor::Files{{"ABC.TXT", "abcdef"}}, {}, GetParam());
  ed.boot();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ed.open_first_file();  // the text of the case before, not saved
    // Set for each case because one boot serves all four, and the overwrite case must not decide
    // the mode of the next.
    ed.set(insertmode, "insertmode", c.overwrite ? 0 : 1);
    ed.press({key(Ps2Key::Right), shift(Ps2Key::Right), shift(Ps2Key::Right), c.action});
    EXPECT_EQ(ed.text(), c.after);
    EXPECT_EQ(FIRMWARE(ed, cursorbp1), 0u);
    EXPECT_EQ(FIRMWARE(ed, edited), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, Clipboard, testing::Values(Build::Native, Build::Chip), build_case_name);

}  // namespace
