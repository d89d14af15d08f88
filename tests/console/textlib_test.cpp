// The console on TVRAM: placement, wrap, line feed, deferred scrolling, number formatting,
// and the bytes it must never write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "video/textlib.h"

namespace {

// Drives the console's print, cursor, clear and scroll functions and checks the output position
// together with the raw bytes of TVRAM, where a cell's colour lies TVRAM_COLOR_OFFSET bytes after
// its character. The scroll tests fill the screen with a known pattern, act, put back the cells
// they changed by printing, and compare the rest with the pattern moved up. All tests share the
// globals TVRAM, cursor and cursorcolor, so the later ones set the state they depend on. The first
// one needs a null cursor and a zeroed TVRAM, so nothing may print before it in the same process.
constexpr int kEnd = SCREEN_CELLS;                           // offset of the end position
constexpr int kSpare = TVRAM_SIZE - 1;                       // the byte no function writes
constexpr unsigned char kSpareMark = 0x5A;

// Meaningful only while cursor points into TVRAM; the test with null and foreign positions
// compares the pointer itself instead.
int offset() { return static_cast<int>(cursor - TVRAM); }

// Every cell gets a character and a colour that name its row, and the spare byte a mark.
void fill_pattern() {
  for (int i = 0; i < SCREEN_CELLS; i++) {
    // Characters run from 0x21 to 0x3B and colours from 100 to 126: never zero and never
    // overlapping, so a blanked cell or a mix-up of the two areas shows.
    TVRAM[i] = static_cast<unsigned char>(0x21 + i / SCREEN_COLUMNS);
    TVRAM[i + TVRAM_COLOR_OFFSET] = static_cast<unsigned char>(100 + i / SCREEN_COLUMNS);
  }
  TVRAM[kSpare] = kSpareMark;
}

// Rows 0..26-k hold what rows k..26 held after fill_pattern; the rows below are blank.
void expect_pattern_scrolled(int k) {
  for (int i = 0; i < SCREEN_CELLS; i++) {
    // With k = 1, cell 0 expects row 1 (0x22, colour 101), and cell 780 gives row 27, past the
    // last, so it expects zeros. k = SCREEN_ROWS expects a blank screen.
    int row = i / SCREEN_COLUMNS + k;
    bool kept = row < SCREEN_ROWS;
    ASSERT_EQ(TVRAM[i], kept ? 0x21 + row : 0) << "character of cell " << i;
    ASSERT_EQ(TVRAM[i + TVRAM_COLOR_OFFSET], kept ? 100 + row : 0) << "colour of cell " << i;
  }
  EXPECT_EQ(TVRAM[kSpare], kSpareMark);
}

// What a print function wrote from the top-left cell on.
template <typename Print>
std::string printed(Print print) {
  // Starting from offset 0 makes the final offset the length of the output, as long as the output
  // has no line feed and does not scroll.
  cls();
  print();
  return std::string(reinterpret_cast<const char *>(TVRAM), static_cast<std::size_t>(offset()));
}

TEST(Console, NothingIsPrintedWithoutAnOutputPositionOnTheScreen) {
  // At power-on the output position is null.
  printchar('A');
  printstr("hello\n");
  printnum(123);
  printnum2(45, 3);
  EXPECT_EQ(cursor, nullptr);
  for (int i = 0; i < TVRAM_SIZE; i++) ASSERT_EQ(TVRAM[i], 0) << "byte " << i;

  static unsigned char elsewhere[4];
  // TVRAM + kEnd is a valid position, where output waits to scroll, so the first refused one is a
  // byte further.
  unsigned char *const outside[] = {elsewhere, TVRAM + kEnd + 1, TVRAM + kSpare};
  fill_pattern();
  unsigned char before[TVRAM_SIZE];
  std::memcpy(before, TVRAM, sizeof before);
  for (unsigned char *p : outside) {
    cursor = p;
    printchar('A');
    printchar('\n');
    EXPECT_EQ(cursor, p);
    EXPECT_EQ(std::memcmp(before, TVRAM, sizeof before), 0) << "cursor at TVRAM + " << (p - TVRAM);
  }
}

TEST(Console, SetcursorOutsideTheScreenChangesNeitherPositionNorColour) {
  setcursor(2, 3, 6);
  // Column 30 of row 0 would compute to cell 30, a real cell, so each coordinate needs its own
  // range check.
  const unsigned char outside[][2] = {{30, 0}, {0, 27}, {30, 27}, {255, 255}};
  for (const auto &xy : outside) {
    setcursor(xy[0], xy[1], 5);
    EXPECT_EQ(offset(), 3 * 30 + 2) << int(xy[0]) << "," << int(xy[1]);
    EXPECT_EQ(cursorcolor, 6);
  }
  setcursor(29, 26, 5);
  EXPECT_EQ(offset(), 809);
  EXPECT_EQ(cursorcolor, 5);
}

TEST(Console, CharactersWrapAndLineFeedsGoToTheNextRow) {
  const std::string row_of_a(30, 'A');
  const struct {
    const char *what;
    unsigned char x, y;
    std::string text;
    int end;  // offset of cursor afterwards
  } cases[] = {
      {"a full row wraps to the next", 0, 3, row_of_a, 4 * 30},
      {"a line feed after a full row leaves a row empty", 0, 3, row_of_a + "\n", 5 * 30},
      {"a line feed at column 0 moves a whole row", 0, 5, "\n", 6 * 30},
      {"a line feed mid-row goes to column 0", 7, 5, "ab\n", 6 * 30},
      {"the last column wraps", 29, 0, "x", 30},
      {"a line feed on the bottom row reaches the end", 4, 26, "\n", kEnd},
      {"the last cell reaches the end", 29, 26, "x", kEnd},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Blanks what the case before left, since the count of nonzero bytes below must see this case
    // alone.
    clearscreen();
    setcursor(c.x, c.y, 3);
    printstr(c.text.c_str());
    EXPECT_EQ(offset(), c.end);
    // Each character lands in the next cell from (x, y) on; nothing scrolled.
    int cell = c.y * 30 + c.x, stored = 0;
    for (char ch : c.text) {
      if (ch == '\n') break;
      EXPECT_EQ(TVRAM[cell + stored], ch);
      EXPECT_EQ(TVRAM[cell + stored + TVRAM_COLOR_OFFSET], 3);
      stored++;
    }
    int nonzero = 0;
    for (int i = 0; i < kSpare; i++) nonzero += TVRAM[i] != 0;
    // Each stored character leaves two nonzero bytes, itself and colour 3, and a line feed leaves
    // none: "ab\n" gives 4.
    EXPECT_EQ(nonzero, 2 * stored);
  }
}

TEST(Console, CodesOtherThanLineFeedAreStoredAsGlyphs) {
  for (unsigned char code : {0x00, 0x08, 0x09, 0x0D, 0x1C, 0x5C, 0xFF}) {
    setcursor(0, 1, 4);
    printchar(code);
    EXPECT_EQ(TVRAM[30], code);
    EXPECT_EQ(TVRAM[30 + TVRAM_COLOR_OFFSET], 4);
    EXPECT_EQ(offset(), 31);
  }
}

TEST(Console, ScrollingWaitsForTheCharacterAfterTheLastCell) {
  fill_pattern();
  setcursor(29, 26, 9);
  printchar('z');
  EXPECT_EQ(offset(), kEnd);
  TVRAM[809] = 0x21 + 26;  // undo the new character, then the screen is still the pattern
  TVRAM[809 + TVRAM_COLOR_OFFSET] = 100 + 26;
  expect_pattern_scrolled(0);

  TVRAM[809] = 'z';
  printchar('!');
  // The scroll takes the position from 810 back to 780, and storing '!' there advances it to 781.
  EXPECT_EQ(offset(), 26 * 30 + 1);
  EXPECT_EQ(TVRAM[25 * 30 + 29], 'z');  // the last cell moved up with its row
  EXPECT_EQ(TVRAM[26 * 30], '!');
  EXPECT_EQ(TVRAM[26 * 30 + TVRAM_COLOR_OFFSET], 9);
  // Only the character needs restoring here: the colour was put back before the scroll and moved
  // up with its row.
  TVRAM[25 * 30 + 29] = 0x21 + 26;
  TVRAM[26 * 30] = 0;
  TVRAM[26 * 30 + TVRAM_COLOR_OFFSET] = 0;
  expect_pattern_scrolled(1);
}

TEST(Console, LineFeedAtTheEndScrollsOnceAndStaysAtTheEnd) {
  fill_pattern();
  // Unlike a character, a line feed here stores nothing, so the position is still the end and the
  // next line feed scrolls again.
  cursor = TVRAM + kEnd;
  printchar('\n');
  EXPECT_EQ(offset(), kEnd);
  expect_pattern_scrolled(1);
  printchar('\n');
  EXPECT_EQ(offset(), kEnd);
  expect_pattern_scrolled(2);
}

TEST(Console, VramscrollLeavesTheOutputPositionAlone) {
  fill_pattern();
  setcursor(3, 4, 1);
  vramscroll();
  EXPECT_EQ(offset(), 4 * 30 + 3);
  expect_pattern_scrolled(1);
}

TEST(Console, ClearingKeepsTheSpareByteAndTheColour) {
  fill_pattern();
  setcursor(5, 6, 4);
  clearscreen();
  for (int i = 0; i < kSpare; i++) ASSERT_EQ(TVRAM[i], 0) << "byte " << i;
  EXPECT_EQ(TVRAM[kSpare], kSpareMark);
  EXPECT_EQ(offset(), 6 * 30 + 5);
  EXPECT_EQ(cursorcolor, 4);

  fill_pattern();
  setcursorcolor(6);
  cls();
  expect_pattern_scrolled(SCREEN_ROWS);
  EXPECT_EQ(cursor, TVRAM);
  EXPECT_EQ(cursorcolor, 6);
}

TEST(Console, LongOutputStaysOnTheScreenAndNeverWritesTheSpareByte) {
  TVRAM[kSpare] = kSpareMark;
  setcursor(0, 0, 255);
  for (int i = 0; i < 5000; i++) {
    // The 36 codes between these line feeds overrun a 30-column row, so wraps, line feeds and
    // scrolls all mix. The cast wraps at 256, so code 10 also comes up as a line feed.
    printchar(i % 37 == 0 ? '\n' : static_cast<unsigned char>(i));
    ASSERT_GE(offset(), 1);
    ASSERT_LE(offset(), kEnd);
  }
  EXPECT_EQ(TVRAM[kSpare], kSpareMark);
}

TEST(Console, PrintstrTakesLiteralsAndByteBuffers) {
  // The zero ends the string, so 'X' is not printed and the next string starts at cell 3.
  const unsigned char bytes[] = {'A', 0xB1, 0x5C, 0, 'X'};
  cls();
  printstr(bytes);
  printstr("b\nc");
  EXPECT_EQ(TVRAM[0], 'A');
  EXPECT_EQ(TVRAM[1], 0xB1);
  EXPECT_EQ(TVRAM[2], 0x5C);
  EXPECT_EQ(TVRAM[3], 'b');
  EXPECT_EQ(TVRAM[4], 0);
  EXPECT_EQ(TVRAM[30], 'c');
  EXPECT_EQ(offset(), 31);
}

TEST(Console, PrintnumPrintsEveryDigitAndNothingElse) {
  const struct {
    unsigned int n;
    const char *text;
  } cases[] = {{0, "0"}, {7, "7"}, {10, "10"}, {42, "42"}, {100, "100"},
               {1000000000, "1000000000"}, {4294967295u, "4294967295"}};
  for (const auto &c : cases) EXPECT_EQ(printed([&] { printnum(c.n); }), c.text) << c.n;
}

// Blanks replace only the zeros in front of the number, and a number too long loses its high
// digits: 205 in 2 gives "05", not " 5". Zero still prints one digit, unless the width is 0.
TEST(Console, Printnum2FillsOrCutsToExactlyTheFieldWidth) {
  const struct {
    unsigned int n;
    unsigned char e;
    std::string text;
  } cases[] = {
      {42, 5, "   42"},        {0, 3, "  0"},    {0, 1, "0"},     {7, 1, "7"},
      {15, 1, "5"},            {99, 2, "99"},    {100, 2, "00"},  {205, 2, "05"},
      {100, 3, "100"},         {12345, 3, "345"}, {123, 0, ""},   {0, 0, ""},
      {1000000000, 10, "1000000000"},            {4294967295u, 10, "4294967295"},
      {4294967295u, 9, "294967295"},             {4294967295u, 12, "  4294967295"},
      {1000, 255, std::string(251, ' ') + "1000"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(printed([&] { printnum2(c.n, c.e); }), c.text) << c.n << " in " << int(c.e);
}

}  // namespace
