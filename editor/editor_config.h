// Build-time constants of the text editing engine: the block pool, the text limit, the text
// area of the screen and its colours. Nothing here is read at run time from anywhere else.
#pragma once
#include "platform/video_config.h"

// ---- Block pool ----------------------------------------------------------------------------
// The text is a chain of fixed-size blocks from one static pool. TBUF_SIZE bounds the bytes
// one edit shifts; TBUF_COUNT x TBUF_SIZE must leave room above TEXT_LIMIT so that a full
// compaction always frees room for one more character (see the static_asserts below).
#define TBUF_SIZE 200     // characters per block, 1..65535 (the count is 16 bits)
#define TBUF_COUNT 101    // blocks in the pool
#define TEXT_LIMIT 20000  // most characters the text may hold; insertion refuses beyond it

// The pool and the clipboard share one byte array. With 4-byte pointers it is RAM_SIZE_32BIT
// bytes; a block record then takes TBUF_RECORD_32BIT bytes (two pointers, the 16-bit count
// and the characters, padded to pointer alignment). Where pointers are wider the array grows
// by the difference per record, so the clipboard keeps the same room on every build.
#define RAM_SIZE_32BIT 22528
#define TBUF_RECORD_32BIT (((2 * 4 + 2 + TBUF_SIZE) + 3) / 4 * 4)

// ---- Text area of the screen ---------------------------------------------------------------
// Rows 0..TEXT_ROWS-1 show the text; the row below is the command loop's status line.
#define TEXT_COLUMNS SCREEN_COLUMNS            // cells per text row
#define TEXT_ROWS (SCREEN_ROWS - 1)            // rows showing the text: 26
#define STATUS_ROW TEXT_ROWS                   // the status line's row: 26
#define TEXT_CELLS (TEXT_COLUMNS * TEXT_ROWS)  // cells of the view: 780
#define CLIPBOARD_MIN (TEXT_CELLS - 1)         // largest area: both ends on the view's cells

// ---- Colours and cursor glyphs -------------------------------------------------------------
#define COLOUR_TEXT 7                // ordinary text and the cursor (white)
#define COLOUR_AREA 4                // the marked area (green)
#define CURSOR_GLYPH_INSERT 0x87     // cursor shape in insert mode: full block
#define CURSOR_GLYPH_OVERWRITE 0x80  // cursor shape in overwrite mode: bottom pixel row only
#define BLINK_PERIOD 30              // blink steps (frames) per cycle
#define BLINK_SHOWN 15               // steps of a cycle, from its start, that show the shape

static_assert(TBUF_SIZE >= 1 && TBUF_SIZE <= 65535, "a block's count is 16 bits");
// After a full compaction every block before the cursor block and every block after it but
// the last is full, so at most two blocks are partly used: a text below the limit then leaves
// a spare character in the cursor block or a free record in the pool.
static_assert((long)TBUF_COUNT * TBUF_SIZE >= TEXT_LIMIT + TBUF_SIZE,
              "a full compaction must always leave room for one more character");
static_assert(BLINK_SHOWN > 0 && BLINK_SHOWN < BLINK_PERIOD, "the cursor must blink");
