// The layout, the cursor moves with their scrolling, the redraw and the blink.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "tests/text/text_helpers.h"
#include "video/composite.h"
#include "video/textlib.h"

using namespace texttest;

namespace {

// n full rows of 30 characters and no line feed.
std::string fullrows(int n) {
  std::string s;
  // Each row is filled with one letter, 'a' for row 0, 'b' for row 1 and so on, so a view scrolled
  // by the wrong number of rows shows up in a screen comparison. The letters start again at row
  // 26.
  for (int i = 0; i < n * TEXT_COLUMNS; i++) s += static_cast<char>('a' + (i / TEXT_COLUMNS) % 26);
  return s;
}

const std::string A30 = std::string(30, 'a');
// The line feed is offset 30. Row 0 is already full, so it takes column 0 of row 1 by itself, and
// "bcd" starts at offset 31 on row 2.
const std::string LINE30 = A30 + "\nbcd";                          // a 30-character line, then "bcd"
// The line feed is offset 29 and still fits on row 0, so "b", offset 30, starts row 1 with no
// blank row between.
const std::string LINE29 = std::string(29, 'a') + "\nb";           // the line feed in column 29
const std::string LINE45 = std::string(45, 'w') + "\nz";           // rows 0 and 1, "z" on row 2
// Row 1 is offsets 30 to 40 with its line feed at 40, row 2 starts at 41, and so offset 61 is
// column 20 of row 2.
const std::string SHORTROW = A30 + "0123456789\n" + A30 + "end";   // row 1 ends in column 10
const std::string TOPSHORT = "abcdef\n" + fullrows(2);             // a short row above a full one

struct MoveCase {
  const char *name;
  std::string text;
  int top, cur, remembered;  // the view before the moves (remembered < 0: the cursor's column)
  std::vector<void (*)()> moves;
  // The state expected after the moves: the cursor and the display top as text offsets, the
  // cursor's cell, and the column that vertical moves try to return to.
  int ecur, etop, ecx, ecy, ecx2;
};

// With rows of 30, an offset in a fullrows text is row * 30 + column. Offset 779 is column 29 of
// row 25, the lowest text row, so a move right to 780 needs row 26 and the top goes from 0 to 30
// while cy stays 25. A page is 25 rows, or 750 offsets: top 1200 becomes 450 and the cursor goes
// from 1353 to 603. Near the end the page is shorter: 40 full rows have their end cell on row 40,
// so the top stops at row 15, offset 450. Vertical moves keep cx2 even where a short row holds cx
// further left.
const MoveCase MOVES[] = {
    {"right from column 29 onto the line feed of a 30-character line", LINE30, 0, 29, -1, {cursor_right}, 30, 0, 0, 1, 0},
    {"right from that line feed to the row after", LINE30, 0, 30, -1, {cursor_right}, 31, 0, 0, 2, 0},
    {"right from a line feed in column 29", LINE29, 0, 29, -1, {cursor_right}, 30, 0, 0, 1, 0},
    {"right from column 29 of row 25 scrolls", fullrows(40), 0, 779, -1, {cursor_right}, 780, 30, 0, 25, 0},
    {"right at the end of the text", "abc", 0, 3, -1, {cursor_right}, 3, 0, 3, 0, 3},
    {"left from (0, 0) below a full row scrolls", fullrows(40), 30, 30, -1, {cursor_left}, 29, 0, 29, 0, 29},
    {"left from (0, 0) below a short row scrolls", "abc\n" + fullrows(30), 4, 4, -1, {cursor_left}, 3, 0, 3, 0, 3},
    {"left from (0, 0) below the tail of a wrapped line", LINE45, 46, 46, -1, {cursor_left}, 45, 30, 15, 0, 15},
    {"left from column 0 onto a line feed", "abc\ndef", 0, 4, -1, {cursor_left}, 3, 0, 3, 0, 3},
    {"left at the start of the text", "abc", 0, 0, -1, {cursor_left}, 0, 0, 0, 0, 0},
    {"up onto a short row stops on its line feed", SHORTROW, 0, 61, -1, {cursor_up}, 40, 0, 10, 1, 20},
    {"up again onto a full row goes back to cx2", SHORTROW, 0, 61, -1, {cursor_up, cursor_up}, 20, 0, 20, 0, 20},
    {"up from row 0 onto a short row scrolls", TOPSHORT, 7, 27, -1, {cursor_up}, 6, 0, 6, 0, 20},
    {"up on the first row of the text", "abc\ndef", 0, 2, -1, {cursor_up}, 2, 0, 2, 0, 2},
    {"down from row 25 scrolls", fullrows(40), 0, 755, -1, {cursor_down}, 785, 30, 5, 25, 5},
    {"down on the last row", "abc\ndef", 0, 5, -1, {cursor_down}, 5, 0, 1, 1, 1},
    {"down onto an empty last row", "abc\n", 0, 1, -1, {cursor_down}, 4, 0, 0, 1, 1},
    {"down to the end cell below a full last row", A30, 0, 10, -1, {cursor_down}, 30, 0, 0, 1, 10},
    {"right to the end cell below a full last row", A30, 0, 29, -1, {cursor_right}, 30, 0, 0, 1, 0},
    {"down keeps cx2 across a short row", SHORTROW, 0, 20, -1, {cursor_down, cursor_down}, 61, 0, 20, 2, 20},
    {"home on the second row of a wrapped line", LINE45, 0, 40, -1, {cursor_home}, 30, 0, 0, 1, 0},
    {"end on a wrapped row", LINE45, 0, 3, -1, {cursor_end}, 29, 0, 29, 0, 29},
    {"end on a row with a line feed", LINE45, 0, 33, -1, {cursor_end}, 45, 0, 15, 1, 15},
    {"end on the last row", "abc", 0, 1, -1, {cursor_end}, 3, 0, 3, 0, 3},
    {"page up with the start in view", fullrows(60), 0, 153, -1, {cursor_pageup}, 3, 0, 3, 0, 3},
    {"page up with 10 rows above", fullrows(60), 300, 453, -1, {cursor_pageup}, 153, 0, 3, 5, 3},
    {"page up with 40 rows above", fullrows(60), 1200, 1353, -1, {cursor_pageup}, 603, 450, 3, 5, 3},
    {"page up on the first row", fullrows(60), 0, 3, -1, {cursor_pageup}, 3, 0, 3, 0, 3},
    {"page down with the end in view", fullrows(9) + "xyz", 0, 64, -1, {cursor_pagedown}, 273, 0, 3, 9, 4},
    {"page down in a long text", fullrows(100), 0, 94, -1, {cursor_pagedown}, 844, 750, 4, 3, 4},
    {"page down near the end", fullrows(40), 0, 94, -1, {cursor_pagedown}, 544, 450, 4, 3, 4},
    {"page down on the last row", fullrows(99) + "xyz", 2250, 2971, -1, {cursor_pagedown}, 2971, 2250, 1, 24, 1},
    {"page down onto the end cell below a full last row", fullrows(100), 2250, 2999, -1, {cursor_pagedown}, 3000, 2250, 0, 25, 29},
};

class Moves : public testing::TestWithParam<MoveCase> {};

}  // namespace

