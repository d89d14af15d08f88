// The one door between the firmware and the board simulator on the host. The board harness
// binds a board before it runs the firmware; the SFR names, cpu_wait() and the host's video
// handlers reach the board only through here.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace sim {
class Board;
}

// The firmware's entry point (its `main`, renamed for the host build).
int firmware_main();

void platform_host_bind(sim::Board *board);  // nullptr unbinds

namespace platform_host_detail {
extern sim::Board *bound_board;  // the board the firmware runs on; set by the harness
[[noreturn]] void no_board_bound();
}  // namespace platform_host_detail

// Fails loudly when none is bound. Inline: every SFR access of the firmware asks for it.
inline sim::Board &platform_host_board() {
  if (!platform_host_detail::bound_board) [[unlikely]] platform_host_detail::no_board_bound();
  return *platform_host_detail::bound_board;
}

// The interrupt handlers of platform/vectors.h, for the board's dispatch table.
struct HostVector {
  int vector;
  void (*handler)();
  int priority;
  const char *name;
};
extern const HostVector host_vectors[];
extern const size_t host_vector_count;

// What the handler of `vector` takes on the chip, from its vector to the instruction after its
// ERET, without the handlers nested in it: the processor model keeps it busy that long
// (platform/host/handler_cycles.cpp, each figure with its source).
uint64_t host_handler_cycles(int vector);
