// Text files on the card: the whole text buffer written to a file, and a file read into the
// text buffer, both through one 256-byte transfer buffer. A line break (0x0A) is written as
// CR LF; every CR is dropped when read, so files with CR LF and with bare LF load alike.
// Nothing is shown on the screen: the file dialogs report the results.
#pragma once

#define FILEBUF_SIZE 256        // bytes per read call, and the largest write
#define FILEBUF_WRITE_MARK 255  // a write is made once this many bytes are gathered

static_assert(FILEBUF_WRITE_MARK + 1 <= FILEBUF_SIZE, "a CR LF pair crossing the mark must fit");

extern unsigned char filebuf[FILEBUF_SIZE];  // transfer buffer of both directions: written by savetextfile and loadtextfile

// savetextfile: write the text to the file `filename` (created, or replaced).
// Result: 0 saved; -2 the file could not be opened for writing (bad name, card or file
// system refused); -3 a write stored fewer bytes than asked, or the close could not put the
// new contents in place: the file on the card is left as it was before the save. The text
// buffer is never changed.
int savetextfile(const char *filename);
// loadtextfile: replace the text with the file's contents; num its length, edited 0.
// Result: 0 loaded; -2 the file could not be opened (the text is unchanged); -1 more than
// TEXT_LIMIT characters or no free block (the text is empty); -4 a read failed part-way
// (the card stopped answering: the text is empty). The cursor is not moved.
int loadtextfile(const char *filename);
