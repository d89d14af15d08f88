// The text buffer: block pool, chain, character edits and the incremental garbage collector.
#include "editor/textbuf.h"

#include <string.h>

#include "editor/cursor.h"

// ---- State ---------------------------------------------------------------------------------

alignas(_tbuf) unsigned char RAM[RAM_SIZE];  // pool and clipboard: written through TextBuffer and clipboard
_tbuf *const TextBuffer = reinterpret_cast<_tbuf *>(RAM);          // the pool; fixed
unsigned char *const clipboard = RAM + TBUF_COUNT * sizeof(_tbuf);  // the clipboard; fixed
_tbuf *TBufstart;  // first block: written by inittextbuf, deleteTBuf and the loader
int num;           // characters in the chain: written by the edits here, deletearea and the loader
int edited;        // text changed: cleared by inittextbuf and a save, set by the command loop

// ---- Private functions ---------------------------------------------------------------------

// movechars: append the first k characters of s to b (b has room for them, s holds them)
// and close the gap in s. The text does not change; an index into s that pointed behind the
// moved characters must be decreased by k by the caller.
static void movechars(_tbuf *b, _tbuf *s, unsigned int k) {
  memcpy(b->Buf + b->n, s->Buf, k);
  b->n = (uint16_t)(b->n + k);
  s->n = (uint16_t)(s->n - k);
  memmove(s->Buf, s->Buf + k, s->n);
}

// freeblock: free an empty block that is not the cursor block. The display top can stand in
// it only at index 0 of the first block (the collector has moved it back to the end of a
// predecessor otherwise); it goes on to the same place at index 0 of the successor, which
// becomes the first block. Result: the successor, or null when bp was the last block.
static _tbuf *freeblock(_tbuf *bp) {
  _tbuf *nx = deleteTBuf(bp);
  if (disptopbp == bp && nx != nullptr) {
    disptopbp = nx;
    disptopix = 0;
  }
  return nx;
}

// movable: how many of s's first characters may go to b in one move, at most `most`: as many
// as b has room for and s holds, but never past the cursor or the display top standing in s
// (the next step re-expresses a position that reached index 0 at the end of b first).
static unsigned int movable(const _tbuf *b, const _tbuf *s, unsigned int most) {
  unsigned int k = most;
  if (k > (unsigned int)(TBUF_SIZE - b->n)) k = TBUF_SIZE - b->n;
  if (k > s->n) k = s->n;
  if (s == disptopbp && k > disptopix) k = disptopix;
  if (s == cursorbp && k > cursorix) k = cursorix;
  return k;
}

// collect: one step of compaction, as described at gabagecollect1, that moves up to `most`
// characters between each pair of blocks it works on. Result: 1 when a character moved.
static int collect(unsigned int most) {
  // Block boundaries are taken in their earlier form: insertions at the cursor then fill the
  // spare room in front of it, and the empty blocks passed over can be freed.
  while (cursorix == 0 && cursorbp->prev != nullptr && cursorbp->prev->n < TBUF_SIZE) {
    cursorbp = cursorbp->prev;
    cursorix = cursorbp->n;
  }
  while (disptopix == 0 && disptopbp->prev != nullptr) {
    disptopbp = disptopbp->prev;
    disptopix = disptopbp->n;
  }

  for (_tbuf *bp = TBufstart; bp != nullptr;) {
    if (bp->n == 0 && bp != cursorbp) {
      bp = freeblock(bp);
    } else {
      bp = bp->next;
    }
  }

  int moved = 0;
  _tbuf *b = TBufstart;
  while (b != cursorbp && b->n == TBUF_SIZE) b = b->next;
  if (b != cursorbp) {
    _tbuf *s = b->next;  // exists: b stands before the cursor block
    const unsigned int k = movable(b, s, most);
    if (k > 0) {
      movechars(b, s, k);
      if (s == disptopbp) disptopix = (uint16_t)(disptopix - k);
      if (s == cursorbp) cursorix = (uint16_t)(cursorix - k);
      moved = 1;
    }
  }

  for (b = cursorbp->next; b != nullptr && b->next != nullptr; b = b->next) {
    if (b->n == TBUF_SIZE) continue;
    _tbuf *s = b->next;
    const unsigned int k = movable(b, s, most);
    if (k == 0) return moved;
    movechars(b, s, k);
    if (s == disptopbp) disptopix = (uint16_t)(disptopix - k);
    if (s->n == 0) deleteTBuf(s);
    return 1;
  }
  return moved;
}

