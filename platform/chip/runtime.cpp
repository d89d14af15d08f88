// Run-time helpers the compiler calls for operations the M4K has no instruction for. The
// image links no libgcc (Debian's is built for hard float and PIC code), so the few helpers
// the firmware needs are here; any other one fails the link by name.
#include <stdint.h>

// ---- Public functions ----------------------------------------------------------------------

// __udivdi3: n / d for unsigned 64-bit operands (d != 0), by shift and subtract: n's bits
// move into the remainder from the top while the quotient's bits fill n from the bottom.
// Constant shifts only, so that no further helper is needed.
extern "C" uint64_t __udivdi3(uint64_t n, uint64_t d) {
  uint64_t r = 0;
  for (int i = 0; i < 64; i++) {
    r = r << 1 | n >> 63;
    n <<= 1;
    if (r >= d) {
      r -= d;
      n |= 1;
    }
  }
  return n;
}
