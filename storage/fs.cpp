// The file-system calls over the FAT layer: names and patterns into their 8.3 form, item
// counts into bytes, results into the forms the callers test.

#include "storage/fs.h"

#include <string.h>

#include "storage/fat.h"

// ---------------------------------------------------------------------------------------
// Private functions
// ---------------------------------------------------------------------------------------

// How parse_name judges a name: for a file to create, for one to open, or as a pattern.
enum NameUse { NAME_CREATE, NAME_OPEN, NAME_PATTERN };

// Whether `c` may stand in a name for `use` (lower case already made upper). Short names on
// the card may also hold + , ; = [ ] (FAT allows them): such a file opens, is found and is
// written over, but no new file gets such a name.
static int name_char_valid(uint8_t c, enum NameUse use) {
  static const char marks[] = "$%'-_@~`!(){}^#&";
  static const char stored_marks[] = "+,;=[]";
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80) return 1;
  for (const char *m = marks; *m; ++m) {
    if (c == (uint8_t)*m) return 1;
  }
  if (use == NAME_CREATE) return 0;
  for (const char *m = stored_marks; *m; ++m) {
    if (c == (uint8_t)*m) return 1;
  }
  return use == NAME_PATTERN && c == '?';
}

// Turns "NAME.EXT" into its 11 blank-padded bytes; a pattern admits '?' and a '*' that ends
// its part. Returns 0, or -1 for anything that is not such a name.
static int parse_name(const char *s, uint8_t *out, enum NameUse use) {
  memset(out, ' ', 11);
  int field = 0, length = 0, limit = 8, star = 0;
  for (const uint8_t *p = (const uint8_t *)s;; ++p) {
    uint8_t c = *p;
    if (c == '.' || c == 0) {
      if (length == 0) return -1;  // an empty name or extension
      if (c == 0) return 0;
      if (field == 1) return -1;  // a second dot
      field = 1;
      length = 0;
      limit = 3;
      star = 0;
      continue;
    }
    if (star || length == limit) return -1;
    if (c >= 'a' && c <= 'z') c = (uint8_t)(c - 32);
    if (use == NAME_PATTERN && c == '*') {
      while (length < limit) out[field * 8 + length++] = '?';
      star = 1;
      continue;
    }
    if (!name_char_valid(c, use)) return -1;
    out[field * 8 + length++] = c;
  }
}

// The 11 stored bytes back into "NAME.EXT".
static void format_name(const uint8_t *name, char *out) {
  int n = 0;
  for (int i = 0; i < 8 && name[i] != ' '; ++i) out[n++] = (char)name[i];
  if (name[8] != ' ') {
    out[n++] = '.';
    for (int i = 8; i < 11 && name[i] != ' '; ++i) out[n++] = (char)name[i];
  }
  out[n] = 0;
}

// Whether `fp` is the open file.
static int handle_open(const FSFILE *fp) { return fp == &fat_file && fat_file.mode; }

// ---------------------------------------------------------------------------------------
// Public functions
// ---------------------------------------------------------------------------------------

// Starts the card and mounts its volume: non-zero on success.
int FSInit(void) { return fat_mount() == FAT_OK; }

// Opens a file by name, mode from its first letter: the handle, or NULL.
FSFILE *FSfopen(const char *fileName, const char *mode) {
  uint8_t name[11];
  if (!fileName || !mode) return NULL;
  const char m = mode[0] == 'r' ? 'R' : mode[0] == 'w' ? 'W' : mode[0];
  if (m != 'R' && m != 'W') return NULL;
  if (parse_name(fileName, name, NAME_OPEN) != 0) return NULL;
  if (fat_ready() != FAT_OK) return NULL;
  // A name that may only be opened is written only over the file that has it.
  uint8_t created[11];
  uint32_t entry = 0;
  FatEntry found;
  if (m == 'W' && parse_name(fileName, created, NAME_CREATE) != 0 && fat_find(&entry, name, 0x27, &found) != FAT_OK)
    return NULL;
  return fat_open(name, m) == FAT_OK ? &fat_file : NULL;
}

// Reads up to n items of `size` bytes: the number of whole items read.
size_t FSfread(void *ptr, size_t size, size_t n, FSFILE *stream) {
  if (!handle_open(stream) || !ptr || size == 0 || n > 0xFFFFFFFFu / size) return 0;
  uint32_t done;
  fat_read((uint8_t *)ptr, (uint32_t)(size * n), &done);
  return done / size;
}

// Writes n items of `size` bytes: the number of whole items written.
size_t FSfwrite(const void *ptr, size_t size, size_t n, FSFILE *stream) {
  if (!handle_open(stream) || !ptr || size == 0 || n > 0xFFFFFFFFu / size) return 0;
  uint32_t done;
  fat_write((const uint8_t *)ptr, (uint32_t)(size * n), &done);
  return done / size;
}

// Closes the file: 0 when it is complete on the card, -1 otherwise.
int FSfclose(FSFILE *fo) {
  if (!handle_open(fo)) return -1;
  return fat_close() == FAT_OK ? 0 : -1;
}

// Starts a search of the root: 0 with the first match in rec, non-zero for none.
int FindFirst(const char *fileName, unsigned int attr, SearchRec *rec) {
  if (!fileName || !rec || parse_name(fileName, rec->searchname, NAME_PATTERN) != 0) return -1;
  if (fat_ready() != FAT_OK) return -1;
  rec->searchattr = (uint8_t)attr;
  rec->entry = 0;
  rec->generation = fat_generation;
  return FindNext(rec);
}

// Continues the search: 0 with the next match in rec, non-zero when there is none.
int FindNext(SearchRec *rec) {
  if (!rec || rec->generation != fat_generation) return -1;
  FatEntry found;
  if (fat_find(&rec->entry, rec->searchname, rec->searchattr, &found) != FAT_OK) return -1;
  format_name(found.name, rec->filename);
  rec->attributes = found.attr;
  rec->filesize = found.size;
  return 0;
}