// ---- Public functions ----------------------------------------------------------------------

// inittextbuf: one empty block, every other record free.
void inittextbuf(void) {
  for (int i = 0; i < TBUF_COUNT; i++) TextBuffer[i].prev = nullptr;
  TBufstart = TextBuffer;
  TBufstart->next = nullptr;
  TBufstart->n = 0;
  num = 0;
  edited = 0;
}

// newTBuf: the new block behind prev, or null when no record is free.
_tbuf *newTBuf(_tbuf *prev) {
  for (int i = 0; i < TBUF_COUNT; i++) {
    _tbuf *bp = &TextBuffer[i];
    if (bp->prev != nullptr || bp == TBufstart) continue;
    _tbuf *nx = prev->next;
    bp->prev = prev;
    bp->next = nx;
    prev->next = bp;
    if (nx != nullptr) nx->prev = bp;
    bp->n = 0;
    return bp;
  }
  return nullptr;
}

// deleteTBuf: bp's former successor, or null (also when bp is the only block, kept).
_tbuf *deleteTBuf(_tbuf *bp) {
  _tbuf *nx = bp->next;
  if (bp->prev == nullptr) {
    if (nx == nullptr) return nullptr;
    TBufstart = nx;
    nx->prev = nullptr;
  } else {
    bp->prev->next = nx;
    if (nx != nullptr) nx->prev = bp->prev;
  }
  bp->prev = nullptr;
  return nx;
}

// insertchar: 0 inserted, -1 refused (bad index or text full), 1 no free record.
int insertchar(_tbuf *bp, unsigned int ix, unsigned char c) {
  if (ix > bp->n || num >= TEXT_LIMIT) return -1;
  if (bp->n < TBUF_SIZE) {
    memmove(bp->Buf + ix + 1, bp->Buf + ix, bp->n - ix);
    bp->Buf[ix] = c;
    bp->n++;
    num++;
    return 0;
  }
  // A full block: exactly one character spills into the front of a successor with room.
  if (bp->next == nullptr || bp->next->n == TBUF_SIZE) {
    if (newTBuf(bp) == nullptr) return 1;
  }
  if (ix == TBUF_SIZE) return insertchar(bp->next, 0, c);
  insertchar(bp->next, 0, bp->Buf[TBUF_SIZE - 1]);
  memmove(bp->Buf + ix + 1, bp->Buf + ix, TBUF_SIZE - 1 - ix);
  bp->Buf[ix] = c;
  return 0;
}

// overwritechar: 0 replaced, -1 bad index, else the result of inserting instead.
int overwritechar(_tbuf *bp, unsigned int ix, unsigned char c) {
  if (ix > bp->n) return -1;
  _tbuf *b = bp;
  unsigned int i = ix;
  while (i >= b->n) {
    if (b->next == nullptr) return insertchar(bp, ix, c);
    b = b->next;
    i = 0;
  }
  // A line end is never replaced. The insertion goes to the given form of the place, not to
  // the block found behind it: after a full compaction the cursor block has room, while the
  // block behind may be full with no record left for its spill.
  if (b->Buf[i] == LINEFEED) return insertchar(bp, ix, c);
  b->Buf[i] = c;
  return 0;
}

// deletechar: remove one character at or behind (bp, ix), if there is one.
void deletechar(_tbuf *bp, unsigned int ix) {
  if (ix > bp->n) return;
  while (ix == bp->n) {
    if (bp->next == nullptr) return;
    bp = bp->next;
    ix = 0;
  }
  bp->n--;
  memmove(bp->Buf + ix, bp->Buf + ix + 1, bp->n - ix);
  num--;
}

// gabagecollect1: 1 when a character moved, 0 when the chain needed no move.
int gabagecollect1(void) { return collect(1); }

// gabagecollect2: collect until nothing is left to move. The steps move whole runs of
// characters, which ends in the chain that single steps reach: one character a step, a
// text with a block's room near its start would take some 18,000 steps, each walking the
// chain (2.4 s on the chip, while the keys typed meanwhile overflow the key queue).
void gabagecollect2(void) {
  while (collect(TBUF_SIZE) != 0) {
  }
}
