// The colour palette and its encoding into subcarrier-phase levels.
#include "video/palette.h"

// ---- Private constants ---------------------------------------------------------------------

// Luma weights of green, red and blue; they sum to 256, so a grey k has luma k.
#define LUMA_WEIGHT_G 150
#define LUMA_WEIGHT_R 77
#define LUMA_WEIGHT_B 29
// Levels in 16.16 fixed point: one step of luma is 3525/65536 of a level above black; black
// sits at 6 plus one eighth (the eighth centres the truncation of the divisions).
#define LEVEL_PER_LUMA 3525
#define LEVEL_BLACK_FIXED 401408  // 6.125 * 65536
// Colour-difference scales, 0.877 (R - Y) and 0.492 (B - Y) of the luma scale.
#define LEVEL_PER_R_Y 3093
#define LEVEL_PER_B_Y 1735

#define FULL 255  // intensity of a colour channel that is on in the default palette

// ---- State ---------------------------------------------------------------------------------

volatile uint32_t ClTable[PALETTE_SIZE];  // foreground word of each colour number: written by the foreground, read by the video handlers
volatile uint32_t bgcolor;                // background word of every cell: written by the foreground, read by the video handlers

// ---- Public functions ----------------------------------------------------------------------

// palette_word: the levels s0 (+(R - Y)), s1 (+(B - Y)), s2 (-(R - Y)), s3 (-(B - Y)) in
// bytes 0..3. Every dividend is positive, so the truncating divisions round down; every
// level lies in 1..24, so the bytes are added without carries.
uint32_t palette_word(unsigned char b, unsigned char r, unsigned char g) {
  const int32_t y = (LUMA_WEIGHT_G * g + LUMA_WEIGHT_R * r + LUMA_WEIGHT_B * b + 128) / 256;
  const int32_t base = LEVEL_PER_LUMA * y + LEVEL_BLACK_FIXED;
  const int32_t v = LEVEL_PER_R_Y * (r - y);
  const int32_t u = LEVEL_PER_B_Y * (b - y);
  const uint32_t s0 = static_cast<uint32_t>((base + v) / 65536);
  const uint32_t s1 = static_cast<uint32_t>((base + u) / 65536);
  const uint32_t s2 = static_cast<uint32_t>((base - v) / 65536);
  const uint32_t s3 = static_cast<uint32_t>((base - u) / 65536);
  return s0 + (s1 << 8) + (s2 << 16) + (s3 << 24);
}

// set_palette: one store, so the generator never reads half an entry.
void set_palette(unsigned char n, unsigned char b, unsigned char r, unsigned char g) {
  ClTable[n] = palette_word(b, r, g);
}

// set_bgcolor: one store, so the generator never reads half the background.
void set_bgcolor(unsigned char b, unsigned char r, unsigned char g) { bgcolor = palette_word(b, r, g); }

// set_default_palette: the eight colours of the three bits, white above them, black behind.
void set_default_palette(void) {
  for (int n = 0; n < 8; n++)
    set_palette(static_cast<unsigned char>(n), (n & 1) ? FULL : 0, (n & 2) ? FULL : 0, (n & 4) ? FULL : 0);
  for (int n = 8; n < PALETTE_SIZE; n++) set_palette(static_cast<unsigned char>(n), FULL, FULL, FULL);
  set_bgcolor(0, 0, 0);
}
