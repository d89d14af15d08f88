// Typing on the booted editor: characters and line breaks, overwrite mode, the text limit,
// Backspace at the start.
#include <gtest/gtest.h>

#include "editor/cursor.h"
#include "editor/textbuf.h"
#include "tests/support/booted_editor.h"

namespace {

using namespace testsupport;

// Boots a fresh editor for each case, sends it keystrokes, then compares the stored text, the
// screen cells and the editor's own variables with fixed expectations. Variables are read through
// FIRMWARE or ed.element, which take the editor object, so one test body serves both builds. Steps
// within a case build on each other: cursor position, insert mode and text carry over from one key
// batch to the next.
class Typing : public testing::TestWithParam<Build> {};

TEST_P(Typing, CharactersAndLineBreaksShowOnTheirRows) {
  BootedEditor ed(GetParam());
  ed.boot();
  ed.type("hello\nworld");
  EXPECT_EQ(ed.text(), "hello\nworld");
  EXPECT_EQ(ed.row(0), "hello");
  EXPECT_EQ(ed.row(1), "world");
  EXPECT_EQ(ed.colour(0, 1), COLOUR_TEXT);
  EXPECT_EQ(FIRMWARE(ed, cx), 5);
  EXPECT_EQ(FIRMWARE(ed, cy), 1);
  EXPECT_EQ(FIRMWARE(ed, edited), 1);
}

TEST_P(Typing, EnterBreaksTheLineWithAnyModifierAndInOverwriteMode) {
  BootedEditor ed(GetParam());
  ed.boot();
  ed.type("ab");
  ed.press({ctrl(Ps2Key::Enter), alt(Ps2Key::Enter), key(Ps2Key::KpEnter), key(Ps2Key::Home)});
  EXPECT_EQ(ed.text(), "ab\n\n\n");
  // The three breaks left the cursor on row 3, so two Ups put it on row 1, whose only character is
  // a line feed.
  ed.press({key(Ps2Key::Up), key(Ps2Key::Up), key(Ps2Key::Insert)});
  EXPECT_EQ(FIRMWARE(ed, insertmode), 0);
  ed.type("\n");  // on the first line feed: inserts, never overwrites a line end
  EXPECT_EQ(ed.text(), "ab\n\n\n\n");
}

TEST_P(Typing, OverwriteReplacesCharactersAndTheCursorShowsTheMode) {
  BootedEditor ed(GetParam());
  ed.boot();
  ed.type("abcd");
  ed.press({key(Ps2Key::Home), key(Ps2Key::Insert)});
  ed.type("XY");
  EXPECT_EQ(ed.text(), "XYcd");
  EXPECT_EQ(FIRMWARE(ed, cx), 2);
  bool shown = false;
  // The cursor glyph blinks, so the cell is polled for up to 30 frames instead of being read once.
  for (int i = 0; i < 30 && !shown; i++) {
    ed.frames(1);
    shown = ed.element(TVRAM, "TVRAM", 2) == CURSOR_GLYPH_OVERWRITE;
  }
  EXPECT_TRUE(shown) << "the overwrite cursor never showed";
  ed.press({key(Ps2Key::Kp0)});  // Num Lock is on: keypad 0 types its digit
  EXPECT_EQ(ed.text(), "XY0d");
  ed.press({key(Ps2Key::Insert)});
  ed.type("z");
  EXPECT_EQ(ed.text(), "XY0zd");
}

TEST_P(Typing, AtTheLimitInsertionsAreDroppedButOverwritingWorks) {
  // The file holds exactly TEXT_LIMIT characters, so the first insertion is already one too many.
  BootedEditor ed(BootedEditor::Files{{"LIMIT.TXT", std::string(TEXT_LIMIT - 1, 'a') + "b"}}, {}, GetParam());
  ed.boot();
  ed.open_first_file();
  ed.type("x\n");
  EXPECT_EQ(FIRMWARE(ed, num), TEXT_LIMIT);
  EXPECT_EQ(ed.text().substr(0, 2), "aa");
  EXPECT_EQ(FIRMWARE(ed, cx), 0);
  // Refused keys still set the flag, though the text is unchanged.
  EXPECT_EQ(FIRMWARE(ed, edited), 1);
  ed.press({key(Ps2Key::Insert)});
  ed.type("x\n");  // the line break would add a character even in overwrite mode
  EXPECT_EQ(FIRMWARE(ed, num), TEXT_LIMIT);
  EXPECT_EQ(ed.text().substr(0, 2), "xa");
  // Only the overwriting x advanced the cursor; the refused break left it in column 1.
  EXPECT_EQ(FIRMWARE(ed, cx), 1);
  EXPECT_EQ(ed.row(0).substr(0, 3), "xaa");
}

TEST_P(Typing, BackspaceAtTheStartChangesNothingButSetsEdited) {
  BootedEditor ed(BootedEditor::Files{{"AB.TXT", "ab"}}, {}, GetParam());
  ed.boot();
  ed.press({key(Ps2Key::Backspace)});
  EXPECT_EQ(FIRMWARE(ed, num), 0);
  EXPECT_EQ(FIRMWARE(ed, edited), 1);

  ed.open_first_file();
  // Opening must have cleared the flag set above, or the check after the next Backspace would
  // prove nothing.
  ASSERT_EQ(FIRMWARE(ed, edited), 0);
  ed.press({key(Ps2Key::Backspace)});
  EXPECT_EQ(ed.text(), "ab");
  EXPECT_EQ(FIRMWARE(ed, edited), 1);
  ed.press({key(Ps2Key::End), key(Ps2Key::Backspace)});
  EXPECT_EQ(ed.text(), "a");
}

INSTANTIATE_TEST_SUITE_P(Builds, Typing, testing::Values(Build::Native, Build::Chip), build_case_name);

}  // namespace
