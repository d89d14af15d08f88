// The block chain: pool, links, the edits with the one-character spill, the text limit, and
// the incremental collector's normal forms.
#include <gtest/gtest.h>

#include "tests/text/text_helpers.h"

using namespace texttest;

namespace {

std::string letters(int n, char first = 'a') {
  std::string s;
  for (int i = 0; i < n; i++) s += static_cast<char>(first + i % 26);
  return s;
}

_tbuf *block(int k) {
  _tbuf *bp = TBufstart;
  while (k-- > 0) bp = bp->next;
  return bp;
}

bool isfree(const _tbuf *bp) { return bp->prev == nullptr && bp != TBufstart; }

}  // namespace

// The sizes as laws of the layout, worked out apart from the definitions: a 4-byte-pointer
// record is two pointers, the 16-bit count and the characters rounded up to a multiple of 4;
// the pool of such records and the largest area fit the 32-bit array; the whole pool holds
// the text limit with a block to spare.
static_assert(TBUF_RECORD_32BIT % 4 == 0 && TBUF_RECORD_32BIT >= 4 + 4 + 2 + TBUF_SIZE &&
                  TBUF_RECORD_32BIT < 4 + 4 + 2 + TBUF_SIZE + 4,
              "a record with 4-byte pointers");
static_assert(TBUF_COUNT * TBUF_RECORD_32BIT + CLIPBOARD_MIN <= RAM_SIZE_32BIT, "pool and clipboard fit the array");
static_assert(CLIPBOARD_MIN == TEXT_COLUMNS * TEXT_ROWS - 1, "the largest area: first to last cell of the view");
static_assert(sizeof(RAM) - TBUF_COUNT * sizeof(_tbuf) == RAM_SIZE_32BIT - TBUF_COUNT * TBUF_RECORD_32BIT,
              "the clipboard has the same room on every build");

TEST(TextBuffer, PoolAndClipboardShareRam) {
  EXPECT_EQ(reinterpret_cast<unsigned char *>(TextBuffer), RAM);
  EXPECT_EQ(clipboard, RAM + TBUF_COUNT * sizeof(_tbuf));
  EXPECT_GE(RAM + sizeof(RAM) - clipboard, CLIPBOARD_MIN);
  EXPECT_EQ(sizeof(RAM) - TBUF_COUNT * sizeof(_tbuf),
            static_cast<size_t>(RAM_SIZE_32BIT - TBUF_COUNT * TBUF_RECORD_32BIT))
      << "the clipboard has the same room as with 4-byte pointers";
}

TEST(TextBuffer, InitGivesOneEmptyBlockAndRecordsInAddressOrder) {
  loadtext(letters(900));  // leave used records behind
  clipboard[0] = 'Q';
  clipsize = 1;
  edited = 1;
  inittextbuf();
  EXPECT_EQ(TBufstart, TextBuffer);
  EXPECT_EQ(TBufstart->next, nullptr);
  EXPECT_EQ(TBufstart->n, 0);
  EXPECT_EQ(num, 0);
  EXPECT_EQ(edited, 0);
  EXPECT_EQ(clipboard[0], 'Q');
  EXPECT_EQ(clipsize, 1);
  cursor_top();
  EXPECT_EQ(chainfault(), "");

  _tbuf *b1 = newTBuf(TBufstart);
  EXPECT_EQ(b1, &TextBuffer[1]);
  _tbuf *b2 = newTBuf(TBufstart);  // linked between the first block and b1
  EXPECT_EQ(b2, &TextBuffer[2]);
  EXPECT_EQ(TBufstart->next, b2);
  EXPECT_EQ(b2->next, b1);
  EXPECT_EQ(b1->prev, b2);
  EXPECT_EQ(chainfault(), "");

  deleteTBuf(b2);
  EXPECT_TRUE(isfree(b2));
  EXPECT_EQ(newTBuf(b1), b2) << "the lowest free record is taken again";
  EXPECT_EQ(chainfault(), "");
}

TEST(TextBuffer, NewBlockFailsWhenThePoolIsExhausted) {
  loadtext("");
  useallrecords();
  ASSERT_EQ(chainlength(), TBUF_COUNT);
  std::vector<int> before = blockcounts();
  EXPECT_EQ(newTBuf(TBufstart), nullptr);
  EXPECT_EQ(blockcounts(), before);
  EXPECT_EQ(chainfault(), "");
}