TEST_P(Moves, LandOnTheExpectedCellAndView) {
  const MoveCase &m = GetParam();
  loadtext(m.text);
  setview(m.top, m.cur, m.remembered);
  for (auto move : m.moves) move();
  EXPECT_EQ(cursoroffset(), m.ecur);
  EXPECT_EQ(disptopoffset(), m.etop);
  EXPECT_EQ(cx, m.ecx);
  EXPECT_EQ(cy, m.ecy);
  EXPECT_EQ(cx2, m.ecx2);
  int x, y;
  // The cell is worked out again from the text and the two offsets alone, so cx and cy must agree
  // with the block positions as well as with the table.
  cellof(m.text, disptopoffset(), cursoroffset(), &x, &y);
  EXPECT_EQ(rowstart(m.text, disptopoffset()), disptopoffset()) << "display top starts a row";
  EXPECT_EQ(x, cx);
  EXPECT_EQ(y, cy);
}

INSTANTIATE_TEST_SUITE_P(TextCursor, Moves, testing::ValuesIn(MOVES), [](const auto &info) {
  std::string s;
  // googletest accepts only letters, digits and underscores in a parameter's name, and the names
  // must be unique, so two cases may not differ in punctuation alone. The cast is there because
  // isalnum is undefined for a negative char.
  for (const char *p = info.param.name; *p; p++) s += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return s;
});

