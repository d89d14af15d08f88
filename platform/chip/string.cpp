// memcpy, memmove and memset for the chip: the compiler calls them for block copies and
// clears too. Whole words where the addresses allow it, bytes otherwise. Built with
// -fno-tree-loop-distribute-patterns, so that these loops are not turned back into calls.
#include <stdint.h>
#include <string.h>

// ---- Private types -------------------------------------------------------------------------

typedef uint32_t __attribute__((may_alias)) word_alias;  // a word of any object

// ---- Private functions ---------------------------------------------------------------------

// same_word_offset: true when both addresses lie at the same offset within a word.
static inline bool same_word_offset(const void *a, const void *b) {
  return ((reinterpret_cast<uintptr_t>(a) ^ reinterpret_cast<uintptr_t>(b)) & 3u) == 0;
}

// copy_up: copy n bytes from the lowest address up (safe when dst <= src). When both have
// the same offset in a word, the bytes up to a word boundary go first, then whole words.
static void copy_up(unsigned char *d, const unsigned char *s, size_t n) {
  if (same_word_offset(d, s)) {
    for (; n > 0 && (reinterpret_cast<uintptr_t>(d) & 3u) != 0; n--) *d++ = *s++;
    for (; n >= 4; n -= 4, d += 4, s += 4)
      *reinterpret_cast<word_alias *>(d) = *reinterpret_cast<const word_alias *>(s);
  }
  while (n--) *d++ = *s++;
}

// copy_down: copy n bytes from the highest address down (safe when dst > src), in words
// where copy_up would use them.
static void copy_down(unsigned char *d, const unsigned char *s, size_t n) {
  d += n;
  s += n;
  if (same_word_offset(d, s)) {
    for (; n > 0 && (reinterpret_cast<uintptr_t>(d) & 3u) != 0; n--) *--d = *--s;
    for (; n >= 4; n -= 4) {
      d -= 4;
      s -= 4;
      *reinterpret_cast<word_alias *>(d) = *reinterpret_cast<const word_alias *>(s);
    }
  }
  while (n--) *--d = *--s;
}

// ---- Public functions ----------------------------------------------------------------------

// memcpy: dst, for regions that do not overlap.
extern "C" void *memcpy(void *dst, const void *src, size_t n) {
  copy_up(static_cast<unsigned char *>(dst), static_cast<const unsigned char *>(src), n);
  return dst;
}

// memmove: dst, for regions that may overlap.
extern "C" void *memmove(void *dst, const void *src, size_t n) {
  unsigned char *d = static_cast<unsigned char *>(dst);
  const unsigned char *s = static_cast<const unsigned char *>(src);
  if (d <= s) copy_up(d, s, n);
  else copy_down(d, s, n);
  return dst;
}

// memset: dst, with n bytes of the low byte of c.
extern "C" void *memset(void *dst, int c, size_t n) {
  unsigned char *d = static_cast<unsigned char *>(dst);
  const unsigned char b = static_cast<unsigned char>(c);
  for (; n > 0 && (reinterpret_cast<uintptr_t>(d) & 3u) != 0; n--) *d++ = b;
  const uint32_t w = b * 0x01010101u;
  for (; n >= 4; n -= 4, d += 4) *reinterpret_cast<word_alias *>(d) = w;
  while (n--) *d++ = b;
  return dst;
}
