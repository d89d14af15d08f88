// Build-time constants of the video driver: the screen geometry, then the signal timing.
// Plain macros so that the assembly of the video handlers can use them as well.
#pragma once

// ---- Screen geometry -----------------------------------------------------------------------
// Fixed by the picture: 30 x 27 cells of 8 x 8 pixels fill the 240 x 216 pixels the signal
// generator draws, so these are not tuning knobs; changing them means a new line schedule.
// TVRAM holds the character of every cell (cell = row * SCREEN_COLUMNS + column), then the
// colour of every cell at the same index plus TVRAM_COLOR_OFFSET, then one spare byte that
// the generator reads as look-ahead after the last cell.
#define SCREEN_COLUMNS 30                            // cells per row
#define SCREEN_ROWS 27                               // rows; row 0 at the top
#define SCREEN_CELLS (SCREEN_COLUMNS * SCREEN_ROWS)  // 810 cells
#define TVRAM_COLOR_OFFSET SCREEN_CELLS              // from a cell's character byte to its colour byte
#define TVRAM_SIZE (2 * SCREEN_CELLS + 1)            // characters, colours, spare byte: 1621
#define GLYPH_ROWS 8                                 // pixel rows of a glyph, one FontData byte each

#if !defined(__ASSEMBLER__)
// clearscreen works in words, vramscroll in halfwords: every row and the colour half must
// start on a halfword, and the characters plus colours must be whole words.
static_assert(SCREEN_COLUMNS % 2 == 0, "rows must start on a halfword boundary");
static_assert(TVRAM_COLOR_OFFSET % 2 == 0, "colours must start on a halfword boundary");
static_assert((TVRAM_SIZE - 1) % 4 == 0, "characters and colours must be whole words");
#endif

// ---- Signal timing -------------------------------------------------------------------------
// The composite generator's line and sample timing.
// Fixed by the clock, which is exactly 16 times the colour subcarrier: every time below is in
// cycles of it. A sample lasts 4 cycles (a quarter subcarrier cycle), a line 227 whole
// subcarrier cycles, so every sample keeps its subcarrier phase from line to line. None of
// these is a tuning knob except the equalisation bases, which follow the handlers' code.
#define VIDEO_LINE_CYCLES 3632                     // Timer 2 period: PR2 = VIDEO_LINE_CYCLES - 1
#define VIDEO_SUBCARRIER_CYCLES 16                 // cycles per colour subcarrier cycle
#define VIDEO_SAMPLE_CYCLES 4                      // cycles per signal sample
#define VIDEO_FRAME_LINES 262                      // lines per frame, no interlace
#define VIDEO_VSYNC_LINES 10                       // lines 0..9: broad sync, no burst
#define VIDEO_FIRST_TEXT_LINE 36                   // line of glyph row 0 of text row 0
#define VIDEO_TEXT_LINES (SCREEN_ROWS * GLYPH_ROWS)  // 216: lines 36..251
#define VIDEO_END_TEXT_LINE (VIDEO_FIRST_TEXT_LINE + VIDEO_TEXT_LINES)  // 252: counts the frame
#define VIDEO_PIXEL_SAMPLES 3                      // samples per glyph pixel
#define VIDEO_CELL_SAMPLES (8 * VIDEO_PIXEL_SAMPLES)  // 24 samples, 6 subcarrier cycles
#define VIDEO_LINE_SAMPLES (SCREEN_COLUMNS * VIDEO_CELL_SAMPLES)  // 720 picture samples
#define VIDEO_BURST_SAMPLES 36                     // 9 subcarrier cycles
#define VIDEO_BURST_WORD 0x09060306u               // burst levels 6, 3, 6, 9 from byte 0 up

// Levels written to the converter on RB0..RB4 (the upper three bits of the byte stay 0).
#define VIDEO_LEVEL_SYNC 0   // sync tip
#define VIDEO_LEVEL_BLANK 6  // blanking, also black

// Output compare: the count in the line at which each handler is requested, and the
// arming value of OCxCON (on, 16-bit, Timer 2, single compare driving the output high).
#define VIDEO_OC1_COMPARE 266   // end of horizontal sync, then the burst
#define VIDEO_OC2_COMPARE 567   // the text line
#define VIDEO_OC3_COMPARE 3360  // end of a vertical sync line
#define VIDEO_OC_ARM 0x8001u
#define VIDEO_IRQ_PRIORITY 5    // all four video interrupts

// Latency equalisation: each handler reads TMR2, d = TMR2 - base, and idles 10 - d cycles
// when 0 <= d <= 10, so that it continues at count base + 10 however late it was entered.
#define VIDEO_EQUALISE_WINDOW 10
#define VIDEO_T2_BASE 22
#define VIDEO_OC1_BASE 291
#define VIDEO_OC2_BASE 601
#define VIDEO_OC3_BASE 3385

// The resulting line, in cycles after the leading edge of horizontal sync.
#define VIDEO_SYNC_END 269          // horizontal sync 0..269 at level 0
#define VIDEO_BURST_START 304       // breezeway 269..304, burst 304..448 (lines 10..261)
#define VIDEO_BURST_END 448
#define VIDEO_PICTURE_START 608     // 720 samples 608..3488 (lines 36..251)
#define VIDEO_PICTURE_END 3488
#define VIDEO_VSYNC_END 3363        // broad sync 0..3363 on lines 0..9

#if !defined(__ASSEMBLER__)
static_assert(VIDEO_LINE_CYCLES % VIDEO_SUBCARRIER_CYCLES == 0, "a line must be whole subcarrier cycles");
static_assert(VIDEO_SUBCARRIER_CYCLES == 4 * VIDEO_SAMPLE_CYCLES, "the palette holds four phase samples");
static_assert(VIDEO_CELL_SAMPLES % 4 == 0, "every cell must start at subcarrier phase 0");
static_assert((VIDEO_PICTURE_START - VIDEO_BURST_START) % VIDEO_SUBCARRIER_CYCLES == 0,
              "picture and burst samples must share their phases");
static_assert(VIDEO_BURST_END - VIDEO_BURST_START == VIDEO_BURST_SAMPLES * VIDEO_SAMPLE_CYCLES, "burst length");
static_assert(VIDEO_PICTURE_END - VIDEO_PICTURE_START == VIDEO_LINE_SAMPLES * VIDEO_SAMPLE_CYCLES, "picture length");
static_assert(VIDEO_END_TEXT_LINE <= VIDEO_FRAME_LINES, "the text must fit in the frame");
static_assert((VIDEO_FIRST_TEXT_LINE + 4) % GLYPH_ROWS == 0,
              "the row advance at (L + 4) mod 8 = 0 must fall on glyph row 0");
// Every handler continues at its base + 10 and then takes the same number of cycles to its
// first store, so the distance between two bases is the distance between their stores.
static_assert(VIDEO_OC1_BASE - VIDEO_T2_BASE == VIDEO_SYNC_END, "sync end follows the sync edge");
static_assert(VIDEO_OC3_BASE - VIDEO_T2_BASE == VIDEO_VSYNC_END, "broad sync end follows the sync edge");
static_assert(VIDEO_OC1_COMPARE < VIDEO_OC1_BASE && VIDEO_OC2_COMPARE < VIDEO_OC2_BASE &&
                  VIDEO_OC3_COMPARE < VIDEO_OC3_BASE,
              "a handler reads TMR2 after its request");
#endif
