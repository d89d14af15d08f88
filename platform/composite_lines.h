// What the composite generator does on each line, as pure functions of its inputs: the
// per-line schedule of the Timer 2 handler, the burst, and the samples of a text line. The
// host's handlers follow them and the tests compare the signal against them; the chip's
// cycle-counted handlers produce the same sequences.
#pragma once
#include <stdint.h>

#include "platform/video_config.h"

// How T2Handler moves VRAMp on a line.
enum composite_row_step {
  ROW_KEEP,   // VRAMp unchanged
  ROW_FIRST,  // line 36: VRAMp = TVRAM (row 0) and drawing = -1
  ROW_NEXT,   // lines 44, 52, ..., 244: VRAMp += 30 (the next text row)
};

// The schedule of one line, from the LineCount that T2Handler finds on entry. The handler
// writes the sync level first in every line, then acts on this.
struct composite_line_plan {
  bool arm_oc1;        // sync end and burst at VIDEO_OC1_COMPARE (lines 10..261)
  bool arm_oc2;        // text line at VIDEO_OC2_COMPARE (lines 36..251)
  bool arm_oc3;        // broad sync end at VIDEO_OC3_COMPARE (lines 0..9)
  uint8_t row_step;    // a composite_row_step
  bool frame_end;      // line 252: drawing = 0 and drawcount += 1
  uint16_t next_line;  // the LineCount to leave: line + 1, after 261 back to 0
};

// composite_schedule: the plan of line `line` (0..261).
composite_line_plan composite_schedule(uint16_t line);
// composite_glyph_row: the glyph row (0..7) that OC2Handler draws, from the LineCount it
// finds (T2Handler has already advanced it past the line being drawn).
unsigned char composite_glyph_row(uint16_t line_count);
// composite_burst_sample: level of burst sample j (0..35): 6, 3, 6, 9 repeated.
unsigned char composite_burst_sample(unsigned int j);
// composite_cell_samples: the 24 samples of one cell into out[0..23], from the glyph row
// byte (bit 7 the leftmost pixel) and the foreground and background words.
void composite_cell_samples(unsigned char glyph, uint32_t fg, uint32_t bg, unsigned char *out);
// composite_text_sample: level of sample k (0..719) of the text line whose row starts at
// `row` (a character byte of TVRAM, column 0), glyph row g; reads FontData, ClTable, bgcolor.
unsigned char composite_text_sample(const unsigned char *row, unsigned char g, unsigned int k);
