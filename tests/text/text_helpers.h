// Helpers for the text engine tests: building chains, reading them back, checking the chain's
// invariants, and a plain reference of the layout computed on a std::string.
#pragma once
#include <string>
#include <vector>

#include "editor/area.h"
#include "editor/cursor.h"
#include "editor/textbuf.h"
#include "video/tvram.h"

namespace texttest {

// Empty buffer, then one block per string (an empty string gives an empty block), cursor and
// display top at the start of the text.
inline void loadblocks(const std::vector<std::string> &blocks) {
  inittextbuf();
  _tbuf *bp = TBufstart;
  for (size_t i = 0; i < blocks.size(); i++) {
    if (i > 0) bp = newTBuf(bp);
    for (char c : blocks[i]) bp->Buf[bp->n++] = static_cast<unsigned char>(c);
    num += static_cast<int>(blocks[i].size());
  }
  cursor_top();
}

// Empty buffer, then the text packed into full blocks as the file loader does.
inline void loadtext(const std::string &s) {
  std::vector<std::string> blocks;
  for (size_t i = 0; i < s.size(); i += TBUF_SIZE) blocks.push_back(s.substr(i, TBUF_SIZE));
  if (blocks.empty()) blocks.push_back("");
  loadblocks(blocks);
}

// The text of the chain.
inline std::string chaintext() {
  std::string s;
  for (_tbuf *bp = TBufstart; bp != nullptr; bp = bp->next)
    s.append(reinterpret_cast<const char *>(bp->Buf), bp->n);
  return s;
}

// The counts of the blocks of the chain, in order.
inline std::vector<int> blockcounts() {
  std::vector<int> v;
  for (_tbuf *bp = TBufstart; bp != nullptr; bp = bp->next) v.push_back(bp->n);
  return v;
}

// The number of blocks in the chain.
inline int chainlength() { return static_cast<int>(blockcounts().size()); }

// The text offset of position (bp, ix), or -1 when bp is not a block of the chain or ix is
// beyond its count.
inline int textoffset(const _tbuf *bp, unsigned int ix) {
  int off = 0;
  for (_tbuf *b = TBufstart; b != nullptr; b = b->next) {
    if (b == bp) return ix <= b->n ? off + static_cast<int>(ix) : -1;
    off += b->n;
  }
  return -1;
}

inline int cursoroffset() { return textoffset(cursorbp, cursorix); }
inline int disptopoffset() { return textoffset(disptopbp, disptopix); }

// Fills the pool: every free record linked behind the last block, empty.
inline void useallrecords() {
  _tbuf *last = TBufstart;
  while (last->next != nullptr) last = last->next;
  while ((last = newTBuf(last)) != nullptr) {
  }
}

// "" when the chain's invariants hold, else what is broken: links, counts, num, the free
// records, the cursor and the display top inside the chain.
inline std::string chainfault() {
  if (TBufstart == nullptr || TBufstart->prev != nullptr) return "TBufstart has a predecessor";
  std::vector<bool> inchain(TBUF_COUNT, false);
  int sum = 0;
  int blocks = 0;
  for (_tbuf *bp = TBufstart; bp != nullptr; bp = bp->next) {
    long i = bp - TextBuffer;
    if (i < 0 || i >= TBUF_COUNT) return "a block outside the pool";
    if (inchain[i]) return "the chain has a cycle";
    inchain[i] = true;
    if (++blocks > TBUF_COUNT) return "the chain is too long";
    if (bp->n > TBUF_SIZE) return "a block count above the block size";
    if (bp->next != nullptr && bp->next->prev != bp) return "next/prev links disagree";
    sum += bp->n;
  }
  if (sum != num) return "num " + std::to_string(num) + " but the blocks hold " + std::to_string(sum);
  for (int i = 0; i < TBUF_COUNT; i++) {
    const _tbuf *bp = &TextBuffer[i];
    bool looksfree = bp->prev == nullptr && bp != TBufstart;
    if (looksfree == inchain[i]) return "record " + std::to_string(i) + " free/used mismatch";
  }
  if (cursoroffset() < 0) return "the cursor is not in the chain";
  if (disptopoffset() < 0) return "the display top is not in the chain";
  return "";
}

// ---- Reference layout on a plain string ----------------------------------------------------

// The first position of the row holding offset off.
inline int rowstart(const std::string &s, int off) {
  int ls = off;
  while (ls > 0 && s[ls - 1] != LINEFEED) ls--;
  return off - (off - ls) % TEXT_COLUMNS;
}

// The first position of the row after the row starting at rs, or -1 when that is the last.
inline int nextrow(const std::string &s, int rs) {
  for (int i = 0; i < TEXT_COLUMNS; i++) {
    if (rs + i >= static_cast<int>(s.size())) return -1;
    if (s[rs + i] == LINEFEED) return rs + i + 1;
  }
  return rs + TEXT_COLUMNS;
}

// The first position of the row before the row starting at rs, or -1 on the first row.
inline int prevrow(const std::string &s, int rs) { return rs == 0 ? -1 : rowstart(s, rs - 1); }

// The column of the last cell of the row starting at rs (its line feed, 29, or the end cell).
inline int lastcolumn(const std::string &s, int rs) {
  int nx = nextrow(s, rs);
  return nx < 0 ? static_cast<int>(s.size()) - rs : nx - rs - 1;
}

// The cell (x, y) of offset off counted from the row start top, y = -1 above it.
inline void cellof(const std::string &s, int top, int off, int *x, int *y) {
  int rs = rowstart(s, off);
  *x = off - rs;
  *y = -1;
  if (rs < top) return;
  int r = 0;
  for (int p = top; p != rs && p >= 0; p = nextrow(s, p)) r++;
  *y = r;
}

// The characters and colours that rows 0..25 must hold with the view from row start top and
// the area [first, last) marked (first = last: none).
inline std::vector<unsigned char> expectedscreen(const std::string &s, int top, int first, int last) {
  std::vector<unsigned char> v(2 * TEXT_CELLS, 0);
  int p = top;
  for (int y = 0; y < TEXT_ROWS && p >= 0; y++) {
    for (int x = 0; x < TEXT_COLUMNS && p + x < static_cast<int>(s.size()); x++) {
      unsigned char c = static_cast<unsigned char>(s[p + x]);
      if (c == LINEFEED) break;
      v[y * TEXT_COLUMNS + x] = c;
      v[TEXT_CELLS + y * TEXT_COLUMNS + x] = (p + x >= first && p + x < last) ? COLOUR_AREA : COLOUR_TEXT;
    }
    p = nextrow(s, p);
  }
  return v;
}

// What rows 0..25 of TVRAM hold, in the same arrangement.
inline std::vector<unsigned char> actualscreen() {
  std::vector<unsigned char> v(2 * TEXT_CELLS);
  for (int i = 0; i < TEXT_CELLS; i++) {
    v[i] = TVRAM[i];
    v[TEXT_CELLS + i] = TVRAM[TVRAM_COLOR_OFFSET + i];
  }
  return v;
}

// Row y of TVRAM as text up to its first character 0.
inline std::string screenrow(int y) {
  std::string r;
  for (int x = 0; x < TEXT_COLUMNS && TVRAM[y * TEXT_COLUMNS + x] != 0; x++)
    r += static_cast<char>(TVRAM[y * TEXT_COLUMNS + x]);
  return r;
}

// The colour byte of cell (x, y).
inline int colourat(int x, int y) { return TVRAM[TVRAM_COLOR_OFFSET + y * TEXT_COLUMNS + x]; }

// The position of text offset off: on the character there, or the end of the last block.
inline void positionof(int off, _tbuf **bp, uint16_t *ix) {
  _tbuf *b = TBufstart;
  while (off >= b->n && b->next != nullptr) {
    off -= b->n;
    b = b->next;
  }
  *bp = b;
  *ix = static_cast<uint16_t>(off);
}

// The view from row start top with the cursor at offset cur (on the view), cx2 its column
// unless given.
inline void setview(int top, int cur, int remembered = -1) {
  positionof(top, &disptopbp, &disptopix);
  positionof(cur, &cursorbp, &cursorix);
  cellof(chaintext(), top, cur, &cx, &cy);
  cx2 = remembered < 0 ? cx : remembered;
}

// Cursor to offset off by cursor_right from the start of the text.
inline void cursorto(int off) {
  cursor_top();
  for (int i = 0; i < off; i++) cursor_right();
}

}  // namespace texttest
