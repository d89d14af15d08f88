// The generator's pure functions: the per-line schedule, the glyph row, the burst, and the
// samples of one cell (the signal tests check the whole line on the board).
#include <gtest/gtest.h>

#include "platform/composite_lines.h"

namespace {

TEST(LineSchedule, EveryLineOfTheFrame) {
  for (int line = 0; line < 262; line++) {
    const composite_line_plan p = composite_schedule(static_cast<uint16_t>(line));
    const bool text = line >= 36 && line < 252;
    EXPECT_EQ(p.arm_oc3, line < 10) << line;
    EXPECT_EQ(p.arm_oc1, line >= 10) << line;
    EXPECT_EQ(p.arm_oc2, text) << line;
    EXPECT_EQ(p.frame_end, line == 252) << line;
    EXPECT_EQ(p.next_line, line == 261 ? 0 : line + 1) << line;
    // Row 0 starts at line 36 although (36 + 4) mod 8 = 0; the first advance is on line 44.
    const uint8_t step = line == 36 ? ROW_FIRST : text && (line + 4) % 8 == 0 ? ROW_NEXT : ROW_KEEP;
    EXPECT_EQ(p.row_step, step) << line;
  }
  int advances = 0;
  for (int line = 0; line < 262; line++) advances += composite_schedule(static_cast<uint16_t>(line)).row_step == ROW_NEXT;
  EXPECT_EQ(advances, 26);  // rows 1..26
}

TEST(LineSchedule, GlyphRowOfTheLineBeingDrawn) {
  // OC2Handler sees LineCount one past the line it draws.
  EXPECT_EQ(composite_glyph_row(37), 0);   // line 36
  EXPECT_EQ(composite_glyph_row(44), 7);   // line 43
  EXPECT_EQ(composite_glyph_row(45), 0);   // line 44, row 1
  EXPECT_EQ(composite_glyph_row(252), 7);  // line 251, the last text line
}

TEST(Samples, BurstIsSixThreeSixNine) {
  const unsigned char want[4] = {6, 3, 6, 9};
  for (unsigned j = 0; j < 36; j++) EXPECT_EQ(composite_burst_sample(j), want[j % 4]) << j;
}

// A pixel is three samples, a subcarrier cycle four, so pixel x takes the phase bytes
// 3x .. 3x + 2 (mod 4) of its word: pixel 1 bytes 3, 0, 1; pixel 2 bytes 2, 3, 0; pixel 3
// bytes 1, 2, 3; and a cell, 24 samples, starts again at byte 0.
TEST(Samples, EachPixelTakesItsThreePhaseBytesOfForegroundOrBackground) {
  const uint32_t fg = 0x44332211, bg = 0x88776655;
  for (int x = 0; x < 8; x++) {
    unsigned char out[24];
    composite_cell_samples(static_cast<unsigned char>(0x80 >> x), fg, bg, out);
    for (int i = 0; i < 24; i++) {
      const uint32_t word = i / 3 == x ? fg : bg;
      ASSERT_EQ(out[i], static_cast<unsigned char>(word >> (8 * (i % 4)))) << "pixel " << x << " sample " << i;
    }
  }
  unsigned char full[24], empty[24];
  composite_cell_samples(0xFF, fg, bg, full);
  composite_cell_samples(0x00, fg, bg, empty);
  for (int i = 0; i < 24; i++) {
    EXPECT_EQ(full[i], static_cast<unsigned char>(fg >> (8 * (i % 4))));
    EXPECT_EQ(empty[i], static_cast<unsigned char>(bg >> (8 * (i % 4))));
  }
}

}  // namespace
