// Marking an area with Shift and the cursor keys on the booted editor: the area rule, the
// anchor meeting the cursor, the scroll guard, the page rule, Num Lock and the keypad.
#include <gtest/gtest.h>

#include <string>

#include "editor/area.h"
#include "editor/cursor.h"
#include "tests/support/booted_editor.h"
#include "tests/support/editor_text.h"
#include "tests/text/text_helpers.h"

namespace {

using namespace testsupport;

// Lines "L00", "L01", ...: one row and four characters each.
std::string numberedlines(int count) {
  std::string s;
  for (int i = 0; i < count; i++) s += "L" + std::to_string(i / 10) + std::to_string(i % 10) + "\n";
  return s;
}

TEST(Area, ShiftMovesMarkFromTheAnchorAndAPlainMoveDropsIt) {
  BootedEditor ed;
  ed.boot();
  ed.type("abcdef");
  ed.press({key(Ps2Key::Home), shift(Ps2Key::Right), shift(Ps2Key::Right), shift(Ps2Key::Right)});
  ASSERT_NE(cursorbp1, nullptr);
  EXPECT_EQ(cx1, 0);
  EXPECT_EQ(countarea(), 3);
  for (int x = 0; x < 6; x++) EXPECT_EQ(ed.colour(x, 0), x < 3 ? COLOUR_AREA : COLOUR_TEXT) << "column " << x;
  ed.press({shift(Ps2Key::End)});
  EXPECT_EQ(countarea(), 6);
  ed.press({key(Ps2Key::Left)});
  EXPECT_EQ(cursorbp1, nullptr);
  EXPECT_EQ(ed.colour(0, 0), COLOUR_TEXT);
}

TEST(Area, AnAreaThatShrinksBackToItsAnchorIsDropped) {
  BootedEditor ed;
  ed.boot();
  ed.type("abc");
  ed.press({shift(Ps2Key::Left), shift(Ps2Key::Right)});
  EXPECT_EQ(cursorbp1, nullptr);
  ed.press({shift(Ps2Key::Left), shift(Ps2Key::Left)});
  EXPECT_EQ(countarea(), 2);
}

TEST(Area, TheAnchorFollowsAScrollAndAScrollTakingItOffTheRowsIsUndone) {
  BootedEditor ed;
  ed.boot();
  showtext(numberedlines(80));
  ed.press({key(Ps2Key::PageDown)});  // the view from line 25, the cursor on row 0
  ASSERT_EQ(ed.row(0), "L25");
  ed.repeat(key(Ps2Key::Down), 24);
  ASSERT_EQ(cy, 24);
  ed.repeat(shift(Ps2Key::Up), 24);
  ASSERT_EQ(cy, 0);
  ASSERT_EQ(cy1, 24);
  ed.press({shift(Ps2Key::Up)});  // scrolls: the anchor moves down with the text
  EXPECT_EQ(cy, 0);
  EXPECT_EQ(cy1, 25);
  EXPECT_EQ(ed.row(0), "L24");
  ed.press({shift(Ps2Key::Up)});  // would scroll the anchor off row 25: undone
  EXPECT_EQ(cy, 0);
  EXPECT_EQ(cy1, 25);
  EXPECT_EQ(ed.row(0), "L24");
  EXPECT_EQ(countarea(), 25 * 4);
  EXPECT_EQ(ed.colour(1, 0), COLOUR_AREA);  // (0, 0) blinks
  EXPECT_EQ(ed.colour(1, 24), COLOUR_AREA);
  EXPECT_EQ(ed.colour(0, 25), COLOUR_TEXT);
}

// A move that the scroll guard undoes leaves no trace: the column that Up and Down aim for
// is the one from before it too.
TEST(Area, AnUndoneMoveLeavesTheRememberedColumnAsItWas) {
  BootedEditor ed;
  ed.boot();
  showtext(numberedlines(80));
  ed.press({key(Ps2Key::PageDown)});
  ed.repeat(key(Ps2Key::Down), 25);
  ed.repeat(shift(Ps2Key::Up), 25);
  ASSERT_EQ(cy1, 25);
  ASSERT_EQ(cy, 0);
  ASSERT_EQ(cx, 0);
  ed.press({shift(Ps2Key::Left)});  // to the end of L24 above the view: undone
  ASSERT_EQ(ed.row(0), "L25");
  ASSERT_EQ(cx, 0);
  ed.press({shift(Ps2Key::Down)});
  EXPECT_EQ(cy, 1);
  EXPECT_EQ(cx, 0) << "Down aimed at the column of the undone move";
  ed.press({key(Ps2Key::Up), key(Ps2Key::Right), shift(Ps2Key::Down)});
  EXPECT_EQ(cy, 1);
  EXPECT_EQ(cx, 1);
}

TEST(Area, ShiftWithAPageKeyDoesNothingAndAPageKeyDropsTheArea) {
  BootedEditor ed;
  ed.boot();
  showtext(numberedlines(80));
  ed.press({shift(Ps2Key::Down), shift(Ps2Key::PageDown)});
  EXPECT_EQ(cy, 1);
  EXPECT_EQ(texttest::disptopoffset(), 0);
  ASSERT_NE(cursorbp1, nullptr);
  ed.press({key(Ps2Key::PageDown)});
  EXPECT_EQ(cursorbp1, nullptr);
  EXPECT_EQ(ed.row(0), "L25");
}

TEST(Area, ShiftWithAKeypadKeyMovesWithNumLockOnAndMarksWithItOff) {
  BootedEditor ed;
  ed.boot();
  ed.type("ab");
  ed.press({key(Ps2Key::Kp4)});  // Num Lock is on after start-up: the digit
  EXPECT_EQ(ed.text(), "ab4");
  ed.press({shift(Ps2Key::Left), shift(Ps2Key::Kp4)});  // the plain move: the area is dropped
  EXPECT_EQ(cursorbp1, nullptr);
  EXPECT_EQ(cx, 1);
  ed.press({key(Ps2Key::NumLock), shift(Ps2Key::Kp4)});
  ASSERT_NE(cursorbp1, nullptr);
  EXPECT_EQ(countarea(), 1);
  ed.press({key(Ps2Key::Kp6)});  // Num Lock off: keypad 6 is Right, unshifted
  EXPECT_EQ(cursorbp1, nullptr);
  EXPECT_EQ(cx, 1);
}

}  // namespace
