// The cursor and the view: the text cursor as a text position and a screen cell, the display
// top (the position shown in row 0, column 0), the moves that keep the cursor in view, the
// redraw of the text rows into TVRAM, and the cursor blink.
//
// Layout: from the display top every character takes one cell, the line feed included; a
// new row starts after a line feed and after TEXT_COLUMNS cells. The end of the text has a
// cell of its own. So a character with index k in its line lies in column k mod 30 of the
// line's row k div 30, and the display top is always the first position of a row.
// Foreground only. The moves never change the text or TVRAM.
#pragma once
#include <stdint.h>

#include "editor/textbuf.h"

// ---- State ---------------------------------------------------------------------------------

extern _tbuf *cursorbp;     // block of the cursor position: written by the moves, the collector and deletearea
extern uint16_t cursorix;   // index of the cursor in cursorbp, 0..n: written likewise
extern _tbuf *disptopbp;    // block of the display top: written by the moves and the collector
extern uint16_t disptopix;  // index of the display top in disptopbp: written likewise
extern int cx;              // cursor column, 0..29: written by the moves and deletearea
extern int cy;              // cursor row, 0..25: written by the moves and deletearea
extern int cx2;             // remembered column: set by horizontal moves, aimed for by vertical ones
extern unsigned char blinkchar;   // character of the cursor cell without the cursor: written by getcursorchar
extern unsigned char blinkcolor;  // colour of the cursor cell without the cursor: written by getcursorchar
extern int blinktimer;      // blink phase, 0..29: written by setcursorchar and the command loop
extern int insertmode;      // 1 insert, 0 overwrite: one setting, toggled by the command loop and the line input

// ---- Functions -----------------------------------------------------------------------------

// redraw: rewrite rows 0..25 of TVRAM from the display top; the marked area in COLOUR_AREA,
// other text in COLOUR_TEXT, cells without a character 0 in colour 0. Row 26 is not touched.
void redraw(void);
// getcursorchar: remember the character and colour of the cell at cursor (textlib).
void getcursorchar(void);
// setcursorchar: one blink step on the cell at cursor: the cursor shape in the first 15
// steps of every 30, the remembered cell in the others.
void setcursorchar(void);
// resetcursorchar: put the remembered character and colour back into the cell at cursor.
void resetcursorchar(void);

// cursor_left: one character back; at the top row the view scrolls back one row.
void cursor_left(void);
// cursor_right: one character forward; past the bottom row the view scrolls one row.
void cursor_right(void);
// cursor_up: to the previous row, as near column cx2 as the row allows.
void cursor_up(void);
// cursor_down: to the next row, as near column cx2 as the row allows.
void cursor_down(void);
// cursor_home: to column 0 of the cursor's screen row.
void cursor_home(void);
// cursor_end: to the row's line feed, its column 29, or the end of the text.
void cursor_end(void);
// cursor_pageup: the view up to 25 rows towards the start, the cursor keeping its row.
void cursor_pageup(void);
// cursor_pagedown: the view up to 25 rows towards the end, the cursor keeping its row.
void cursor_pagedown(void);
// cursor_top: cursor and display top to the start of the text, column 0, no marked area.
void cursor_top(void);
