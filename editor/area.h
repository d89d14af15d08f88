// The marked area and the clipboard. The area runs between the anchor, where marking began,
// and the cursor. The command loop keeps the anchor on the view, so the order of the two ends
// follows from their cells, the area holds at most 779 characters and the clipboard needs no
// bound check. Also one snapshot of the cursor state, with which a move is undone.
// Foreground only.
#pragma once
#include <stdint.h>

#include "editor/textbuf.h"

// ---- State ---------------------------------------------------------------------------------

extern _tbuf *cursorbp1;    // block of the anchor; null when no area is marked: written by set_areamode, deletearea, cursor_top and the command loop
extern uint16_t cursorix1;  // index of the anchor in cursorbp1: written by set_areamode
extern int cx1;             // column of the anchor's cell: written by set_areamode
extern int cy1;             // row of the anchor's cell: written by set_areamode and the command loop's scroll guard
extern int clipsize;        // characters in the clipboard: written by clipcopy and the command loop

extern _tbuf *cursorbp_t;    // snapshot of cursorbp: written by save_cursor
extern uint16_t cursorix_t;  // snapshot of cursorix: written by save_cursor
extern _tbuf *disptopbp_t;   // snapshot of disptopbp: written by save_cursor
extern uint16_t disptopix_t; // snapshot of disptopix: written by save_cursor
extern int cx_t;             // snapshot of cx: written by save_cursor
extern int cy_t;             // snapshot of cy: written by save_cursor
extern int cx2_t;            // snapshot of cx2: written by save_cursor

// ---- Functions -----------------------------------------------------------------------------

// iscursorfirst: -1 when the cursor's cell comes before the anchor's in reading order (the
// cursor starts the area), 0 otherwise. Area mode on.
int iscursorfirst(void);
// set_areamode: the anchor at the cursor; area mode on with an empty area.
void set_areamode(void);
// countarea: result: the number of characters in the area. Area mode on.
int countarea(void);
// deletearea: delete the area, cursor to its start, area mode off. Area mode on.
void deletearea(void);
// clipcopy: copy the area into the clipboard; text, cursor and area stay. Area mode on.
void clipcopy(void);
// clippaste: insert the clipboard at the cursor, the cursor behind it; stops at the first
// character that cannot be stored. Area mode off.
void clippaste(void);
// save_cursor: the cursor position, the display top, cx, cy and cx2 into the snapshot.
void save_cursor(void);
// restore_cursor: the same seven values back from the snapshot, so an undone move leaves no trace.
void restore_cursor(void);