TEST(TextBuffer, DeleteBlockUnlinksButKeepsTheOnlyBlock) {
  loadblocks({"ab", "cd"});
  _tbuf *first = TBufstart;
  _tbuf *second = first->next;
  EXPECT_EQ(deleteTBuf(first), second);
  EXPECT_EQ(TBufstart, second);
  EXPECT_EQ(second->prev, nullptr);
  EXPECT_TRUE(isfree(first));

  EXPECT_EQ(deleteTBuf(second), nullptr);
  EXPECT_EQ(TBufstart, second);
  EXPECT_EQ(second->n, 2);
  EXPECT_EQ(chaintext(), "cd");

  loadblocks({"ab", "cd", "ef"});
  _tbuf *middle = TBufstart->next;
  EXPECT_EQ(deleteTBuf(middle), TBufstart->next);
  EXPECT_EQ(chaintext(), "abef");
  EXPECT_TRUE(isfree(middle));
}

TEST(TextBuffer, InsertRefusesABadIndexAndTheTextLimit) {
  loadblocks({"abc"});
  EXPECT_EQ(insertchar(TBufstart, 4, 'x'), -1);
  EXPECT_EQ(chaintext(), "abc");
  EXPECT_EQ(num, 3);

  loadtext(std::string(TEXT_LIMIT, 'a'));
  EXPECT_EQ(insertchar(TBufstart, 0, 'x'), -1);
  EXPECT_EQ(num, TEXT_LIMIT);
  EXPECT_EQ(overwritechar(TBufstart, 0, 'x'), 0) << "replacing never fails at the limit";
  EXPECT_EQ(TBufstart->Buf[0], 'x');
  EXPECT_EQ(num, TEXT_LIMIT);
  EXPECT_EQ(chainfault(), "");
}

TEST(TextBuffer, FullBlockSpillsOneCharacterIntoAFreshBlock) {
  std::string full = letters(TBUF_SIZE);
  std::string next = letters(TBUF_SIZE, 'A');
  loadblocks({full, next});
  _tbuf *b0 = TBufstart;
  _tbuf *b1 = b0->next;
  ASSERT_EQ(insertchar(b0, 5, '#'), 0);
  ASSERT_EQ(chainlength(), 3);
  _tbuf *fresh = b0->next;
  EXPECT_NE(fresh, b1);
  EXPECT_EQ(fresh->next, b1);
  EXPECT_EQ(b0->n, TBUF_SIZE) << "a full block never splits";
  EXPECT_EQ(b0->Buf[5], '#');
  ASSERT_EQ(fresh->n, 1);
  EXPECT_EQ(fresh->Buf[0], full[TBUF_SIZE - 1]);
  EXPECT_EQ(b1->n, TBUF_SIZE);
  EXPECT_EQ(num, 2 * TBUF_SIZE + 1);
  std::string expect = full + next;
  expect.insert(5, "#");
  EXPECT_EQ(chaintext(), expect);
  EXPECT_EQ(chainfault(), "");

  // A full last block spills the same way.
  loadblocks({full});
  ASSERT_EQ(insertchar(TBufstart, 0, '#'), 0);
  EXPECT_EQ(blockcounts(), (std::vector<int>{TBUF_SIZE, 1}));
  EXPECT_EQ(chaintext(), "#" + full);
}

TEST(TextBuffer, InsertAtTheEndOfAFullBlockGoesToTheSuccessor) {
  std::string full = letters(TBUF_SIZE);
  loadblocks({full, letters(50, 'A')});
  ASSERT_EQ(insertchar(TBufstart, TBUF_SIZE, '#'), 0);
  EXPECT_EQ(blockcounts(), (std::vector<int>{TBUF_SIZE, 51}));
  EXPECT_EQ(TBufstart->next->Buf[0], '#');
  EXPECT_EQ(chaintext(), full + "#" + letters(50, 'A'));
  EXPECT_EQ(num, TBUF_SIZE + 51);
}

TEST(TextBuffer, InsertIntoAFullBlockWithoutAFreeRecordChangesNothing) {
  std::vector<std::string> blocks(TBUF_COUNT, "x");
  blocks[0] = blocks[1] = letters(TBUF_SIZE);
  loadblocks(blocks);
  std::string before = chaintext();
  EXPECT_EQ(insertchar(TBufstart, 5, '#'), 1);
  EXPECT_EQ(chaintext(), before);
  EXPECT_EQ(num, static_cast<int>(before.size()));
  EXPECT_EQ(chainlength(), TBUF_COUNT);
}

