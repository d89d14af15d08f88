// The cursor and the view: moves over the layout, scrolling, the redraw and the blink.
//
// Every move walks the text only near the cursor or the display top and updates (cx, cy)
// step by step; nothing is recomputed from the start of the text. The only longer walk is
// the column of a line feed above the view, found back over the line it ends.
#include "editor/cursor.h"

#include "editor/area.h"
#include "video/composite.h"
#include "video/textlib.h"
#include "video/tvram.h"

// ---- Private constants and types -----------------------------------------------------------

#define LAST_COLUMN (TEXT_COLUMNS - 1)
#define LAST_ROW (TEXT_ROWS - 1)
#define PAGE_ROWS (TEXT_ROWS - 1)  // one row of the old view stays in view

// A text position being walked: the block and the index in it (0..n).
struct textpos {
  _tbuf *bp;
  unsigned int ix;
};

// ---- State ---------------------------------------------------------------------------------

_tbuf *cursorbp;           // cursor block: written by the moves, the collector and deletearea
uint16_t cursorix;         // cursor index: written by the moves, the collector and deletearea
_tbuf *disptopbp;          // display-top block: written by the moves and the collector
uint16_t disptopix;        // display-top index: written by the moves and the collector
int cx;                    // cursor column: written by the moves, deletearea and restore_cursor
int cy;                    // cursor row: written by the moves, deletearea and restore_cursor
int cx2;                   // remembered column: written by the horizontal moves and deletearea
unsigned char blinkchar;   // cursor cell's own character: written by getcursorchar
unsigned char blinkcolor;  // cursor cell's own colour: written by getcursorchar
int blinktimer;            // blink phase: written by setcursorchar, reset by the command loop
int insertmode;            // 1 insert, 0 overwrite: the command loop and the line input share it

// ---- Private functions ---------------------------------------------------------------------

// cursorpos: the cursor as a walk position.
static textpos cursorpos(void) { return textpos{cursorbp, cursorix}; }

// setcursorpos: the cursor to p.
static void setcursorpos(textpos p) {
  cursorbp = p.bp;
  cursorix = static_cast<uint16_t>(p.ix);
}

// disptoppos: the display top as a walk position.
static textpos disptoppos(void) { return textpos{disptopbp, disptopix}; }

// setdisptop: the display top to p.
static void setdisptop(textpos p) {
  disptopbp = p.bp;
  disptopix = static_cast<uint16_t>(p.ix);
}

// peekchar: move p over block ends and empty blocks onto its character.
// Result: the character, or -1 at the end of the text (p then unchanged).
static int peekchar(textpos *p) {
  textpos q = *p;
  while (q.ix >= q.bp->n) {
    if (q.bp->next == nullptr) return -1;
    q.bp = q.bp->next;
    q.ix = 0;
  }
  *p = q;
  return q.bp->Buf[q.ix];
}

// readchar: step p past its character. Result: the character, or -1 at the end (unchanged).
static int readchar(textpos *p) {
  int c = peekchar(p);
  if (c >= 0) p->ix++;
  return c;
}

// backchar: step p back onto the character before it, over block starts and empty blocks.
// Result: that character, or -1 at the start of the text (p then unchanged).
static int backchar(textpos *p) {
  textpos q = *p;
  while (q.ix == 0) {
    if (q.bp->prev == nullptr) return -1;
    q.bp = q.bp->prev;
    q.ix = q.bp->n;
  }
  q.ix--;
  *p = q;
  return q.bp->Buf[q.ix];
}

// charsback: the position k characters before p (they exist: p is k cells into its row).
static textpos charsback(textpos p, int k) {
  while (k-- > 0) backchar(&p);
  return p;
}

// columnfromtop: the column of the character at p (on the view), walking from the display top.
static int columnfromtop(textpos p) {
  textpos q = disptoppos();
  int x = 0;
  for (;;) {
    int c = peekchar(&q);
    if (c < 0 || (q.bp == p.bp && q.ix == p.ix)) return x;
    q.ix++;
    x = (c == LINEFEED || x == LAST_COLUMN) ? 0 : x + 1;
  }
}

// linecolumn: the column of the line feed at p, from the length of the line it ends.
static int linecolumn(textpos p) {
  int count = 0;
  for (;;) {
    int c = backchar(&p);
    if (c < 0 || c == LINEFEED) return count % TEXT_COLUMNS;
    count++;
  }
}

