// Build-time constants of the chip image: where it lies in the PIC32MX250F128B's memory, how
// the core is set up, and the timing assumptions of the video handlers. Plain macros without
// suffixes, so that the start-up and handler assembly, the linker script (run through the
// preprocessor) and C++ can all use them.
#pragma once
#include "platform/video_config.h"

// ---- Memory placement ----------------------------------------------------------------------
// Program flash below the exception base is left to a boot loader; the reset entry is where
// a boot loader jumps and where the boot flash's reset jump leads.
#define PROGRAM_FLASH_START 0x9D000000  // KSEG0 view of the 128 KB program flash
#define PROGRAM_FLASH_END 0x9D020000
#define EXCEPTION_BASE 0x9D006000       // EBase: general exception at +0x180, vectors from +0x200
#define RESET_ENTRY 0x9D007000          // start-up code
#define BOOT_FLASH_START 0xBFC00000     // KSEG1: the core resets here with BEV = 1
#define BOOT_EXCEPTION 0xBFC00380       // exceptions while BEV = 1
#define CONFIG_WORDS_START 0xBFC00BF0   // DEVCFG3, DEVCFG2, DEVCFG1, DEVCFG0 upwards
#define CONFIG_WORDS_END 0xBFC00C00     // end of the 3 KB boot flash
#define RAM_START 0x80000000            // KSEG0 view of the data RAM (the part has no cache)
#define RAM_SIZE 0x8000                 // 32 KB
#define STACK_RESERVE 2048              // bytes kept free above .bss: the deepest foreground call plus nested handlers
#define STACK_FILL 0x5AC3A55C         // laid over the free RAM at reset: the stack's high-water mark is its last untouched word
#define KSEG_MASK 0x1FFFFFFF            // virtual to physical: the HEX carries physical addresses

// ---- Exceptions and interrupt vectors -------------------------------------------------------
#define GENERAL_EXCEPTION_OFFSET 0x180  // from EXCEPTION_BASE
#define VECTOR_TABLE_OFFSET 0x200       // vector 0, with Cause.IV = 1
#define VECTOR_SPACING 32               // bytes per vector: IntCtl.VS = VECTOR_SPACING / 32
#define VECTOR_COUNT 44                 // vectors 0..43 of the PIC32MX1xx/2xx

// ---- Video handler timing -------------------------------------------------------------------
// Cycles from an interrupt request to the first instruction of its vector, for a request that
// meets the core between two single-cycle instructions: the committed instruction drains and
// the vector is fetched (the simulator's cost model, sim/m4k/cost_model.h, uses the same
// figure; no document gives the M4K's). A later entry is what the equalisation window of
// VIDEO_EQUALISE_WINDOW cycles absorbs: a two-cycle instruction (a load from an SFR), or
// the Timer 5 tick's masked entry, also when the tick follows itself at once (its stub's
// first instruction runs in the vector's delay slot: 10 at most, the longest delay the chip
// image shows but behind a PS/2 edge). Every video handler ends before the next video
// request. A priority 6 handler running does not always fit in the window: the PS/2 edge
// handler takes 30 cycles from its vector to its ERET (about 50 while the host sends a byte,
// when it puts the bit out), so a video request that meets it, or the video handler after
// the one it lengthened, may be entered a few cycles late. Only that handler may delay the
// video beyond the window; with the keyboard idle it never runs.
#define VIDEO_IRQ_ENTRY_CYCLES 5
// Slots of the PS/2 edge ring (keyboard/keyboard_config.h, PS2_EDGE_RING_SIZE), for the
// chip's edge handler in assembly.
#define CHIP_PS2_EDGE_RING_SIZE 32
// PS2_CLOCK_MINLOW: the shortest clock pulse, in core timer counts (20 us).
#define CHIP_PS2_CLOCK_MINLOW 573
// Cycles from the vector to the handler's TMR2 read: the jump, its delay slot, the address.
#define VIDEO_TMR2_READ_CYCLES 3
// A load from an SFR: its issue cycle and the peripheral bridge's wait for the data.
#define CHIP_SFR_LOAD_CYCLES 2
// From a handler's TMR2 read to its aligned point within the window: the load, the twelve
// instructions of the equalisation and the run of ten NOPs (platform/chip/video_handlers.S).
#define CHIP_EQUALISE_CYCLES (CHIP_SFR_LOAD_CYCLES + 12 + VIDEO_EQUALISE_WINDOW)
// The count at which the sync edge falls, the line's time 0: where the host build puts it
// (its T2 base, the window, its one-cycle store), so that both builds give the same signal.
#define CHIP_SYNC_EDGE (VIDEO_T2_BASE + VIDEO_EQUALISE_WINDOW + 1)
// The output compares request the chip's handlers this many cycles before the host's: the
// sync edge is stored one cycle after T2Handler's aligned point, and every other handler
// needs its 15 or more cycles from its aligned point to its first store.
#define CHIP_OC_LEAD 11
#define CHIP_OC1_COMPARE (VIDEO_OC1_COMPARE - CHIP_OC_LEAD)
#define CHIP_OC2_COMPARE (VIDEO_OC2_COMPARE - CHIP_OC_LEAD)
#define CHIP_OC3_COMPARE (VIDEO_OC3_COMPARE - CHIP_OC_LEAD)
// Equalisation bases of the chip's handlers: a handler entered with the bare latency reads
// d = 0, and every cycle of further delay up to the window of 10 is taken out of its idle run.
#define CHIP_T2_BASE (0 + VIDEO_IRQ_ENTRY_CYCLES + VIDEO_TMR2_READ_CYCLES)
#define CHIP_OC1_BASE (CHIP_OC1_COMPARE + VIDEO_IRQ_ENTRY_CYCLES + VIDEO_TMR2_READ_CYCLES)
#define CHIP_OC2_BASE (CHIP_OC2_COMPARE + VIDEO_IRQ_ENTRY_CYCLES + VIDEO_TMR2_READ_CYCLES)
#define CHIP_OC3_BASE (CHIP_OC3_COMPARE + VIDEO_IRQ_ENTRY_CYCLES + VIDEO_TMR2_READ_CYCLES)
