// The font's rules: ASCII within the upper-left 7 x 7 with descenders below, the block series
// and the lines exact, line pieces that join at the cell edges, and blanks exactly where no
// glyph is meant.
#include <gtest/gtest.h>

#include <string_view>

#include "video/fontdata.h"

namespace {

const unsigned char *glyph(int code) { return FontData + code * GLYPH_ROWS; }

bool is_blank(int code) {
  for (int r = 0; r < GLYPH_ROWS; r++)
    if (glyph(code)[r] != 0) return false;
  return true;
}

// Bit r set when pixel column x (0 = left) is set in row r.
unsigned column(int code, int x) {
  unsigned rows = 0;
  for (int r = 0; r < GLYPH_ROWS; r++)
    if (glyph(code)[r] & (0x80 >> x)) rows |= 1u << r;
  return rows;
}

TEST(Font, AsciiKeepsToTheUpperLeftSevenBySevenWithDescendersBelow) {
  constexpr std::string_view descenders = ",;gjpqy";
  for (int c = 0x20; c <= 0x7E; c++) {
    EXPECT_EQ(column(c, 7), 0u) << "code " << std::hex << c;
    bool descends = descenders.find(static_cast<char>(c)) != std::string_view::npos;
    EXPECT_EQ(glyph(c)[7] != 0, descends) << "bottom row of code " << std::hex << c;
  }
}

TEST(Font, BlockSeriesIsExact) {
  for (int k = 0; k < 8; k++)
    for (int r = 0; r < 8; r++)
      EXPECT_EQ(glyph(0x80 + k)[r], r >= 7 - k ? 0xFF : 0x00) << "lower block " << k << " row " << r;
  for (int k = 0; k < 7; k++)
    for (int r = 0; r < 8; r++)
      EXPECT_EQ(glyph(0x88 + k)[r], (0xFF00 >> (k + 1)) & 0xFF) << "left block " << k << " row " << r;
}

TEST(Font, TopRowLinesAndRightColumnsAreExact) {
  const struct {
    int code;
    unsigned char rows[8];
  } cases[] = {
      {0x94, {0xFF, 0, 0, 0, 0, 0, 0, 0}},
      {0x95, {0, 0, 0, 0xFF, 0xFF, 0, 0, 0}},
      {0x96, {0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18}},
      {0x97, {0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03}},
  };
  for (const auto &c : cases)
    for (int r = 0; r < 8; r++) EXPECT_EQ(glyph(c.code)[r], c.rows[r]) << std::hex << c.code << " row " << r;
}

TEST(Font, LinePiecesReachTheCellEdgesExactlyWhereTheyJoin) {
  // Edge pixels: the top and bottom rows as bytes, the left and right columns as row masks.
  constexpr unsigned char V = 0x18;  // a vertical line crossing the top or bottom edge
  constexpr unsigned H = 0x18;       // a single horizontal line: rows 3 and 4
  constexpr unsigned D = 0x24;       // a double horizontal line: rows 2 and 5
  const struct {
    int code;
    unsigned char top, bottom;
    unsigned left, right;
  } cases[] = {
      {0x8F, V, V, H, H}, {0x90, V, 0, H, H}, {0x91, 0, V, H, H}, {0x92, V, V, H, 0},
      {0x93, V, V, 0, H}, {0x95, 0, 0, H, H}, {0x96, V, V, 0, 0}, {0x98, 0, V, 0, H},
      {0x99, 0, V, H, 0}, {0x9A, V, 0, 0, H}, {0x9B, V, 0, H, 0}, {0x9C, 0, V, 0, H},
      {0x9D, 0, V, H, 0}, {0x9E, V, 0, 0, H}, {0x9F, V, 0, H, 0}, {0xE0, 0, 0, D, D},
      {0xE1, V, V, 0, D}, {0xE2, V, V, D, D}, {0xE3, V, V, D, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << std::hex << c.code);
    EXPECT_EQ(glyph(c.code)[0], c.top);
    EXPECT_EQ(glyph(c.code)[7], c.bottom);
    EXPECT_EQ(column(c.code, 0), c.left);
    EXPECT_EQ(column(c.code, 7), c.right);
  }
}

TEST(Font, BlankExactlyWhereNoGlyphIsMeant) {
  for (int c = 0; c < 256; c++) {
    bool blank = c <= 0x1B || c == 0x20 || c == 0x60 || c == 0x7F || c == 0xA0 || c >= 0xF8;
    EXPECT_EQ(is_blank(c), blank) << "code " << std::hex << c;
  }
}

}  // namespace
