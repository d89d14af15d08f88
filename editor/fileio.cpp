// Text file save and load through the one transfer buffer.
#include "editor/fileio.h"

#include <stddef.h>

#include "editor/textbuf.h"
#include "storage/fs.h"

// ---- Private constants and types -----------------------------------------------------------

#define CR 0x0D  // written before every line feed, dropped wherever it is read

// ---- State ---------------------------------------------------------------------------------

unsigned char filebuf[FILEBUF_SIZE];  // transfer buffer: written by savetextfile and loadtextfile

// ---- Private functions ---------------------------------------------------------------------

// writetext: the text from TBufstart into fp in chunks of FILEBUF_WRITE_MARK or
// FILEBUF_WRITE_MARK + 1 bytes, CR LF for every line feed, then the remainder.
// Result: 0 every byte written; -3 a write stored fewer bytes than asked (writing stopped).
static int writetext(FSFILE *fp) {
  size_t n = 0;
  for (_tbuf *bp = TBufstart; bp != NULL; bp = bp->next) {
    for (unsigned int i = 0; i < bp->n; i++) {
      if (bp->Buf[i] == LINEFEED) filebuf[n++] = CR;
      filebuf[n++] = bp->Buf[i];
      if (n >= FILEBUF_WRITE_MARK) {
        if (FSfwrite(filebuf, 1, n, fp) != n) return -3;
        n = 0;
      }
    }
  }
  if (n > 0 && FSfwrite(filebuf, 1, n, fp) != n) return -3;
  return 0;
}

// readtext: fp's bytes into the empty chain from TextBuffer, every CR dropped, each block
// filled to TBUF_SIZE before the next is linked. Result: 0 read to the end of the file;
// -1 beyond TEXT_LIMIT characters or no free block.
static int readtext(FSFILE *fp) {
  _tbuf *bp = TextBuffer;
  unsigned int ix = 0;
  size_t n;
  do {
    n = FSfread(filebuf, 1, FILEBUF_SIZE, fp);
    for (size_t k = 0; k < n; k++) {
      if (ix >= TBUF_SIZE) {
        bp->n = TBUF_SIZE;
        bp = newTBuf(bp);
        if (bp == NULL) return -1;
        ix = 0;
      }
      if (filebuf[k] == CR) continue;
      bp->Buf[ix++] = filebuf[k];
      if (++num > TEXT_LIMIT) return -1;
    }
  } while (n == FILEBUF_SIZE);
  bp->n = (uint16_t)ix;
  return 0;
}

// ---- Public functions ----------------------------------------------------------------------

// savetextfile: open, write the text, close.
int savetextfile(const char *filename) {
  FSFILE *fp = FSfopen(filename, "WRITE");
  if (fp == NULL) return -2;
  int er = writetext(fp);
  // The close puts the new contents in place; when it fails the card still holds the old
  // file, and the save has failed as surely as a short write.
  if (FSfclose(fp) != 0 && er == 0) er = -3;
  return er;
}

// loadtextfile: open, empty the text, read the file into it, close; an empty text on failure.
int loadtextfile(const char *filename) {
  FSFILE *fp = FSfopen(filename, "READ");
  if (fp == NULL) return -2;
  inittextbuf();
  int er = readtext(fp);
  // A read that failed looks like the end of the file; the close tells them apart, so that
  // a card pulled half-way never passes for a shorter file that a later save would keep.
  if (FSfclose(fp) != 0 && er == 0) er = -4;
  if (er != 0) {
    inittextbuf();
    return er;
  }
  return 0;
}
