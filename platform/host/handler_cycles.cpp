// The cycles each interrupt handler keeps the processor on the chip, so that the host build's
// board sees the chip's occupancy: the foreground and the lower priorities get the cycles the
// chip leaves them, and a handler that nests in a text line shifts the rest of the line by
// what it takes on the chip. The host's handlers run natively and spend only their SFR accesses and (the
// video handlers) their cycle cursors; the processor model pads each to its figure here.
//
// Every figure is measured on the chip image by the instruction-level core with its default
// costs: tests/m4k/handler_cycles_test.cpp prints each handler's count, mean, least and
// worst, from its vector's first instruction to the instruction after its ERET, less the
// handlers nested in it, and fails when a figure here is more than a cycle off the measured
// mean. Regenerate them from its output when a handler's code changes.
#include "platform/chip/chip_config.h"
#include "platform/host/binding.h"
#include "platform/vectors.h"

namespace {

// The PS/2 clock edge: it records the edge, and the tick judges it. 30 cycles on every edge
// the keyboard clocks (770 of 770 edges typing ten keys and Num Lock); 50 to 58 (mean 55)
// on an edge of a byte the host sends, putting its bit out: 44 edges of the LED command,
// charged 30 here too. Charged 55 on every edge, the keyboard and editor cases pass as well.
constexpr uint64_t kCNHandler = 30;
// The 100 us tick with nothing to do: 130 to 132. A tick that takes the edges of a frame
// and decodes a byte takes up to about 590 (the mean while typing is 155); the idle tick is
// the great majority.
constexpr uint64_t kT5Handler = 131;
// The video handlers equalise their entry, so the chip's least figures are those entered
// later (the window taken out of the idle run); the figures are the entries on time. Timer 2:
// 77 to 96 by what the line's schedule arms, mean 90 over 20 frames.
constexpr uint64_t kT2Handler = 90;
// The output compares request the chip's handlers CHIP_OC_LEAD cycles before the host's, so
// the host's handler ends where the chip's does with that much less from its vector.
constexpr uint64_t kOC1Handler = 238 - CHIP_OC_LEAD;  // sync end and burst
constexpr uint64_t kOC2Handler = 2988 - CHIP_OC_LEAD; // a text line
constexpr uint64_t kOC3Handler = 62 - CHIP_OC_LEAD;   // a broad sync end

}  // namespace

// host_handler_cycles: the chip's cycles of a handler of platform/vectors.h (each needs one;
// 0: not charged).
uint64_t host_handler_cycles(int vector) {
  switch (vector) {
#define TVW_HANDLER_CYCLES(name, vector, priority) \
  case vector:                                     \
    return k##name;
    TVW_VECTORS(TVW_HANDLER_CYCLES)
#undef TVW_HANDLER_CYCLES
  }
  return 0;
}
