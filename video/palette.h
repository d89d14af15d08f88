// The colour palette: each colour as the four signal levels a composite encoder would give it
// at the subcarrier phases 0, 90, 180 and 270 degrees of the generator's sample grid (byte 0
// to byte 3 of a word, byte 0 the least significant). The generator only selects stored
// words during a text line; all the arithmetic happens here, once, when a colour is set.
// Levels run from 1 to 24 for every input; 6 is black, 19 white.
#pragma once
#include <stdint.h>

#include "platform/video_memory.h"  // PALETTE_SIZE, and ClTable and bgcolor, which the handlers share

// palette_word: the four levels of the colour (b, r, g), intensities 0..255 (note the order).
uint32_t palette_word(unsigned char b, unsigned char r, unsigned char g);
// set_palette: colour number n becomes (b, r, g), stored in one word.
void set_palette(unsigned char n, unsigned char b, unsigned char r, unsigned char g);
// set_bgcolor: the background becomes (b, r, g), stored in one word.
void set_bgcolor(unsigned char b, unsigned char r, unsigned char g);
// set_default_palette: 0..7 black, blue, red, magenta, green, cyan, yellow, white (bit 0
// blue, bit 1 red, bit 2 green), 8..255 white, black background.
void set_default_palette(void);