// linefeedcolumn: the column of the line feed at p, which ends the row above the cursor's;
// from the display top while that row is on the view, else back over its line.
static int linefeedcolumn(textpos p) { return cy > 0 ? columnfromtop(p) : linecolumn(p); }

// nextrowtop: the display top advanced over its row (after a line feed or 30 characters).
static void nextrowtop(void) {
  textpos p = disptoppos();
  for (int x = 0; x < TEXT_COLUMNS; x++) {
    int c = readchar(&p);
    if (c < 0 || c == LINEFEED) break;
  }
  setdisptop(p);
}

// blankcells: character 0 in colour 0 from cell `from` up to cell `to` (excluded).
static void blankcells(int from, int to) {
  for (int i = from; i < to; i++) {
    TVRAM[i] = 0;
    TVRAM[i + TVRAM_COLOR_OFFSET] = 0;
  }
}

// ---- Public functions ----------------------------------------------------------------------

// redraw: rows 0..25 from the display top, with the marked area coloured.
void redraw(void) {
  // Both ends of the area stand on the view; their order follows from their cells. With no
  // area the ends are null blocks, which no walk position matches. An area whose ends share a
  // cell is empty and colours nothing: its ends may be the two forms of one block boundary,
  // and meeting the end's form first would colour the rest of the view.
  textpos first = {nullptr, 0};
  textpos last = {nullptr, 0};
  if (cursorbp1 != nullptr && (cx != cx1 || cy != cy1)) {
    textpos anchor = {cursorbp1, cursorix1};
    first = iscursorfirst() ? cursorpos() : anchor;
    last = iscursorfirst() ? anchor : cursorpos();
  }
  unsigned char cl = COLOUR_TEXT;
  textpos p = disptoppos();
  int cell = 0;
  for (int y = 0; y < TEXT_ROWS && p.bp != nullptr; y++) {
    cell = y * TEXT_COLUMNS;
    int rowend = cell + TEXT_COLUMNS;
    while (cell < rowend) {
      // Every form of a block boundary is passed, so either form of an area end is met.
      for (;;) {
        if (p.bp == first.bp && p.ix == first.ix) cl = COLOUR_AREA;
        if (p.bp == last.bp && p.ix == last.ix) cl = COLOUR_TEXT;
        if (p.ix < p.bp->n) break;
        if (p.bp->next == nullptr) break;
        p.bp = p.bp->next;
        p.ix = 0;
      }
      if (p.ix >= p.bp->n) {  // the end of the text
        p.bp = nullptr;
        break;
      }
      unsigned char c = p.bp->Buf[p.ix++];
      if (c == LINEFEED) break;
      TVRAM[cell] = c;
      TVRAM[cell + TVRAM_COLOR_OFFSET] = cl;
      cell++;
    }
    blankcells(cell, rowend);
    cell = rowend;
  }
  blankcells(cell, TEXT_CELLS);
}

// getcursorchar: remember the cursor cell's character and colour.
void getcursorchar(void) {
  blinkchar = cursor[0];
  blinkcolor = cursor[TVRAM_COLOR_OFFSET];
}

// setcursorchar: advance the blink phase by the frames since the last pass (one when each
// pass fits its frame) and show the cursor shape or the cell's content.
void setcursorchar(void) {
  blinktimer = (blinktimer + waitedframes) % BLINK_PERIOD;
  if (blinktimer < BLINK_SHOWN) {
    cursor[0] = insertmode ? CURSOR_GLYPH_INSERT : CURSOR_GLYPH_OVERWRITE;
    cursor[TVRAM_COLOR_OFFSET] = COLOUR_TEXT;
  } else {
    resetcursorchar();
  }
}

// resetcursorchar: the cursor cell shows its content again; the blink phase runs on.
void resetcursorchar(void) {
  cursor[0] = blinkchar;
  cursor[TVRAM_COLOR_OFFSET] = blinkcolor;
}

