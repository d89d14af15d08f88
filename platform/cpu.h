// CPU primitives of the M4K core that the firmware uses besides the SFRs.
#pragma once
#include <stdint.h>

extern "C" {
// WAIT: idle until the next interrupt has been taken. Every loop that waits for state an
// interrupt changes calls it in its body (on the host it hands the time to the simulator).
void cpu_wait(void);
// EI: enable interrupts globally (Status.IE). The interrupt controller must already be in
// multi-vector mode (INTCONSET = INTCON_MVEC).
void cpu_enable_interrupts(void);
// The core timer (CP0 Count): half the system clock, counting from reset, wrapping at 2^32.
uint32_t cpu_count(void);
}
