// The console: prints characters, strings and decimal numbers into TVRAM at one global output
// position, with line feed, automatic wrap and scrolling. Only the line feed (10) is
// interpreted; every other code is stored as a glyph. Scrolling is deferred: filling the last
// cell, or a line feed on the bottom row, leaves cursor at the end position (TVRAM + 810), and
// the screen moves up only when the next character arrives.
// Called from the main program only; not reentrant.
#pragma once
#include "video/tvram.h"

extern unsigned char *cursor;      // output position: a character byte of TVRAM or the end position; any other value makes printchar do nothing. Written by the console, the editor's redraw, line input and dialogs
extern unsigned char cursorcolor;  // colour number stored with every printed character; written by setcursor and setcursorcolor

// cls: clear the screen and put the output position on column 0, row 0; the colour stays.
void cls(void);
// setcursor: output position to column x, row y and colour to c; ignored as a whole unless
// x < 30 and y < 27.
void setcursor(unsigned char x, unsigned char y, unsigned char c);
// setcursorcolor: colour of the characters printed from now on.
void setcursorcolor(unsigned char c);
// printchar: print one character code at cursor, or move to the next row for a line feed.
void printchar(unsigned char n);
// printstr: print every byte of a zero-terminated string.
void printstr(const unsigned char *s);
inline void printstr(const char *s) { printstr(reinterpret_cast<const unsigned char *>(s)); }
// printnum: print n in decimal without sign or leading zeros.
void printnum(unsigned int n);
// printnum2: print n in decimal in exactly e characters: spaces on the left when it is
// shorter, only its low e digits when it is longer.
void printnum2(unsigned int n, unsigned char e);
// vramscroll: move rows 1..26 up one row and blank row 26; cursor is not touched.
void vramscroll(void);
