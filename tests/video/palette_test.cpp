// The palette encoding: the default table, greys, the extremes of the level range and an
// arbitrary colour, checked against worked values.
#include <gtest/gtest.h>

#include "video/palette.h"

namespace {

uint32_t word(uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3) { return s0 | s1 << 8 | s2 << 16 | s3 << 24; }

TEST(Palette, DefaultTableHoldsTheEightColoursThenWhiteOnBlack) {
  set_default_palette();
  const uint32_t expected[8] = {
      word(6, 6, 6, 6),     word(6, 13, 9, 1),    word(18, 8, 1, 12),   word(18, 15, 4, 7),
      word(7, 10, 21, 18),  word(7, 17, 24, 13),  word(19, 12, 16, 24), word(19, 19, 19, 19),
  };
  for (int n = 0; n < 8; n++) EXPECT_EQ(ClTable[n], expected[n]) << "colour " << n;
  for (int n = 8; n < PALETTE_SIZE; n++) ASSERT_EQ(ClTable[n], word(19, 19, 19, 19)) << "colour " << n;
  EXPECT_EQ(bgcolor, word(6, 6, 6, 6));
}

TEST(Palette, WorkedColours) {
  struct Case {
    unsigned char b, r, g;
    uint32_t levels;
  };
  const Case cases[] = {
      {128, 128, 128, word(13, 13, 13, 13)},  // greys carry no colour signal
      {64, 64, 64, word(9, 9, 9, 9)},
      {0, 0, 0, word(6, 6, 6, 6)},
      {255, 255, 255, word(19, 19, 19, 19)},
      {0, 255, 128, word(19, 10, 9, 18)},     // y = 152
  };
  for (const Case &c : cases)
    EXPECT_EQ(palette_word(c.b, c.r, c.g), c.levels) << int(c.b) << "," << int(c.r) << "," << int(c.g);
}

TEST(Palette, SetPaletteAndBackgroundStoreTheEncodedWord) {
  set_palette(200, 0, 255, 128);
  set_bgcolor(255, 0, 0);
  EXPECT_EQ(ClTable[200], word(19, 10, 9, 18));
  EXPECT_EQ(bgcolor, word(6, 13, 9, 1));
  EXPECT_EQ(ClTable[199], 0u);  // nothing else is touched
}

// No clamping is needed: over the whole input range every level stays within 1..24, and the
// defaults reach both ends (1 in blue and red, 24 in cyan and yellow).
TEST(Palette, EveryInputGivesLevelsFromOneToTwentyFour) {
  unsigned lowest = 255, highest = 0;
  for (unsigned b = 0; b < 256; b++)
    for (unsigned r = 0; r < 256; r++)
      for (unsigned g = 0; g < 256; g++) {
        const uint32_t w = palette_word(static_cast<unsigned char>(b), static_cast<unsigned char>(r),
                                        static_cast<unsigned char>(g));
        for (int i = 0; i < 4; i++) {
          const unsigned level = w >> (8 * i) & 0xFF;
          lowest = level < lowest ? level : lowest;
          highest = level > highest ? level : highest;
        }
      }
  EXPECT_EQ(lowest, 1u);
  EXPECT_EQ(highest, 24u);
  EXPECT_EQ(palette_word(255, 0, 0) >> 24, 1u);          // blue s3
  EXPECT_EQ(palette_word(0, 255, 0) >> 16 & 0xFF, 1u);   // red s2
  EXPECT_EQ(palette_word(255, 0, 255) >> 16 & 0xFF, 24u);  // cyan s2
  EXPECT_EQ(palette_word(0, 255, 255) >> 24, 24u);       // yellow s3
}

}  // namespace
