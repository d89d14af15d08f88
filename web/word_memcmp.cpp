// memcmp for the modules, eight bytes at a time: the C library's compares byte by byte, and
// the video handlers compare each text line's cells with those that made it last time, on
// every line of every frame (a few percent of a batch run with the C library's).
#include <cstddef>
#include <cstdint>

extern "C" int memcmp(const void *a, const void *b, std::size_t n) {
  const auto *p = static_cast<const unsigned char *>(a), *q = static_cast<const unsigned char *>(b);
  for (; n >= 8; n -= 8, p += 8, q += 8) {
    std::uint64_t x, y;
    __builtin_memcpy(&x, p, 8);  // one unaligned load each (a builtin: the file has no others)
    __builtin_memcpy(&y, q, 8);
    if (x != y) break;  // the bytes below tell which is less
  }
  for (; n > 0; --n, ++p, ++q)
    if (*p != *q) return *p - *q;
  return 0;
}
