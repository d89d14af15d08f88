// The one door between the firmware and the board simulator on the host. The board harness
// binds a board before it runs the firmware; the SFR names, cpu_wait() and the host's video
// handlers reach the board only through here.
#pragma once
#include <stddef.h>

namespace sim {
class Board;
}

// The firmware's entry point (its `main`, renamed for the host build).
int firmware_main();

void platform_host_bind(sim::Board *board);  // nullptr unbinds
sim::Board &platform_host_board();           // fails loudly when none is bound

// The interrupt handlers of platform/vectors.h, for the board's dispatch table.
struct HostVector {
  int vector;
  void (*handler)();
  int priority;
  const char *name;
};
extern const HostVector host_vectors[];
extern const size_t host_vector_count;
