// The marked area, the clipboard and the cursor snapshot.
//
// The area walks rely on the command loop's invariants: both ends in the chain and on the
// view, the start not after the end. They do not test for the end of the chain.
#include "editor/area.h"

#include "editor/cursor.h"

// ---- State ---------------------------------------------------------------------------------

_tbuf *cursorbp1;    // anchor block, null without an area: written by set_areamode, deletearea, cursor_top and the command loop
uint16_t cursorix1;  // anchor index: written by set_areamode
int cx1;             // anchor column: written by set_areamode
int cy1;             // anchor row: written by set_areamode and the command loop's scroll guard
int clipsize;        // clipboard characters: written by clipcopy and the command loop

_tbuf *cursorbp_t;     // snapshot of cursorbp: written by save_cursor
uint16_t cursorix_t;   // snapshot of cursorix: written by save_cursor
_tbuf *disptopbp_t;    // snapshot of disptopbp: written by save_cursor
uint16_t disptopix_t;  // snapshot of disptopix: written by save_cursor
int cx_t;              // snapshot of cx: written by save_cursor
int cy_t;              // snapshot of cy: written by save_cursor
int cx2_t;             // snapshot of cx2: written by save_cursor

// ---- Private functions ---------------------------------------------------------------------

// walkarea: take the area's characters in text order, each into clipboard[count] when copy
// is non-zero. Result: the number of characters taken.
static int walkarea(int copy) {
  _tbuf *bp = cursorbp1;
  unsigned int ix = cursorix1;
  _tbuf *ebp = cursorbp;
  unsigned int eix = cursorix;
  if (iscursorfirst()) {
    bp = cursorbp;
    ix = cursorix;
    ebp = cursorbp1;
    eix = cursorix1;
  }
  int count = 0;
  // Both forms of every block boundary are passed, so either form of the end is met.
  while (bp != ebp || ix != eix) {
    if (ix < bp->n) {
      if (copy) clipboard[count] = bp->Buf[ix];
      count++;
      ix++;
    } else {
      bp = bp->next;
      ix = 0;
    }
  }
  return count;
}

// ---- Public functions ----------------------------------------------------------------------

// iscursorfirst: -1 the cursor starts the area, 0 the anchor does.
int iscursorfirst(void) { return (cy < cy1 || (cy == cy1 && cx < cx1)) ? -1 : 0; }

// set_areamode: anchor = cursor.
void set_areamode(void) {
  cursorbp1 = cursorbp;
  cursorix1 = cursorix;
  cx1 = cx;
  cy1 = cy;
}

// countarea: the area's size in characters.
int countarea(void) { return walkarea(0); }

// deletearea: remove the area's characters, whole covered blocks at once.
void deletearea(void) {
  int n = countarea();
  if (cy1 < cy || (cy1 == cy && cx1 < cx)) {
    // The anchor starts the area. The display top stays: the anchor was on the view.
    cursorbp = cursorbp1;
    cursorix = cursorix1;
    cx = cx1;
    cy = cy1;
  }
  cx2 = cx;
  cursorbp1 = nullptr;

  _tbuf *bp = cursorbp;
  unsigned int ix = cursorix;
  if (n >= bp->n - static_cast<int>(ix)) {
    // Cut the cursor block behind the cursor (the block itself stays, even when emptied),
    // then drop every following block the rest covers.
    int cut = bp->n - static_cast<int>(ix);
    bp->n = static_cast<uint16_t>(ix);
    num -= cut;
    n -= cut;
    bp = bp->next;
    ix = 0;
    while (bp != nullptr && n >= bp->n) {
      num -= bp->n;
      n -= bp->n;
      bp = deleteTBuf(bp);
    }
    if (bp == nullptr) return;
  }
  while (n-- > 0) deletechar(bp, ix);
}

// clipcopy: the area into the clipboard (at most 779 characters: no capacity test).
void clipcopy(void) { clipsize = walkarea(1); }

// clippaste: the clipboard at the cursor, one character at a time.
void clippaste(void) {
  for (int i = 0; i < clipsize; i++) {
    int r = insertchar(cursorbp, cursorix, clipboard[i]);
    if (r > 0) {
      gabagecollect2();
      r = insertchar(cursorbp, cursorix, clipboard[i]);
    }
    if (r != 0) return;
    cursor_right();
  }
}

// save_cursor: take the snapshot.
void save_cursor(void) {
  cursorbp_t = cursorbp;
  cursorix_t = cursorix;
  disptopbp_t = disptopbp;
  disptopix_t = disptopix;
  cx_t = cx;
  cy_t = cy;
  cx2_t = cx2;
}

// restore_cursor: go back to the snapshot.
void restore_cursor(void) {
  cursorbp = cursorbp_t;
  cursorix = cursorix_t;
  disptopbp = disptopbp_t;
  disptopix = disptopix_t;
  cx = cx_t;
  cy = cy_t;
  cx2 = cx2_t;
}
