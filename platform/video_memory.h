// The memory the video handlers share with the video driver above them: the screen, the
// palette and the font, which the foreground writes and the handlers read on every text line,
// and the line state the handlers keep. video/ defines it and says how the foreground uses
// it; the handlers of both builds (by symbol in platform/chip/video_handlers.S) and the line
// functions of platform/composite_lines.h read it from here, so that the platform names
// nothing of the layer above.
#pragma once
#include <stdint.h>

#include "platform/video_config.h"

#define PALETTE_SIZE 256  // colour numbers 0..255, the colour byte of a TVRAM cell

// Bytes 0..809 characters, 810..1619 colours of the same cells, 1620 spare (never written).
alignas(4) extern unsigned char TVRAM[TVRAM_SIZE];  // screen content: written by the foreground, read by the video handlers

extern volatile uint32_t ClTable[PALETTE_SIZE];  // foreground word of each colour number: written by the foreground, read by the video handlers
extern volatile uint32_t bgcolor;                // background word of every cell: written by the foreground, read by the video handlers

extern const unsigned char FontData[256 * GLYPH_ROWS];  // glyphs of codes 0..255: constant, read by the video handlers

extern volatile uint16_t LineCount;       // line whose Timer 2 interrupt comes next, 0..261: written by the video handlers (and start_composite)
extern unsigned char *volatile VRAMp;     // column 0 of the text row being drawn: written by T2Handler (and start_composite)
extern volatile signed char drawing;      // -1 while lines 36..251 are drawn, else 0: written by the video handlers
extern volatile uint16_t drawcount;       // frames counted at line 252, wrapping: incremented by T2Handler, cleared by the foreground