TEST(TextCursor, EmptyTextKeepsTheCursorAtTheOrigin) {
  loadtext("");
  // A non-zero filler proves that the zeros found below were written by redraw, and that the
  // status row kept what it had.
  memset(TVRAM, 0x55, sizeof(TVRAM));
  redraw();
  for (int i = 0; i < TEXT_CELLS; i++) {
    ASSERT_EQ(TVRAM[i], 0) << i;
    ASSERT_EQ(TVRAM[i + TVRAM_COLOR_OFFSET], 0) << i;
  }
  EXPECT_EQ(TVRAM[STATUS_ROW * TEXT_COLUMNS], 0x55) << "the status line is not touched";
  EXPECT_EQ(TVRAM[STATUS_ROW * TEXT_COLUMNS + TVRAM_COLOR_OFFSET], 0x55);
  // The moves run one after another on the same state, so each has to leave the origin intact for
  // the next.
  for (auto move : {cursor_left, cursor_right, cursor_up, cursor_down, cursor_home, cursor_end,
                    cursor_pageup, cursor_pagedown, cursor_top}) {
    move();
    EXPECT_EQ(cursorbp, TBufstart);
    EXPECT_EQ(cursorix, 0);
    EXPECT_EQ(cx, 0);
    EXPECT_EQ(cy, 0);
    EXPECT_EQ(disptopbp, TBufstart);
    EXPECT_EQ(disptopix, 0);
  }
}

TEST(TextCursor, RedrawLaysOutRowsAndBlanksTheRest) {
  const std::string text = LINE30 + "\n\t\r\x85z\n" + fullrows(30);
  loadtext(text);
  redraw();
  EXPECT_EQ(actualscreen(), expectedscreen(text, 0, 0, 0));
  EXPECT_EQ(screenrow(0), A30);
  EXPECT_EQ(screenrow(1), "") << "a 30-character line is followed by a blank row";
  // The line feed alone on row 1 gets no text colour, and neither does the one after "bcd" in
  // column 3 of row 2.
  EXPECT_EQ(colourat(0, 1), 0);
  EXPECT_EQ(screenrow(2), "bcd");
  EXPECT_EQ(colourat(2, 2), COLOUR_TEXT);
  EXPECT_EQ(colourat(3, 2), 0);
  EXPECT_EQ(screenrow(3), "\t\r\x85z") << "only the line feed breaks a row";
  EXPECT_EQ(colourat(0, 3), COLOUR_TEXT);

  // A scrolled view, its top held as the end of a block.
  loadtext(fullrows(30));
  setview(3 * TBUF_SIZE, 3 * TBUF_SIZE);
  // The character before the top is the last of its block. One index further is TBUF_SIZE, the
  // same place in the text as index 0 of the next block, and redraw has to move on to that block
  // by itself.
  positionof(3 * TBUF_SIZE - 1, &disptopbp, &disptopix);
  disptopix++;
  ASSERT_EQ(disptopix, TBUF_SIZE);
  redraw();
  EXPECT_EQ(actualscreen(), expectedscreen(fullrows(30), 3 * TBUF_SIZE, 0, 0));
}

TEST(TextCursor, AreaIsColouredFromItsStartToItsEndInEitherOrder) {
  // Rows 2 to 4 hold one wrapped line; the area runs from cell (5, 2) to cell (3, 4).
  const std::string text = "r0\nr1\n" + fullrows(3);
  // Row 2 starts at offset 6, so cell (5, 2) is 11; row 4 starts at 66, so cell (3, 4) is 69. The
  // second pair puts the anchor at the later end.
  const int anchorend[2][2] = {{11, 69}, {69, 11}};
  for (auto &ends : anchorend) {
    loadtext(text);
    cursorto(ends[0]);
    set_areamode();
    while (cursoroffset() < ends[1]) cursor_right();
    while (cursoroffset() > ends[1]) cursor_left();
    redraw();
    EXPECT_EQ(actualscreen(), expectedscreen(text, 0, 11, 69)) << ends[0];
    EXPECT_EQ(colourat(4, 2), COLOUR_TEXT);
    EXPECT_EQ(colourat(5, 2), COLOUR_AREA);
    EXPECT_EQ(colourat(29, 3), COLOUR_AREA);
    EXPECT_EQ(colourat(2, 4), COLOUR_AREA);
    // The end is exclusive: offset 69 keeps the text colour whether it is the anchor or the
    // cursor.
    EXPECT_EQ(colourat(3, 4), COLOUR_TEXT);
  }
}

