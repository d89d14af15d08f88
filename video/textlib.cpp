// The console module textlib: output position, printing and scrolling.
#include "video/textlib.h"

#include <stdint.h>

// ---- Private constants and types -----------------------------------------------------------

#define END_OFFSET SCREEN_CELLS                          // cursor offset when the screen is full
#define BOTTOM_ROW_OFFSET (SCREEN_CELLS - SCREEN_COLUMNS)  // column 0 of the bottom row

// Two neighbouring TVRAM bytes: the screen is scrolled a halfword at a time through the
// storage of its bytes.
typedef uint16_t __attribute__((may_alias)) vram_half;

// ---- State ---------------------------------------------------------------------------------

unsigned char *cursor;      // output position: written by the console, the editor's redraw, line input and dialogs
unsigned char cursorcolor;  // colour of printed characters: written by setcursor and setcursorcolor

// ---- Private functions ---------------------------------------------------------------------

// printdigits: print n from its digit of weight d (a power of ten) down to the units.
static void printdigits(unsigned int n, unsigned int d) {
  do {
    printchar(static_cast<unsigned char>('0' + n / d));
    n %= d;
    d /= 10;
  } while (d != 0);
}

// ---- Public functions ----------------------------------------------------------------------

// cls: clear the screen, output position to the top left.
void cls(void) {
  clearscreen();
  cursor = TVRAM;
}

// setcursor: place the output position and take the colour, or change nothing at all.
void setcursor(unsigned char x, unsigned char y, unsigned char c) {
  if (x >= SCREEN_COLUMNS || y >= SCREEN_ROWS) return;
  cursor = TVRAM + y * SCREEN_COLUMNS + x;
  cursorcolor = c;
}

// setcursorcolor: take the colour for the following characters.
void setcursorcolor(unsigned char c) { cursorcolor = c; }

// printchar: store n and the colour at cursor and advance, or do the line feed; scrolls first
// when cursor is at the end position.
void printchar(unsigned char n) {
  // Compared as addresses, so a pointer below TVRAM (null among them) wraps to a large offset.
  uintptr_t offset = reinterpret_cast<uintptr_t>(cursor) - reinterpret_cast<uintptr_t>(TVRAM);
  if (offset > END_OFFSET) return;
  if (offset == END_OFFSET) {
    vramscroll();
    cursor = TVRAM + BOTTOM_ROW_OFFSET;
    offset = BOTTOM_ROW_OFFSET;
  }
  if (n == '\n') {
    cursor += SCREEN_COLUMNS - offset % SCREEN_COLUMNS;
    return;
  }
  cursor[0] = n;
  cursor[TVRAM_COLOR_OFFSET] = cursorcolor;
  cursor++;
}

// printstr: print the bytes of s up to its terminating zero.
void printstr(const unsigned char *s) {
  while (*s != 0) printchar(*s++);
}

// printnum: print n in as many digits as it has.
void printnum(unsigned int n) {
  unsigned int d = 1;  // weight of the leading digit
  while (d <= n / 10) d *= 10;
  printdigits(n, d);
}

// printnum2: print n right-aligned in a field of e characters, cut to its low e digits.
void printnum2(unsigned int n, unsigned char e) {
  if (e == 0) return;
  unsigned int d = 1;       // weight of the leading digit printed
  unsigned char r = e - 1;  // leading positions of the field not yet given a digit
  while (r > 0 && d <= n / 10) {
    d *= 10;
    r--;
  }
  if (r > 0) {
    for (; r > 0; r--) printchar(' ');
  } else if (n / 10 >= d) {
    // More digits than the field: keep the low e. (n / 10 >= d is n >= 10 * d without the
    // overflow of 10 * d when e is 10.)
    n %= 10 * d;
  }
  printdigits(n, d);
}

// vramscroll: characters and colours of rows 1..26 to rows 0..25, row 26 to 0, from the
// lowest address up so that the overlap does no harm.
void vramscroll(void) {
  vram_half *chars = reinterpret_cast<vram_half *>(TVRAM);
  vram_half *colors = reinterpret_cast<vram_half *>(TVRAM + TVRAM_COLOR_OFFSET);
  int i = 0;
  for (; i < BOTTOM_ROW_OFFSET / 2; i++) {
    chars[i] = chars[i + SCREEN_COLUMNS / 2];
    colors[i] = colors[i + SCREEN_COLUMNS / 2];
  }
  for (; i < SCREEN_CELLS / 2; i++) {
    chars[i] = 0;
    colors[i] = 0;
  }
}
