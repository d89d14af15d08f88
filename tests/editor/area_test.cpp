// Marking an area with Shift and the cursor keys on the booted editor: the area rule, the
// anchor meeting the cursor, the scroll guard, the page rule, Num Lock and the keypad.
#include <gtest/gtest.h>

#include <string>

#include "editor/area.h"
#include "editor/cursor.h"
#include "tests/support/booted_editor.h"

namespace {

using namespace testsupport;

class Area : public testing::TestWithParam<Build> {};

// A card with 80 lines "L00", "L01", ...: one row and four characters each.
BootedEditor::Files numberedlines() {
  std::string s;
  for (int i = 0; i < 80; i++) s += "L" + std::to_string(i / 10) + std::to_string(i % 10) + "\r\n";
  return {{"LINES.TXT", s}};
}

TEST_P(Area, ShiftMovesMarkFromTheAnchorAndAPlainMoveDropsIt) {
  BootedEditor ed(GetParam());
  ed.boot();
  ed.type("abcdef");
  ed.press({key(Ps2Key::Home), shift(Ps2Key::Right), shift(Ps2Key::Right), shift(Ps2Key::Right)});
  ASSERT_NE(FIRMWARE(ed, cursorbp1), 0u);
  EXPECT_EQ(FIRMWARE(ed, cx1), 0);
  EXPECT_EQ(ed.area_size(), 3);
  for (int x = 0; x < 6; x++) EXPECT_EQ(ed.colour(x, 0), x < 3 ? COLOUR_AREA : COLOUR_TEXT) << "column " << x;
  ed.press({shift(Ps2Key::End)});
  EXPECT_EQ(ed.area_size(), 6);
  ed.press({key(Ps2Key::Left)});
  EXPECT_EQ(FIRMWARE(ed, cursorbp1), 0u);
  EXPECT_EQ(ed.colour(0, 0), COLOUR_TEXT);
}

TEST_P(Area, AnAreaThatShrinksBackToItsAnchorIsDropped) {
  BootedEditor ed(GetParam());
  ed.boot();
  ed.type("abc");
  ed.press({shift(Ps2Key::Left), shift(Ps2Key::Right)});
  EXPECT_EQ(FIRMWARE(ed, cursorbp1), 0u);
  ed.press({shift(Ps2Key::Left), shift(Ps2Key::Left)});
  EXPECT_EQ(ed.area_size(), 2);
}

TEST_P(Area, TheAnchorFollowsAScrollAndAScrollTakingItOffTheRowsIsUndone) {
  BootedEditor ed(numberedlines(), {}, GetParam());
  ed.boot();
  ed.open_first_file();
  ed.press({key(Ps2Key::PageDown)});  // the view from line 25, the cursor on row 0
  ASSERT_EQ(ed.row(0), "L25");
  ed.repeat(key(Ps2Key::Down), 24);
  ASSERT_EQ(FIRMWARE(ed, cy), 24);
  ed.repeat(shift(Ps2Key::Up), 24);
  ASSERT_EQ(FIRMWARE(ed, cy), 0);
  ASSERT_EQ(FIRMWARE(ed, cy1), 24);
  ed.press({shift(Ps2Key::Up)});  // scrolls: the anchor moves down with the text
  EXPECT_EQ(FIRMWARE(ed, cy), 0);
  EXPECT_EQ(FIRMWARE(ed, cy1), 25);
  EXPECT_EQ(ed.row(0), "L24");
  ed.press({shift(Ps2Key::Up)});  // would scroll the anchor off row 25: undone
  EXPECT_EQ(FIRMWARE(ed, cy), 0);
  EXPECT_EQ(FIRMWARE(ed, cy1), 25);
  EXPECT_EQ(ed.row(0), "L24");
  EXPECT_EQ(ed.area_size(), 25 * 4);
  EXPECT_EQ(ed.colour(1, 0), COLOUR_AREA);  // (0, 0) blinks
  EXPECT_EQ(ed.colour(1, 24), COLOUR_AREA);
  EXPECT_EQ(ed.colour(0, 25), COLOUR_TEXT);
}

// A move that the scroll guard undoes leaves no trace: the column that Up and Down aim for
// is the one from before it too.
TEST_P(Area, AnUndoneMoveLeavesTheRememberedColumnAsItWas) {
  BootedEditor ed(numberedlines(), {}, GetParam());
  ed.boot();
  ed.open_first_file();
  ed.press({key(Ps2Key::PageDown)});
  ed.repeat(key(Ps2Key::Down), 25);
  ed.repeat(shift(Ps2Key::Up), 25);
  ASSERT_EQ(FIRMWARE(ed, cy1), 25);
  ASSERT_EQ(FIRMWARE(ed, cy), 0);
  ASSERT_EQ(FIRMWARE(ed, cx), 0);
  ed.press({shift(Ps2Key::Left)});  // to the end of L24 above the view: undone
  ASSERT_EQ(ed.row(0), "L25");
  ASSERT_EQ(FIRMWARE(ed, cx), 0);
  ed.press({shift(Ps2Key::Down)});
  EXPECT_EQ(FIRMWARE(ed, cy), 1);
  EXPECT_EQ(FIRMWARE(ed, cx), 0) << "Down aimed at the column of the undone move";
  ed.press({key(Ps2Key::Up), key(Ps2Key::Right), shift(Ps2Key::Down)});
  EXPECT_EQ(FIRMWARE(ed, cy), 1);
  EXPECT_EQ(FIRMWARE(ed, cx), 1);
}

TEST_P(Area, ShiftWithAPageKeyDoesNothingAndAPageKeyDropsTheArea) {
  BootedEditor ed(numberedlines(), {}, GetParam());
  ed.boot();
  ed.open_first_file();
  ed.press({shift(Ps2Key::Down), shift(Ps2Key::PageDown)});
  EXPECT_EQ(FIRMWARE(ed, cy), 1);
  EXPECT_EQ(ed.display_top_offset(), 0);
  ASSERT_NE(FIRMWARE(ed, cursorbp1), 0u);
  ed.press({key(Ps2Key::PageDown)});
  EXPECT_EQ(FIRMWARE(ed, cursorbp1), 0u);
  EXPECT_EQ(ed.row(0), "L25");
}

TEST_P(Area, ShiftWithAKeypadKeyMovesWithNumLockOnAndMarksWithItOff) {
  BootedEditor ed(GetParam());
  ed.boot();
  ed.type("ab");
  ed.press({key(Ps2Key::Kp4)});  // Num Lock is on after start-up: the digit
  EXPECT_EQ(ed.text(), "ab4");
  ed.press({shift(Ps2Key::Left), shift(Ps2Key::Kp4)});  // the plain move: the area is dropped
  EXPECT_EQ(FIRMWARE(ed, cursorbp1), 0u);
  EXPECT_EQ(FIRMWARE(ed, cx), 1);
  ed.press({key(Ps2Key::NumLock), shift(Ps2Key::Kp4)});
  ASSERT_NE(FIRMWARE(ed, cursorbp1), 0u);
  EXPECT_EQ(ed.area_size(), 1);
  ed.press({key(Ps2Key::Kp6)});  // Num Lock off: keypad 6 is Right, unshifted
  EXPECT_EQ(FIRMWARE(ed, cursorbp1), 0u);
  EXPECT_EQ(FIRMWARE(ed, cx), 1);
}

INSTANTIATE_TEST_SUITE_P(Builds, Area, testing::Values(Build::Native, Build::Chip), build_case_name);

}  // namespace
