// The CPU primitives of platform/cpu.h as M4K instructions.
#include "platform/cpu.h"

// ---- Public functions ----------------------------------------------------------------------

// cpu_wait: WAIT, which idles (OSCCON.SLPEN = 0) until an interrupt has been taken.
extern "C" void cpu_wait(void) { asm volatile("wait" ::: "memory"); }

// cpu_enable_interrupts: EI, then EHB so that the change is in force at the next instruction.
extern "C" void cpu_enable_interrupts(void) { asm volatile("ei\n\tehb" ::: "memory"); }

// cpu_count: MFC0 of Count (register 9).
extern "C" uint32_t cpu_count(void) {
  uint32_t c;
  asm volatile("mfc0 %0, $9" : "=r"(c));
  return c;
}
