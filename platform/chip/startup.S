# Start-up of the chip: from reset to main. The core resets in boot flash; a jump there leads
# to the reset entry in program flash, where a boot loader would enter as well. The reset
# entry sets the stack and gp, clears .bss, lays the stack fill pattern over the rest of RAM
# (a report's high-water mark reads it), fills .data, moves the exception base to
# program flash with the vector spacing and multi-vector entry set while BEV is still 1,
# and calls main. The firmware has no dynamic initialisers (the linker script checks it).
# init_composite later selects the interrupt controller's multi-vector mode and enables
# interrupts.
#include "platform/chip/chip_config.h"

#define CP0_COUNT $9, 0
#define CP0_COMPARE $11, 0
#define CP0_STATUS $12, 0
#define CP0_INTCTL $12, 1
#define CP0_CAUSE $13, 0
#define CP0_EBASE $15, 1

#define STATUS_BEV_BIT 22
#define STATUS_KEEP 0x00580000  // BEV, SR and NMI: every other bit (ERL, EXL, IE, IPL) cleared
#define INTCTL_VS_BIT 5
#define INTCTL_VS_WIDTH 5
#define CAUSE_IV 0x00800000     // interrupts at EBase + 0x200 and up

        .set    noreorder
        .set    noat

# ---- Boot flash ------------------------------------------------------------------------------

        .section .boot_entry, "ax", @progbits
        .globl  _boot_entry
        .type   _boot_entry, @function
_boot_entry:                            # the reset vector (KSEG1, uncached)
        lui     $k0, %hi(_reset)
        addiu   $k0, $k0, %lo(_reset)
        jr      $k0
        nop
        .size   _boot_entry, . - _boot_entry

        .section .boot_exception, "ax", @progbits
        .globl  _boot_exception
        .type   _boot_exception, @function
_boot_exception:                        # an exception before the exception base moved: halt
        b       _boot_exception
        nop
        .size   _boot_exception, . - _boot_exception

# ---- Reset entry -----------------------------------------------------------------------------

        .section .reset, "ax", @progbits
        .globl  _reset
        .type   _reset, @function
_reset:
        di                              # entered from a boot loader, interrupts may be on
        ehb
        la      $sp, _stack_top
        la      $gp, _gp

        la      $t0, _bss_start         # clear .bss
        la      $t1, _bss_end
1:      beq     $t0, $t1, 2f
        nop
        sw      $zero, 0($t0)
        b       1b
        addiu   $t0, $t0, 4

2:      li      $t2, STACK_FILL         # the fill pattern from the end of .bss to the top:
        la      $t1, _stack_top         # what the stack never reached stays so
5:      beq     $t0, $t1, 6f
        nop
        sw      $t2, 0($t0)
        b       5b
        addiu   $t0, $t0, 4

6:      la      $t0, _data_start        # .data from its image in flash
        la      $t1, _data_end
        la      $t2, _data_load
3:      beq     $t0, $t1, 4f
        nop
        lw      $t3, 0($t2)
        addiu   $t2, $t2, 4
        sw      $t3, 0($t0)
        b       3b
        addiu   $t0, $t0, 4

4:      mtc0    $zero, CP0_COUNT        # core timer: counting from 0, no match
        li      $t0, -1
        mtc0    $t0, CP0_COMPARE

        mfc0    $t0, CP0_STATUS         # EBase may only move while BEV = 1
        li      $t1, 1
        ins     $t0, $t1, STATUS_BEV_BIT, 1
        mtc0    $t0, CP0_STATUS
        ehb
        li      $t1, EXCEPTION_BASE
        mtc0    $t1, CP0_EBASE
        ehb
        mfc0    $t1, CP0_INTCTL
        li      $t2, VECTOR_SPACING / 32
        ins     $t1, $t2, INTCTL_VS_BIT, INTCTL_VS_WIDTH
        mtc0    $t1, CP0_INTCTL
        li      $t1, CAUSE_IV
        mtc0    $t1, CP0_CAUSE
        li      $t1, STATUS_KEEP        # kernel mode, interrupts off, IPL 0, ERL and EXL clear
        and     $t0, $t0, $t1
        mtc0    $t0, CP0_STATUS
        ehb
        ins     $t0, $zero, STATUS_BEV_BIT, 1  # exceptions and interrupts from EBase on
        mtc0    $t0, CP0_STATUS
        ehb

        jal     main
        nop
7:      b       7b                      # main never returns
        nop
        .size   _reset, . - _reset

# ---- General exception -----------------------------------------------------------------------

        .section .general_exception, "ax", @progbits
        .globl  _general_exception
        .type   _general_exception, @function
_general_exception:                     # a fault (bad address, bus error, trap): halt here
        b       _general_exception      # with EPC and Cause kept for a debugger
        nop
        .size   _general_exception, . - _general_exception
