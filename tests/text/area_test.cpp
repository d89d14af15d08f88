// The marked area: counting, copying and deleting between anchor and cursor in either order,
// whole-block removal, pasting with its limits, and the cursor snapshot.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/text/text_helpers.h"

using namespace texttest;

namespace {

// The letter at offset i is 'a' + i % 26, so a copied or remaining slice tells where it came from:
// offset 28 gives 'c'. Only a shift by a multiple of 26 would go unseen.
std::string letters(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += static_cast<char>('a' + i % 26);
  return s;
}

// Marks the area from offset anchor to offset cur, both on the view from the start.
void markarea(int anchor, int cur) {
  cursorto(anchor);
  // The anchor is taken where the cursor stands, so the cursor has to be there first. At most one
  // of the two loops below then runs, one character a step, depending on which end comes first.
  set_areamode();
  while (cursoroffset() < cur) cursor_right();
  while (cursoroffset() > cur) cursor_left();
}

// Fills the clipboard without clipcopy, so a paste can be tested alone. The length is carried by
// clipsize, with no terminator stored; s must fit in the clipboard array.
void setclipboard(const std::string &s) {
  memcpy(clipboard, s.data(), s.size());
  clipsize = static_cast<int>(s.size());
}

std::string clipboardtext() { return std::string(reinterpret_cast<const char *>(clipboard), clipsize); }

}  // namespace

TEST(TextArea, CountAndCopyAcrossAWrappedRowInEitherOrder) {
  const std::string text = letters(45);
  const int ends[2][2] = {{28, 33}, {33, 28}};  // cells (28, 0) and (3, 1)
  for (auto &e : ends) {
    loadtext(text);
    markarea(e[0], e[1]);
    // The end nearer the end of the text is left out, whichever end is the anchor: 33 - 28 = 5.
    EXPECT_EQ(countarea(), 5);
    clipcopy();
    EXPECT_EQ(clipboardtext(), text.substr(28, 5));
    EXPECT_EQ(chaintext(), text) << "copying leaves the text";
    EXPECT_EQ(cursoroffset(), e[1]);
    EXPECT_EQ(textoffset(cursorbp1, cursorix1), e[0]) << "copying leaves the area marked";
  }
}

TEST(TextArea, DeleteMovesTheCursorToTheStartAndEndsTheArea) {
  const std::string text = letters(60);
  const int ends[2][2] = {{5, 40}, {40, 5}};
  for (auto &e : ends) {
    loadtext(text);
    markarea(e[0], e[1]);
    // A stale remembered column. In the second case the cursor already stands at offset 5, so
    // without this the check that cx2 becomes 5 could pass even if deletearea left it alone.
    cx2 = 17;
    deletearea();
    EXPECT_EQ(chaintext(), text.substr(0, 5) + text.substr(40));
    EXPECT_EQ(num, 25);
    EXPECT_EQ(cursoroffset(), 5);
    EXPECT_EQ(cx, 5);
    EXPECT_EQ(cy, 0);
    EXPECT_EQ(cx2, 5);
    EXPECT_EQ(cursorbp1, nullptr);
    EXPECT_EQ(chainfault(), "");
  }
}

TEST(TextArea, DeleteDropsCoveredBlocksWhole) {
  loadblocks({letters(TBUF_SIZE), letters(120), letters(50)});
  _tbuf *b0 = TBufstart;
  _tbuf *b1 = b0->next;
  _tbuf *b2 = b1->next;
  std::string text = chaintext();
  setview(150, 150);  // the anchor at index 150 of the first block, in row 0
  set_areamode();
  for (int i = 0; i < 190; i++) cursor_right();
  ASSERT_EQ(cursorbp, b2);
  // 150 + 190 = 340, and the first two blocks hold 320 characters, which leaves index 20 in the
  // third.
  ASSERT_EQ(cursorix, 20);
  deletearea();
  // The first block keeps its 150 characters before the anchor, and the last loses 20 of its 50.
  EXPECT_EQ(blockcounts(), (std::vector<int>{150, 30}));
  EXPECT_EQ(b0->next, b2);
  EXPECT_EQ(b1->prev, nullptr) << "the covered block is back in the pool";
  EXPECT_EQ(num, TBUF_SIZE + 120 + 50 - 190);
  EXPECT_EQ(chaintext(), text.substr(0, 150) + text.substr(340));
  EXPECT_EQ(cursorbp, b0);
  EXPECT_EQ(cursorix, 150);
  EXPECT_EQ(chainfault(), "");
}