TEST(TextBuffer, OverwriteKeepsLineEndsAndSkipsEmptyBlocks) {
  loadblocks({"ab\ncd"});
  EXPECT_EQ(overwritechar(TBufstart, 2, 'X'), 0);
  EXPECT_EQ(chaintext(), "abX\ncd") << "a line feed is never replaced";
  EXPECT_EQ(overwritechar(TBufstart, 6, 'Y'), 0);
  EXPECT_EQ(chaintext(), "abX\ncdY") << "appends at the end of the text";
  EXPECT_EQ(overwritechar(TBufstart, 8, 'Z'), -1);
  EXPECT_EQ(num, 7);

  loadblocks({"ab", "", "cd"});
  EXPECT_EQ(overwritechar(TBufstart, 2, 'X'), 0);
  EXPECT_EQ(blockcounts(), (std::vector<int>{2, 0, 2}));
  EXPECT_EQ(chaintext(), "abXd");
  EXPECT_EQ(num, 4);
}

TEST(TextBuffer, OverwriteInFrontOfALineFeedUsesTheRoomOfTheGivenBlock) {
  // Every record in use; the position is the end of a block with room and, in its other
  // form, index 0 of a full block starting with a line feed.
  std::vector<std::string> blocks(TBUF_COUNT, std::string(TBUF_SIZE, 'x'));
  blocks[0] = "abc";
  blocks[1][0] = LINEFEED;
  blocks.back().resize(TBUF_SIZE - 4);  // 19999 characters
  loadblocks(blocks);
  std::string text = chaintext();
  ASSERT_EQ(num, TEXT_LIMIT - 1);
  EXPECT_EQ(overwritechar(TBufstart, 3, 'X'), 0);
  EXPECT_EQ(blockcounts()[0], 4);
  EXPECT_TRUE(chaintext() == text.insert(3, "X"));
}

TEST(TextBuffer, DeleteSkipsBlockEndsAndLeavesEmptyBlocks) {
  loadblocks({"ab", "", "cd"});
  deletechar(TBufstart, 2);
  EXPECT_EQ(chaintext(), "abd");
  deletechar(TBufstart, 3);  // ignored: beyond the block's count
  deletechar(TBufstart->next->next, 1);  // the end of the text
  EXPECT_EQ(chaintext(), "abd");
  EXPECT_EQ(num, 3);
  deletechar(TBufstart->next->next, 0);
  EXPECT_EQ(blockcounts(), (std::vector<int>{2, 0, 0})) << "emptied blocks stay until collected";
  EXPECT_EQ(num, 2);
  EXPECT_EQ(chainfault(), "");
}

TEST(TextBuffer, CollectorStepFreesEmptyBlocksAndMovesTheCursorBack) {
  loadblocks({letters(120), "", letters(30), "", "", letters(10)});
  cursorbp = block(2);
  cursorix = 0;
  gabagecollect1();
  EXPECT_EQ(cursorbp, TBufstart);
  EXPECT_EQ(cursorix, 120) << "index 0 becomes the end of the predecessor with room";
  // The empty blocks are gone; nothing stands before the cursor block, so the one character
  // moved is behind it.
  EXPECT_EQ(blockcounts(), (std::vector<int>{120, 31, 9}));
  EXPECT_EQ(cursoroffset(), 120);
  EXPECT_EQ(chainfault(), "");

  // The cursor's own empty block stays.
  loadblocks({letters(TBUF_SIZE), "", letters(10)});
  cursorbp = block(1);
  cursorix = 0;
  gabagecollect1();
  EXPECT_EQ(cursorbp, block(1));
  EXPECT_EQ(blockcounts(), (std::vector<int>{TBUF_SIZE, 0, 10}));
}

TEST(TextBuffer, CollectorStepOnACompactChainMovesNothing) {
  loadtext(letters(3 * TBUF_SIZE + 17));
  cursorto(250);
  std::vector<int> before = blockcounts();
  EXPECT_EQ(gabagecollect1(), 0);
  EXPECT_EQ(blockcounts(), before);
  EXPECT_EQ(cursoroffset(), 250);
}

TEST(TextBuffer, FullCompactionReachesTheNormalForm) {
  std::vector<std::string> blocks;
  std::string text;
  for (int i = 0; i < 30; i++) {
    std::string s = letters((i * 37) % 150, static_cast<char>('A' + i % 20));
    blocks.push_back(s);
    text += s;
  }
  loadblocks(blocks);
  cursorto(1500);  // moves the display top as well
  int top = disptopoffset();
  ASSERT_GT(top, 0);
  gabagecollect2();
  EXPECT_EQ(chaintext(), text);
  EXPECT_EQ(num, static_cast<int>(text.size()));
  EXPECT_EQ(cursoroffset(), 1500);
  EXPECT_EQ(disptopoffset(), top);
  bool before = true;
  for (_tbuf *bp = TBufstart; bp != nullptr; bp = bp->next) {
    if (bp == cursorbp) {
      before = false;
      continue;
    }
    if (before || bp->next != nullptr) {
      EXPECT_EQ(bp->n, TBUF_SIZE);
    }
    EXPECT_GT(bp->n, 0);
  }
  EXPECT_EQ(gabagecollect1(), 0);
  EXPECT_EQ(chainfault(), "");
}

