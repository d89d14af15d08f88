// The text video RAM and its clearing.
#include "video/tvram.h"

#include <stdint.h>

// ---- Private types -------------------------------------------------------------------------

// A word of TVRAM: the array is cleared a word at a time through the storage of its bytes.
typedef uint32_t __attribute__((may_alias)) vram_word;

// ---- State ---------------------------------------------------------------------------------

alignas(4) unsigned char TVRAM[TVRAM_SIZE];  // screen content: written by the foreground, read by the video handlers

// ---- Public functions ----------------------------------------------------------------------

// clearscreen: zero bytes 0..1619, four at a time.
void clearscreen(void) {
  vram_word *p = reinterpret_cast<vram_word *>(TVRAM);
  for (int i = 0; i < (TVRAM_SIZE - 1) / 4; i++) p[i] = 0;
}
