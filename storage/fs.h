// The file-system calls the system makes: the SD card's FAT volume, its root directory
// only, one open file at a time, 8.3 names (lower case is taken as upper case).
//
// - FSInit: starts the card and mounts its volume; non-zero when files can be opened. It
//   may be called again after a failure or a card change; FSfopen and FindFirst also mount
//   the volume again by themselves (when no file is open) when the card stopped answering
//   or was changed since, so a card changed or edited elsewhere is read as it is now.
// - FSfopen: the mode is taken from its first letter, 'R' (read) or 'W' (write; creates
//   the file or replaces it); NULL for a name that is not a valid 8.3 name (for reading, the
//   marks + , ; = [ ] that FAT allows in stored names are valid too, and for writing over a
//   file that has such a name; a new file's name may not hold them), a missing file,
//   another open file, or a card error. A file opened for writing reads as its old
//   contents until FSfclose puts the new ones in place, so a failed or interrupted save
//   leaves the old file whole.
// - FSfread / FSfwrite: the number of whole items transferred; fewer at the end of the
//   file or after a failure, which sticks until the close.
// - FSfclose: 0 when the file is complete on the card (after reading: when every read
//   succeeded, so a short read was the end of the file), -1 otherwise; after writing, the old
//   contents are then still there (unless the card failed in the one write that switches
//   the directory entry, which may or may not have reached it).
// - FindFirst / FindNext: the root's entries whose name matches the pattern ('*' and '?'
//   wildcards) and whose attribute bits all lie within `attr`; long-name parts are never
//   found. 0 with `filename` filled, non-zero when there is no further match.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct FatFile;
typedef struct FatFile FSFILE;

typedef struct {
  char filename[13];       // the found name, 8.3 with its dot, NUL-terminated
  uint8_t attributes;      // its attribute byte
  uint32_t filesize;       // its length in bytes
  uint8_t searchname[11];  // the search: the pattern, blank-padded, '?' for any byte
  uint8_t searchattr;      // the attribute mask
  uint32_t entry;          // the root entry the next search starts at
  uint16_t generation;     // the mount the search belongs to
} SearchRec;

int FSInit(void);
FSFILE *FSfopen(const char *fileName, const char *mode);
size_t FSfread(void *ptr, size_t size, size_t n, FSFILE *stream);
size_t FSfwrite(const void *ptr, size_t size, size_t n, FSFILE *stream);
int FSfclose(FSFILE *fo);
int FindFirst(const char *fileName, unsigned int attr, SearchRec *rec);
int FindNext(SearchRec *rec);