// The full compaction moves whole runs of characters; it must end in the very chain, cursor
// and display top that single collector steps reach.
TEST(TextBuffer, FullCompactionEndsWhereSingleStepsEnd) {
  const auto position = [](const _tbuf *bp, unsigned ix) {
    int k = 0;
    for (const _tbuf *b = TBufstart; b != bp; b = b->next) k++;
    return std::pair{k, ix};
  };
  struct Case {
    std::vector<int> sizes;
    int cursor;  // text offset
  };
  std::vector<int> after_load(60, TBUF_SIZE);  // a spill near the start of a loaded text
  after_load[1] = 7;
  after_load[2] = 194;
  after_load.back() = 150;
  std::vector<int> mixed;
  for (int i = 0; i < 30; i++) mixed.push_back((i * 37) % 150);
  const Case cases[] = {
      {after_load, 1661}, {after_load, 0}, {after_load, 11651}, {mixed, 1500}, {mixed, 0},
      {{0, 5, 0, 200, 3, 200, 0, 1}, 208}, {{100, 100, 100, 100}, 200}, {{1, 1, 1, 1, 1}, 3},
      {std::vector<int>(TBUF_COUNT, TBUF_SIZE / 2), TBUF_COUNT * TBUF_SIZE / 2},
  };
  for (const Case &c : cases) {
    std::vector<std::string> blocks;
    for (size_t i = 0; i < c.sizes.size(); i++) blocks.push_back(letters(c.sizes[i], static_cast<char>('A' + i % 26)));
    loadblocks(blocks);
    cursorto(c.cursor);
    const std::string text = chaintext();
    int steps = 0;
    while (gabagecollect1() != 0) steps++;
    const auto counts = blockcounts();
    const auto cursor = position(cursorbp, cursorix), top = position(disptopbp, disptopix);

    loadblocks(blocks);
    cursorto(c.cursor);
    gabagecollect2();
    SCOPED_TRACE(testing::Message() << "cursor " << c.cursor << ", " << c.sizes.size() << " blocks, " << steps << " steps");
    EXPECT_EQ(chaintext(), text);
    EXPECT_EQ(blockcounts(), counts);
    EXPECT_EQ(position(cursorbp, cursorix), cursor);
    EXPECT_EQ(position(disptopbp, disptopix), top);
    EXPECT_EQ(gabagecollect1(), 0);
    EXPECT_EQ(chainfault(), "");
  }
}

TEST(TextBuffer, FullCompactionMakesRoomInAFullPool) {
  // 101 blocks in use, 19999 characters, the cursor in a full block before a full block.
  std::vector<std::string> blocks(TBUF_COUNT - 2, std::string(TBUF_SIZE, 'x'));
  blocks.push_back(std::string(100, 'y'));
  blocks.push_back(std::string(99, 'z'));
  loadblocks(blocks);
  ASSERT_EQ(num, 19999);
  cursorto(5);
  ASSERT_EQ(insertchar(cursorbp, cursorix, '#'), 1);
  gabagecollect2();
  EXPECT_EQ(insertchar(cursorbp, cursorix, '#'), 0);
  EXPECT_EQ(num, TEXT_LIMIT);
  EXPECT_EQ(chaintext().substr(0, 7), "xxxxx#x");
  EXPECT_EQ(chainfault(), "");
}

TEST(TextBuffer, CollectorNeverLeavesTheDisplayTopInAFreedRecord) {
  // The first block emptied at the start of the text, then the cursor moved on: the display
  // top is still at index 0 of that block when the collector frees it.
  loadblocks({"xy", "abc"});
  deletechar(cursorbp, cursorix);
  deletechar(cursorbp, cursorix);
  cursor_right();
  ASSERT_EQ(disptopbp, TextBuffer);
  ASSERT_EQ(TextBuffer->n, 0);
  gabagecollect1();
  EXPECT_TRUE(isfree(TextBuffer));
  EXPECT_EQ(disptopbp, TBufstart);
  EXPECT_EQ(disptopix, 0);
  EXPECT_EQ(chainfault(), "");

  // The freed record is reused elsewhere; the view is not disturbed.
  EXPECT_EQ(newTBuf(TBufstart), TextBuffer);
  redraw();
  EXPECT_EQ(screenrow(0), "abc");
  EXPECT_EQ(cx, 1);
  EXPECT_EQ(cy, 0);
}