TEST(TextArea, AnEmptiedCursorBlockStaysUntilTheCollectorFreesIt) {
  loadblocks({"abc", "def", "ghi"});
  // cursorto(3) would stop at the end of the first block. Going one past and stepping back gives
  // the other form of that boundary, so the area lies wholly in the middle block and deleting it
  // leaves that block empty.
  cursorto(4);
  cursor_left();  // index 0 of the middle block
  _tbuf *middle = TBufstart->next;
  ASSERT_EQ(cursorbp, middle);
  set_areamode();
  for (int i = 0; i < 3; i++) cursor_right();
  deletearea();
  EXPECT_EQ(blockcounts(), (std::vector<int>{3, 0, 3}));
  EXPECT_EQ(cursorbp, middle);
  // The cursor still points into the empty block, so it has to be moved to a neighbour before the
  // record is freed; its offset in the text stays 3.
  gabagecollect1();
  EXPECT_EQ(middle->prev, nullptr);
  EXPECT_EQ(blockcounts(), (std::vector<int>{3, 3}));
  EXPECT_EQ(cursoroffset(), 3);
  EXPECT_EQ(chainfault(), "");
}

TEST(TextArea, CopiedLinesPasteBackAsLines) {
  loadtext("ab\ncd\nef");
  markarea(1, 6);
  clipcopy();
  EXPECT_EQ(clipboardtext(), "b\ncd\n");
  // A null cursorbp1 means that no area is marked, so the cursor can move without stretching one.
  cursorbp1 = nullptr;
  cursorto(8);
  clippaste();
  clippaste();
  EXPECT_EQ(chaintext(), "ab\ncd\nefb\ncd\nb\ncd\n");
  EXPECT_EQ(clipsize, 5) << "pasting leaves the clipboard";
  EXPECT_EQ(cursoroffset(), 18);
  EXPECT_EQ(cx, 0);
  EXPECT_EQ(cy, 6);
  redraw();
  const char *rows[] = {"ab", "cd", "efb", "cd", "b", "cd", ""};
  for (int y = 0; y < 7; y++) EXPECT_EQ(screenrow(y), rows[y]) << y;
}

TEST(TextArea, PasteStopsAtTheTextLimit) {
  loadtext(std::string(TEXT_LIMIT - 5, 'x'));
  cursorto(100);
  setclipboard("0123456789");
  clippaste();
  EXPECT_EQ(num, TEXT_LIMIT);
  EXPECT_EQ(chaintext().substr(98, 9), "xx01234xx");
  EXPECT_EQ(cursoroffset(), 105);
  EXPECT_EQ(clipsize, 10);
  EXPECT_EQ(chainfault(), "");
}

TEST(TextArea, PasteCompactsWhenThePoolRunsOut) {
  // Every record in use; the cursor block and its successor full.
  std::vector<std::string> blocks(TBUF_COUNT, "y");
  // With its successor full too, the cursor block has nowhere to spill, and no record is free for
  // a split. The paste can only succeed once the one-character blocks have been merged and have
  // given records back.
  blocks[0] = blocks[1] = std::string(TBUF_SIZE, 'x');
  loadblocks(blocks);
  cursorto(10);
  setclipboard("PQR");
  clippaste();
  std::string expect = std::string(2 * TBUF_SIZE, 'x') + std::string(TBUF_COUNT - 2, 'y');
  expect.insert(10, "PQR");
  EXPECT_EQ(chaintext(), expect);
  EXPECT_EQ(cursoroffset(), 13);
  EXPECT_EQ(cx, 13);
  EXPECT_EQ(chainfault(), "");
}

TEST(TextArea, RestoreUndoesAMoveWithItsRememberedColumn) {
  std::string text(40 * TEXT_COLUMNS, 'k');
  loadtext(text);
  setview(0, TEXT_CELLS - 1);  // cell (29, 25)
  cx2 = 7;                     // as a vertical move from column 7 leaves it
  save_cursor();
  // Offset 780 would be the first cell of row 26, below the text rows, so the view moves down by
  // one row of 30.
  cursor_right();  // scrolls
  ASSERT_EQ(disptopoffset(), TEXT_COLUMNS);
  ASSERT_EQ(cx2, 0);
  restore_cursor();
  EXPECT_EQ(cursoroffset(), TEXT_CELLS - 1);
  EXPECT_EQ(disptopoffset(), 0);
  EXPECT_EQ(cx, 29);
  EXPECT_EQ(cy, 25);
  EXPECT_EQ(cx2, 7);
}
