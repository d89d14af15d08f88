// The text buffer: the text as a doubly linked chain of fixed-size blocks from one static
// pool, the character count, and the low-level edits and the incremental garbage collector.
//
// A text position is a pair (block, index) with 0 <= index <= the block's n; the end of a
// block and index 0 of the next block denote the same place, and every walk accepts both.
// A pool record is free exactly when its prev is null and it is not TBufstart.
// Foreground only: no interrupt handler touches the buffer.
#pragma once
#include <stdint.h>

#include "editor/editor_config.h"

// ---- Types ---------------------------------------------------------------------------------

#define LINEFEED 10  // separates lines; an ordinary character of the text otherwise

// A block of the chain (or a free pool record).
typedef struct _TBUF {
  struct _TBUF *prev;       // previous block; null for the first block and every free record
  struct _TBUF *next;       // next block; null for the last; meaningless in a free record
  uint16_t n;               // characters used in Buf, 0..TBUF_SIZE
  unsigned char Buf[TBUF_SIZE];  // the characters; Buf[0..n-1] belong to the text
} _tbuf;

// The pool and the clipboard in one array, sized so that the clipboard keeps its room
// whatever the pointer width of the build.
#define RAM_SIZE (RAM_SIZE_32BIT + TBUF_COUNT * (sizeof(_tbuf) - TBUF_RECORD_32BIT))
#define CLIPBOARD_SIZE (RAM_SIZE - TBUF_COUNT * sizeof(_tbuf))

static_assert(sizeof(void *) != 4 || sizeof(_tbuf) == TBUF_RECORD_32BIT,
              "the record layout with 4-byte pointers is what RAM_SIZE_32BIT is sized for");
static_assert(sizeof(_tbuf) >= TBUF_RECORD_32BIT, "records never shrink below the 4-byte layout");
static_assert(CLIPBOARD_SIZE >= CLIPBOARD_MIN, "the clipboard must hold the largest area");

// ---- State ---------------------------------------------------------------------------------

extern unsigned char RAM[RAM_SIZE];  // the block pool, then the clipboard; zero at power-on
extern _tbuf *const TextBuffer;      // the pool: TBUF_COUNT records from the start of RAM
extern unsigned char *const clipboard;  // the clipboard: the rest of RAM after the pool
extern _tbuf *TBufstart;  // first block of the chain: written by the buffer functions and the loader
extern int num;           // characters in the chain: written by the buffer functions, deletearea and the loader
extern int edited;        // text changed since loaded or saved: cleared by inittextbuf, set by the command loop

// ---- Functions -----------------------------------------------------------------------------

// inittextbuf: empty text: every record free, the first record the only block, num = 0,
// edited = 0. The cursor, the display top, the area and the clipboard are not touched.
void inittextbuf(void);
// newTBuf: link the lowest free record behind prev (a block of the chain) with n = 0.
// Result: the new block, or null (nothing changed) when the pool is exhausted.
_tbuf *newTBuf(_tbuf *prev);
// deleteTBuf: unlink bp and free it; num is the caller's to adjust.
// Result: bp's former successor, or null; the only block of the chain is kept (null).
_tbuf *deleteTBuf(_tbuf *bp);
// insertchar: insert c at (bp, ix). A full block spills its last character into its
// successor, or into a new block when the successor is full or absent.
// Result: 0 done; -1 ix beyond bp->n or the text at TEXT_LIMIT; 1 no free record (nothing
// changed: compact with gabagecollect2 and try once more).
int insertchar(_tbuf *bp, unsigned int ix, unsigned char c);
// overwritechar: replace the character at (bp, ix), or insert at the end of the text or in
// front of a line feed. Result: 0 done; -1 ix beyond bp->n; else the insertion's result.
int overwritechar(_tbuf *bp, unsigned int ix, unsigned char c);
// deletechar: remove the character at (bp, ix), passing over block ends and empty blocks;
// nothing at the end of the text or for ix beyond bp->n. Never frees a block.
void deletechar(_tbuf *bp, unsigned int ix);
// gabagecollect1: one step of compaction; re-expresses the cursor and the display top, never
// the place they denote. Not while an area is marked (the anchor is not adjusted).
// Result: 1 at least one character moved, 0 nothing left to move.
int gabagecollect1(void);
// gabagecollect2: compact fully: no empty block but perhaps the cursor block, every block
// before the cursor block full, every block after it full except the last.
void gabagecollect2(void);
