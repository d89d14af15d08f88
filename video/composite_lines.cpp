// The line schedule and the sample sequences of the composite generator.
#include "video/composite_lines.h"

#include "video/fontdata.h"
#include "video/palette.h"
#include "video/tvram.h"

// ---- Private functions ---------------------------------------------------------------------

// cell_sample: level of sample i (0..23) of a cell. Pixel i / 3 takes glyph bit 7 - i / 3;
// the phase i mod 4 runs on across pixels, and a cell is whole subcarrier cycles, so every
// cell starts at phase 0.
static unsigned char cell_sample(unsigned char glyph, uint32_t fg, uint32_t bg, unsigned int i) {
  const unsigned int pixel = i / VIDEO_PIXEL_SAMPLES;
  const uint32_t word = (glyph >> (7 - pixel) & 1) ? fg : bg;
  return static_cast<unsigned char>(word >> (8 * (i % 4)));
}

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

// composite_cell_samples: all 24 samples of the cell.
void composite_cell_samples(unsigned char glyph, uint32_t fg, uint32_t bg, unsigned char *out) {
  for (unsigned int i = 0; i < VIDEO_CELL_SAMPLES; i++) out[i] = cell_sample(glyph, fg, bg, i);
}

// composite_text_sample: sample k belongs to cell k / 24; the cell's colour byte lies 810
// bytes after its character.
unsigned char composite_text_sample(const unsigned char *row, unsigned char g, unsigned int k) {
  const unsigned int c = k / VIDEO_CELL_SAMPLES;
  const unsigned char glyph = FontData[row[c] * GLYPH_ROWS + g];
  return cell_sample(glyph, ClTable[row[c + TVRAM_COLOR_OFFSET]], bgcolor, k % VIDEO_CELL_SAMPLES);
}