// cursor_left: back one character, to the end of the row above from column 0.
void cursor_left(void) {
  textpos p = cursorpos();
  int c = backchar(&p);
  if (c < 0) return;  // start of the text
  setcursorpos(p);
  if (cx > 0) {
    cx2 = --cx;
    return;
  }
  // The cursor is on the last cell of the row above: column 29 of a full row, or its line
  // feed. Above the view the row becomes the new top row.
  cx = c == LINEFEED ? linefeedcolumn(p) : LAST_COLUMN;
  cx2 = cx;
  if (cy > 0) {
    cy--;
  } else {
    setdisptop(charsback(p, cx));
  }
}

// cursor_right: past one character, to column 0 of the next row after a line feed or column 29.
void cursor_right(void) {
  textpos p = cursorpos();
  int c = readchar(&p);
  if (c < 0) return;  // end of the text
  setcursorpos(p);
  if (c != LINEFEED && cx < LAST_COLUMN) {
    cx2 = ++cx;
    return;
  }
  cx = cx2 = 0;
  if (cy < LAST_ROW) {
    cy++;
  } else {
    nextrowtop();
  }
}

// cursor_up: to column cx2 of the row above, or its line feed when that comes first.
void cursor_up(void) {
  textpos p = cursorpos();
  int c;
  // Back over the cursor's row and the row above from its end to column cx2: 30 + cx - cx2
  // steps unless the row above ends in a line feed, which is then met first.
  for (int i = cx2 - cx;;) {
    c = backchar(&p);
    if (c < 0) return;  // the cursor is on the first row of the text
    if (c == LINEFEED || ++i == TEXT_COLUMNS) break;
  }
  int x = cx2;
  if (c == LINEFEED) {
    x = linefeedcolumn(p);
    for (; cx2 < x; x--) backchar(&p);
  }
  setcursorpos(p);
  cx = x;
  if (cy > 0) {
    cy--;
  } else {
    setdisptop(charsback(p, cx));
  }
}

// cursor_down: to column cx2 of the next row, or its line feed or the end when that comes first.
void cursor_down(void) {
  textpos p = cursorpos();
  for (int x = cx; x < TEXT_COLUMNS; x++) {
    int c = readchar(&p);
    if (c < 0) return;  // the cursor is on the last row of the text
    if (c == LINEFEED) break;
  }
  int x = 0;
  while (x < cx2) {
    int c = peekchar(&p);
    if (c < 0 || c == LINEFEED) break;
    p.ix++;
    x++;
  }
  setcursorpos(p);
  cx = x;
  if (cy < LAST_ROW) {
    cy++;
  } else {
    nextrowtop();
  }
}

// cursor_home: back to column 0 of the screen row (not the start of a wrapped line).
void cursor_home(void) {
  setcursorpos(charsback(cursorpos(), cx));
  cx = cx2 = 0;
}

// cursor_end: forward to the row's last cell.
void cursor_end(void) {
  textpos p = cursorpos();
  int x = cx;
  while (x < LAST_COLUMN) {
    int c = peekchar(&p);
    if (c < 0 || c == LINEFEED) break;
    p.ix++;
    x++;
  }
  setcursorpos(p);
  cx = cx2 = x;
}

// cursor_pageup: up to the top row, scroll back up to a page, return to the former row.
void cursor_pageup(void) {
  int row = cy;
  while (cy > 0) cursor_up();
  int scrolled = 0;
  while (scrolled < PAGE_ROWS) {
    textpos top = disptoppos();
    cursor_up();
    if (disptopbp == top.bp && disptopix == top.ix) break;  // the start of the text is shown
    scrolled++;
  }
  if (scrolled > 0) {
    while (cy < row) cursor_down();
  }
}

// cursor_pagedown: down to the bottom row, scroll on up to a page, return to the former row.
void cursor_pagedown(void) {
  int row = cy;
  while (cy < LAST_ROW) {
    int was = cy;
    cursor_down();
    if (cy == was) break;  // the last row of the text
  }
  int scrolled = 0;
  while (scrolled < PAGE_ROWS) {
    textpos top = disptoppos();
    cursor_down();
    if (disptopbp == top.bp && disptopix == top.ix) break;  // the end of the text is shown
    scrolled++;
  }
  if (scrolled > 0) {
    while (cy > row) cursor_up();
  }
}

// cursor_top: the start of the text in row 0, column 0; any marked area ends.
void cursor_top(void) {
  cursorbp = disptopbp = TBufstart;
  cursorix = disptopix = 0;
  cx = cy = cx2 = 0;
  cursorbp1 = nullptr;
}
