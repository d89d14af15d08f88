// The cycle costs of the M4K core on the PIC32MX250F128B, every figure in one place. Cycles
// are cycles of the system clock. Where a figure rests on a document, the comment names it;
// figures that no document settles are parameters with the default the chip's own code
// assumes, and the README's chip section lists them.
#pragma once
#include "sim/kernel/types.h"

namespace sim::chip {

struct CostModel {
  // --- the pipeline
  // Every instruction issues in one cycle; ALU results bypass to the next instruction, and a
  // branch's delay slot covers its refetch, taken or not (PIC32 family reference manual,
  // section 2 "CPU for devices with M4K core", 2.3.1).
  Cycle instruction = 1;
  // A load's result reaches the execute stage a cycle late: an instruction that reads the
  // register loaded by the one right before it waits one cycle (family reference manual
  // section 2, 2.3.1.4).
  Cycle load_use = 1;
  // EHB clears execution hazards; no cycle count is documented. Unconfirmed: no cycle
  // beyond its issue cycle (a parameter).
  Cycle ehb = 0;

  // --- memories
  // Program and boot flash: extra cycles per instruction fetch and per data load. The
  // PIC32MX1xx/2xx has no prefetch cache and no wait-state register; the data sheet rates
  // the part at full speed without wait states (data sheet p.1 and Table 30-12). Unconfirmed
  // at 57 MHz: parameters, 0 by default, one flash for both.
  Cycle flash_fetch_wait = 0;
  Cycle flash_load = 0;
  // BMXCON.BMXWSDRM (reset value 1) adds one wait state to every CPU access of data RAM; the
  // firmware clears it at start-up (PIC32MX1xx/2xx data sheet, bus matrix register 4-1).
  Cycle ram_wait_state = 1;
  // An SFR access through the peripheral bus bridge: a load waits for its data, a store is
  // posted (no extra wait at PBDIV 1:1, family reference manual section 10). The bridge's
  // own cost is not documented: parameters, load +1, store +0.
  Cycle sfr_load = 1;
  Cycle sfr_store = 0;

  // --- the multiply/divide unit (PIC32MX1xx/2xx data sheet Table 3-1; family reference
  // manual section 2, 2.3.3)
  // MULT/MULTU/MADD/MADDU/MSUB/MSUBU: HI/LO ready after 1 cycle for a 16-bit rt, 2 for 32.
  Cycle mult16 = 1, mult32 = 2;
  // MUL to a general register: the pipe is held 0 (16-bit rt) or 1 (32-bit) cycles more, and
  // the next instruction that reads the result waits one cycle as after a load.
  Cycle mul32_hold = 1;
  // DIV/DIVU: one bit a clock, early-in on the width of rs: 8, 16, 24, 32 bits.
  Cycle div8 = 12, div16 = 19, div24 = 26, div32 = 33;

  // --- interrupts and exceptions
  // From a request meeting the core between two instructions to the fetch of the vector's
  // first instruction: the committed instruction drains and the vector is fetched (MIPS32 4K
  // family manual: at least 5 cycles). Unconfirmed for the M4K on this part: a parameter.
  // The video handlers' equalisation (platform/chip/chip_config.h) rests on this figure.
  Cycle interrupt_entry = 5;
  // The same for a synchronous exception (address error, trap, break, ...): no document
  // gives a figure; a parameter, the interrupt's by default.
  Cycle exception_entry = 5;
  // ERET: the return jump's refill beyond its issue cycle (ERET has no delay slot). No
  // document gives a figure: a parameter, 1 cycle by default.
  Cycle eret = 1;
};

}  // namespace sim::chip
