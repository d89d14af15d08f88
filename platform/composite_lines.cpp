// The line schedule and the sample sequences of the composite generator.
#include "platform/composite_lines.h"

#include "platform/video_memory.h"

#include <string.h>

// ---- Private constants ---------------------------------------------------------------------

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "samples are stored as words, sample 0 lowest");

// A cell's 24 samples as three groups of eight: samples 0..7 show pixels 0, 0, 0, 1, 1, 1,
// 2, 2; samples 8..15 pixels 2, 3, 3, 3, 4, 4, 4, 5; samples 16..23 pixels 5, 5, 6, 6, 6, 7,
// 7, 7. Each table gives, for the glyph bits of its pixels, a byte mask per sample: 0xFF
// where the pixel is set (sample 0 in the least significant byte).
static const uint64_t kMask0[8] = {  // glyph bits 7..5
    0x0000000000000000ull, 0xFFFF000000000000ull, 0x0000FFFFFF000000ull, 0xFFFFFFFFFF000000ull,
    0x0000000000FFFFFFull, 0xFFFF000000FFFFFFull, 0x0000FFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull,
};
static const uint64_t kMask1[16] = {  // glyph bits 5..2
    0x0000000000000000ull, 0xFF00000000000000ull, 0x00FFFFFF00000000ull, 0xFFFFFFFF00000000ull,
    0x00000000FFFFFF00ull, 0xFF000000FFFFFF00ull, 0x00FFFFFFFFFFFF00ull, 0xFFFFFFFFFFFFFF00ull,
    0x00000000000000FFull, 0xFF000000000000FFull, 0x00FFFFFF000000FFull, 0xFFFFFFFF000000FFull,
    0x00000000FFFFFFFFull, 0xFF000000FFFFFFFFull, 0x00FFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull,
};
static const uint64_t kMask2[8] = {  // glyph bits 2..0
    0x0000000000000000ull, 0xFFFFFF0000000000ull, 0x000000FFFFFF0000ull, 0xFFFFFFFFFFFF0000ull,
    0x000000000000FFFFull, 0xFFFFFF000000FFFFull, 0x000000FFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull,
};

// ---- Public functions ----------------------------------------------------------------------

// composite_schedule: vertical sync lines arm OC3; every other line arms OC1, text lines
// also OC2; line 36 starts row 0, and every eighth line after it the next row.
composite_line_plan composite_schedule(uint16_t line) {
  composite_line_plan p = {};
  if (line < VIDEO_VSYNC_LINES) {
    p.arm_oc3 = true;
  } else {
    p.arm_oc1 = true;
    if (line >= VIDEO_FIRST_TEXT_LINE && line < VIDEO_END_TEXT_LINE) {
      p.arm_oc2 = true;
      if (line == VIDEO_FIRST_TEXT_LINE) p.row_step = ROW_FIRST;
      else if ((line + 4) % GLYPH_ROWS == 0) p.row_step = ROW_NEXT;
    } else if (line == VIDEO_END_TEXT_LINE) {
      p.frame_end = true;
    }
  }
  p.next_line = static_cast<uint16_t>(line + 1 >= VIDEO_FRAME_LINES ? 0 : line + 1);
  return p;
}

// composite_glyph_row: (LineCount - 37) mod 8, the line drawn being LineCount - 1.
unsigned char composite_glyph_row(uint16_t line_count) {
  return static_cast<unsigned char>((line_count - (VIDEO_FIRST_TEXT_LINE + 1)) % GLYPH_ROWS);
}

// composite_burst_sample: byte j mod 4 of the burst word.
unsigned char composite_burst_sample(unsigned int j) {
  return static_cast<unsigned char>(VIDEO_BURST_WORD >> (8 * (j % 4)));
}

// composite_cell_samples: eight samples at a time. A word's four bytes repeat every four
// samples and a cell is six of them, so each group of eight takes the foreground or the
// background word twice over, byte by byte as the glyph mask says. (Byte order: sample 0 in
// the lowest address, as on the chip, which is little-endian too.)
void composite_cell_samples(unsigned char glyph, uint32_t fg, uint32_t bg, unsigned char *out) {
  const uint64_t f = fg | static_cast<uint64_t>(fg) << 32;
  const uint64_t b = bg | static_cast<uint64_t>(bg) << 32;
  const uint64_t m[3] = {kMask0[glyph >> 5], kMask1[glyph >> 2 & 15], kMask2[glyph & 7]};
  for (int i = 0; i < 3; i++) {
    const uint64_t group = (f & m[i]) | (b & ~m[i]);
    memcpy(out + 8 * i, &group, 8);
  }
}

// composite_text_sample: sample k belongs to cell c = k / 24 and its pixel x = (k / 3) mod 8,
// glyph bit 7 - x; the word is the cell's colour if that bit is set, else the background,
// and the level its byte k mod 4. The cell's colour byte lies 810 bytes after its character.
unsigned char composite_text_sample(const unsigned char *row, unsigned char g, unsigned int k) {
  const unsigned int c = k / VIDEO_CELL_SAMPLES;
  const unsigned int x = k / VIDEO_PIXEL_SAMPLES % 8;
  const unsigned char glyph = FontData[row[c] * GLYPH_ROWS + g];
  const uint32_t word = (glyph >> (7 - x) & 1) ? ClTable[row[c + TVRAM_COLOR_OFFSET]] : bgcolor;
  return static_cast<unsigned char>(word >> (8 * (k % 4)));
}
