// The command loop's guards on the booted editor, each in the chain state that needs it:
// Backspace on the first character of a block behind a full block, the compaction that waits
// while an area is marked, and the scroll guard that keeps the anchor on the text rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/area.h"
#include "editor/cursor.h"
#include "editor/textbuf.h"
#include "tests/support/booted_editor.h"
#include "tests/support/editor_text.h"
#include "tests/text/text_helpers.h"

namespace {

using namespace testsupport;

std::string letters(int n, char first = 'a') {
  std::string s;
  for (int i = 0; i < n; i++) s += static_cast<char>(first + i % 26);
  return s;
}

// Shows the chain as it stands with the view at `top` and the cursor at offset `cur`, in the
// block form positionof gives (on the character: the start of the next block at a boundary).
void showview(int top, int cur) {
  texttest::setview(top, cur);
  redraw();
  setcursor(static_cast<unsigned char>(cx), static_cast<unsigned char>(cy), COLOUR_TEXT);
  getcursorchar();
}

int anchoroffset() { return cursorbp1 ? texttest::textoffset(cursorbp1, cursorix1) : -1; }

TEST(LoopGuards, BackspaceOnTheFirstCharacterOfABlockBehindAFullBlock) {
  BootedEditor ed;
  ed.boot();
  const std::string text = letters(TBUF_SIZE) + "XYZ";
  showtext(text);
  showview(0, TBUF_SIZE);
  // The collector keeps this form: the block before the cursor's has no room.
  ed.frames(2);
  ASSERT_EQ(cursorbp, TBufstart->next);
  ASSERT_EQ(cursorix, 0);
  ed.press({key(Ps2Key::Backspace)});
  EXPECT_EQ(ed.text(), text.substr(0, TBUF_SIZE - 1) + "XYZ");
  EXPECT_EQ(texttest::cursoroffset(), TBUF_SIZE - 1);
  EXPECT_EQ(texttest::chainfault(), "");
  ed.press({key(Ps2Key::Backspace), key(Ps2Key::Backspace)});
  EXPECT_EQ(ed.text(), text.substr(0, TBUF_SIZE - 3) + "XYZ");
  EXPECT_EQ(cx, (TBUF_SIZE - 3) % TEXT_COLUMNS);
  EXPECT_EQ(cy, (TBUF_SIZE - 3) / TEXT_COLUMNS);
}

TEST(LoopGuards, CompactionWaitsWhileAnAreaIsMarked) {
  BootedEditor ed;
  ed.boot();
  // A partly used block in front of the cursor's: the collector would move characters across
  // the anchor's block.
  const std::vector<std::string> blocks = {letters(50), letters(120, 'A'), letters(150), "tail"};
  std::string text;
  for (const std::string &b : blocks) text += b;
  texttest::loadblocks(blocks);
  showview(0, 60);
  ed.press({shift(Ps2Key::Right), shift(Ps2Key::Right), shift(Ps2Key::Right), shift(Ps2Key::Down)});
  const int anchor = anchoroffset();
  ASSERT_EQ(anchor, 60);
  const std::vector<int> counts = texttest::blockcounts();
  ed.frames(200);  // idle passes with the area marked
  EXPECT_EQ(texttest::blockcounts(), counts) << "the chain was compacted under the area";
  EXPECT_EQ(anchoroffset(), anchor);
  EXPECT_EQ(texttest::cursoroffset(), 60 + 3 + TEXT_COLUMNS);
  ed.press({ctrl(Ps2Key::C)});
  EXPECT_EQ(std::string(reinterpret_cast<char *>(clipboard), clipsize), text.substr(60, 3 + TEXT_COLUMNS));
  // Without the area the idle passes compact the chain to full blocks and the cursor stays.
  ed.press({key(Ps2Key::Left)});
  ASSERT_EQ(cursorbp1, nullptr);
  ed.frames(400);
  // Compacted: every block but the cursor's and the last is full.
  for (_tbuf *bp = TBufstart; bp->next != nullptr; bp = bp->next)
    if (bp != cursorbp) {
      EXPECT_EQ(bp->n, TBUF_SIZE) << "blocks " << ::testing::PrintToString(texttest::blockcounts());
    }
  EXPECT_LE(texttest::chainlength(), 3);
  EXPECT_EQ(texttest::cursoroffset(), 60 + 2 + TEXT_COLUMNS);
  EXPECT_EQ(ed.text(), text);
  EXPECT_EQ(texttest::chainfault(), "");
}

// Lines "L00".."L59"; the anchor on the top row, the cursor moved up past the view's top: the
// view scrolls and the anchor's row follows until the anchor is on the last text row; the
// next scroll is undone. The same downwards.
TEST(LoopGuards, TheScrollGuardKeepsTheAnchorOnTheTextRows) {
  std::string text;
  for (int i = 0; i < 60; i++) text += "L" + std::to_string(i / 10) + std::to_string(i % 10) + "\n";
  auto line = [](int n) { return 4 * n; };
  BootedEditor ed;
  ed.boot();
  showtext(text);
  showview(line(30), line(30) + 1);
  ed.repeat(shift(Ps2Key::Up), TEXT_ROWS - 1);
  EXPECT_EQ(cy1, TEXT_ROWS - 1);
  EXPECT_EQ(cy, 0);
  EXPECT_EQ(texttest::disptopoffset(), line(30 - (TEXT_ROWS - 1)));
  // Up twice and Left onto the line before would scroll: undone, the remembered column with
  // them; the first Left stays on the row.
  ed.press({shift(Ps2Key::Up), shift(Ps2Key::Up), shift(Ps2Key::Left), shift(Ps2Key::Left)});
  EXPECT_EQ(texttest::disptopoffset(), line(30 - (TEXT_ROWS - 1)));
  EXPECT_EQ(texttest::cursoroffset(), line(30 - (TEXT_ROWS - 1)));
  EXPECT_EQ(anchoroffset(), line(30) + 1);
  EXPECT_EQ(cy1, TEXT_ROWS - 1);
  EXPECT_EQ(ed.colour(1, 0), COLOUR_AREA);
  EXPECT_EQ(ed.colour(2, 0), COLOUR_AREA);
  EXPECT_EQ(ed.colour(0, TEXT_ROWS - 1), COLOUR_AREA);
  EXPECT_EQ(ed.colour(1, TEXT_ROWS - 1), COLOUR_TEXT);
  // Back down to the anchor and past it: the area turns around without scrolling, then down
  // the view scrolls with the anchor's row going up until it is the top row.
  ed.repeat(shift(Ps2Key::Down), TEXT_ROWS - 1);
  EXPECT_EQ(texttest::cursoroffset(), line(30));
  ed.repeat(shift(Ps2Key::Down), 2 * (TEXT_ROWS - 1));
  EXPECT_EQ(cy1, 0);
  EXPECT_EQ(cy, TEXT_ROWS - 1);
  EXPECT_EQ(texttest::disptopoffset(), line(30));
  EXPECT_EQ(texttest::cursoroffset(), line(30 + TEXT_ROWS - 1));
  // Down, and the fourth Right (past the line end), would scroll: undone.
  ed.press({shift(Ps2Key::Down), shift(Ps2Key::Right), shift(Ps2Key::Right), shift(Ps2Key::Right)});
  ed.press({shift(Ps2Key::Right)});
  EXPECT_EQ(texttest::disptopoffset(), line(30));
  EXPECT_EQ(texttest::cursoroffset(), line(30 + TEXT_ROWS - 1) + 3);
  EXPECT_EQ(cy1, 0);
  ed.press({ctrl(Ps2Key::C)});
  EXPECT_EQ(clipsize, line(TEXT_ROWS - 1) + 2);
}

}  // namespace