TEST(TextCursor, AreaEndsAreMetInEitherFormOfABlockBoundary) {
  // The anchor as the end of the first block, then as index 0 of the second.
  for (int form = 0; form < 2; form++) {
    loadblocks({"abc", "def", "ghi"});
    cursorto(3);
    // A move right stops at a block's end, while a move left stops at index 0 of the block it is
    // in. Going to offset 4 and back therefore turns index 3 of the first block into index 0 of
    // the second.
    if (form == 1) {
      cursor_right();
      cursor_left();
    }
    ASSERT_EQ(cursorbp, form == 0 ? TBufstart : TBufstart->next);
    set_areamode();
    cursor_right();
    cursor_right();
    redraw();
    EXPECT_EQ(actualscreen(), expectedscreen("abcdefghi", 0, 3, 5)) << form;
    // And the other way round: the cursor on the boundary, the anchor behind it.
    cursorbp1 = nullptr;
    cursorto(5);
    set_areamode();
    cursor_left();
    cursor_left();
    // Here the forms come the other way round. Two moves left from 5 end at index 0 of the second
    // block; going on to 2 and back right ends at index 3 of the first.
    if (form == 1) {
      cursor_left();
      cursor_right();
    }
    redraw();
    EXPECT_EQ(actualscreen(), expectedscreen("abcdefghi", 0, 3, 5)) << form;
  }
}

TEST(TextCursor, AnAreaBackOnItsAnchorCellColoursNothing) {
  // Anchor as index 0 of the second block, the cursor back on the same place as the end of
  // the first: the two forms of one boundary, an empty area.
  loadblocks({"abc", "def", "ghi"});
  cursorto(4);
  // From index 1 of the second block this stops at its index 0, which becomes the anchor. The left
  // and right below go through offset 2 and return to offset 3 as the end of the first block.
  cursor_left();
  set_areamode();
  cursor_left();
  cursor_right();
  ASSERT_EQ(cursorbp, TBufstart);
  ASSERT_EQ(cursorix, 3);
  ASSERT_EQ(cursorbp1, TBufstart->next);
  ASSERT_EQ(cursorix1, 0);
  redraw();
  EXPECT_EQ(actualscreen(), expectedscreen("abcdefghi", 0, 0, 0));
}

TEST(TextCursor, BlinkShowsTheShapeForHalfOfEveryThirtySteps) {
  TVRAM[2 * TEXT_COLUMNS + 4] = 'q';
  // A colour other than the cursor's own, so that the dark phase is seen to bring back the colour
  // as well as the character.
  TVRAM[2 * TEXT_COLUMNS + 4 + TVRAM_COLOR_OFFSET] = COLOUR_AREA;
  setcursor(4, 2, COLOUR_TEXT);
  // Keeps the character and colour under the cursor, which setcursorchar shows in the dark phase
  // and resetcursorchar puts back.
  getcursorchar();
  blinktimer = 0;
  insertmode = 1;
  for (int call = 1; call <= 30; call++) {
    setcursorchar();
    // The timer is stepped before it is tested: calls 1 to 14 leave it at 1 to 14, calls 15 to 29
    // are dark, and call 30 wraps it to 0, which is lit again.
    bool shape = call < 15 || call == 30;
    EXPECT_EQ(cursor[0], shape ? CURSOR_GLYPH_INSERT : 'q') << call;
    EXPECT_EQ(cursor[TVRAM_COLOR_OFFSET], shape ? COLOUR_TEXT : COLOUR_AREA) << call;
  }
  insertmode = 0;
  setcursorchar();
  EXPECT_EQ(cursor[0], CURSOR_GLYPH_OVERWRITE);
  resetcursorchar();
  EXPECT_EQ(cursor[0], 'q');
  EXPECT_EQ(cursor[TVRAM_COLOR_OFFSET], COLOUR_AREA);
  EXPECT_EQ(blinktimer, 1) << "the phase runs on across a reset";
}

// A pass longer than a frame (the chip image's redraw of a full screen, say) moves the blink
// on by the frames it took, so that the cursor keeps the phase a person sees.
TEST(TextCursor, BlinkFollowsTheFramesOfALongPass) {
  setcursor(4, 2, COLOUR_TEXT);
  getcursorchar();
  insertmode = 1;
  struct Case {
    int before;
    std::uint16_t frames;
    int after;
  };
  // The timer becomes (before + frames) modulo 30 and the shape shows below 15. 13 + 2 gives 15,
  // the first dark step; 29 + 31 is 60, two whole periods, and gives 0.
  for (const Case c : {Case{0, 1, 1}, Case{0, 3, 3}, Case{13, 2, 15}, Case{28, 2, 0}, Case{29, 31, 0}, Case{5, 60, 5}}) {
    blinktimer = c.before;
    waitedframes = c.frames;
    setcursorchar();
    EXPECT_EQ(blinktimer, c.after) << c.before << " + " << c.frames;
    EXPECT_EQ(cursor[0] == CURSOR_GLYPH_INSERT, c.after < 15) << c.before << " + " << c.frames;
  }
  // The count is a global, and the test that counts single steps relies on one frame per call.
  waitedframes = 1;
}
