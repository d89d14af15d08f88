#include "platform/host/binding.h"

#include <cstdio>
#include <cstdlib>

#include "platform/cpu.h"
#include "platform/sfr.h"
#include "platform/vectors.h"
#include "sim/board/board.h"

sim::Board *platform_host_detail::bound_board = nullptr;

void platform_host_bind(sim::Board *board) { platform_host_detail::bound_board = board; }

void platform_host_detail::no_board_bound() {
  std::fprintf(stderr, "firmware touched the hardware with no simulated board bound\n");
  std::abort();
}

uint32_t hostsfr::read(uint32_t addr) { return platform_host_board().cpu.sfr_read(addr); }
void hostsfr::write(uint32_t addr, uint32_t value) { platform_host_board().cpu.sfr_write(addr, value); }

extern "C" void cpu_wait(void) { platform_host_board().cpu.wait(); }
extern "C" void cpu_enable_interrupts(void) { platform_host_board().cpu.enable_interrupts(); }
extern "C" uint32_t cpu_count(void) { return static_cast<uint32_t>(platform_host_board().cpu.now() / 2); }

// The table refers to the handlers weakly, so that a test of one driver links without the
// others' handlers (their vectors then stay empty, and taking one is a fault of the run).
// The host's video handlers are always linked (this directory is linked whole); the booted
// firmware refers to every handler strongly (sim/board/machine_firmware.cpp).
#define TVW_WEAK_HANDLER(name, vector, priority) extern "C" void name(void) __attribute__((weak));
TVW_VECTORS(TVW_WEAK_HANDLER)
#undef TVW_WEAK_HANDLER

#define TVW_HOST_VECTOR(name, vector, priority) {vector, name, priority, #name},
const HostVector host_vectors[] = {TVW_VECTORS(TVW_HOST_VECTOR)};
#undef TVW_HOST_VECTOR
const size_t host_vector_count = sizeof host_vectors / sizeof host_vectors[0];
