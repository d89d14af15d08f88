# The PS/2 clock's change-notification handler of the chip (CNHandler, priority 6, above
# the video): it records the edge, the levels of port B and the core timer's count, into
# the keyboard driver's edge ring (keyboard/ps2line.h), and the tick judges it later. It
# runs from its vector to its ERET with EXL set, using k0 and k1 only, so it saves nothing
# and holds a video request up by its few cycles at most. While the host sends a byte it
# also puts the bit out at each falling edge (it must be on the data line before the
# keyboard's next rising edge), with one register more, kept in a slot of its own.
#
# An edge that finds the ring full is lost (its slot is written again by the next one): the
# frame then fails its checks and is asked for again. The host build's handler
# (keyboard/ps2edgehandler.cpp) does the same in C++.
#
# Per edge, from the vector to the end of the ERET as the core counts them (SFR accesses and
# the ERET included): 30 cycles with the keyboard sending, 50 to 58 with the host sending;
# the interrupt entry's 5 come before them (tests/m4k/handler_cycles_test.cpp).
#include "platform/chip/chip_config.h"

# The registers and bits of platform/sfr.h, and the ring's size, in a form the assembler
# reads; platform/chip/vectors.cpp checks them against their C++ definitions.
#define IFS1CLR 0xBF881044
#define PORTB 0xBF886120
#define LATBCLR 0xBF886134
#define LATBSET 0xBF886138
#define IRQ_CNB_BIT 0x00004000
#define PS2_CLOCK_MASK 0x0200
#define PS2_DATA_MASK 0x0100
#define PS2_SEND_BITS 10  # data, parity, stop: the pulses that carry the host's bits
#define CP0_COUNT $9, 0
#define PS2_EDGE_INDEX_MASK (CHIP_PS2_EDGE_RING_SIZE - 1)
#define PS2_EDGE_BYTES 8  # count, then levels

        .if (IFS1CLR >> 16) != (PORTB >> 16) || (IFS1CLR & 0x8000) || (PORTB & 0x8000) || (LATBSET >> 16) != (PORTB >> 16) || (LATBSET & 0x8000) || (LATBCLR & 0x8000)
        .error "IFS1CLR, PORTB, LATBSET and LATBCLR must share the upper half of their address"
        .endif

        .set    noreorder
        .set    noat
        .section .isr_text, "ax", @progbits

        .globl  CNHandler
        .type   CNHandler, @function
CNHandler:
        lui     $k0, %hi(PORTB)
        ori     $k1, $zero, IRQ_CNB_BIT
        sw      $k1, %lo(IFS1CLR)($k0)          # first: an edge from here on asks again
        lw      $k1, %lo(PORTB)($k0)            # the levels; re-arms the detection
        mfc0    $k0, CP0_COUNT
        sw      $k0, %gp_rel(ps2cnedgeat)($gp)
        lbu     $k0, %gp_rel(ps2sending)($gp)
        bnez    $k0, send                       # a byte is being sent: its bit first
        nop
record: lbu     $k0, %gp_rel(ps2edgewrite)($gp) # k1: the levels
        sll     $k0, $k0, 3                     # PS2_EDGE_BYTES a slot
        addu    $k0, $k0, $gp
        sw      $k1, %gp_rel(ps2edges + 4)($k0)
        lw      $k1, %gp_rel(ps2cnedgeat)($gp)
        sw      $k1, %gp_rel(ps2edges)($k0)
        lbu     $k0, %gp_rel(ps2edgewrite)($gp)
        lbu     $k1, %gp_rel(ps2edgeread)($gp)
        addiu   $k0, $k0, 1
        andi    $k0, $k0, PS2_EDGE_INDEX_MASK
        beq     $k0, $k1, 1f                    # full: this edge is lost
        nop
        sb      $k0, %gp_rel(ps2edgewrite)($gp)
1:      eret

# The sender (keyboard/ps2edgehandler.cpp has it in C++): a clock pulse that lasted like
# one is counted when it ends (at its rise, or at a falling edge that hid its rise), and
# each falling edge puts out the bit after the pulses counted, so that a spike puts the
# same bit out again; a spike before the first clock gives the start bit back. t0 is kept
# in a slot of its own: nothing nests in this handler.
send:   sw      $t0, %gp_rel(ps2cnsaved)($gp)
        sw      $k1, %gp_rel(ps2cnlevels)($gp)
        lbu     $t0, %gp_rel(ps2sendlow)($gp)
        beqz    $t0, 2f                         # no fall to end
        lw      $k0, %gp_rel(ps2cnedgeat)($gp)
        lw      $t0, %gp_rel(ps2sendfallat)($gp)
        subu    $t0, $k0, $t0                   # how long the clock was low
        sltiu   $t0, $t0, CHIP_PS2_CLOCK_MINLOW
        bnez    $t0, 5f                         # a spike: no pulse
        nop
        lbu     $t0, %gp_rel(sendcount)($gp)
        addiu   $t0, $t0, 1
        b       2f
        sb      $t0, %gp_rel(sendcount)($gp)
5:      lbu     $t0, %gp_rel(sendcount)($gp)    # a spike before the first clock: the start
        bnez    $t0, 2f                         # bit back (a request needs data low)
        ori     $t0, $zero, PS2_DATA_MASK
        lui     $k1, %hi(LATBCLR)
        sw      $t0, %lo(LATBCLR)($k1)
        lw      $k1, %gp_rel(ps2cnlevels)($gp)
2:      andi    $k1, $k1, PS2_CLOCK_MASK
        bnez    $k1, 3f                         # a rising edge: done
        sb      $zero, %gp_rel(ps2sendlow)($gp)
        ori     $t0, $zero, 1                   # a falling edge: a pulse may begin
        sb      $t0, %gp_rel(ps2sendlow)($gp)
        sw      $k0, %gp_rel(ps2sendfallat)($gp)
        lbu     $t0, %gp_rel(sendcount)($gp)
        sltiu   $k1, $t0, PS2_SEND_BITS
        beqz    $k1, 3f                         # the acknowledge: the keyboard drives it
        lhu     $k1, %gp_rel(senddata)($gp)
        srlv    $k1, $k1, $t0
        andi    $k1, $k1, 1
        lui     $k0, %hi(LATBSET)
        beqz    $k1, 4f
        ori     $t0, $zero, PS2_DATA_MASK
        b       3f
        sw      $t0, %lo(LATBSET)($k0)          # a 1: the line released
4:      sw      $t0, %lo(LATBCLR)($k0)          # a 0: the line pulled low
3:      lw      $t0, %gp_rel(ps2cnsaved)($gp)
        b       record
        lw      $k1, %gp_rel(ps2cnlevels)($gp)
        .size   CNHandler, . - CNHandler

        .section .bss
        .align  2
ps2cnedgeat:    .space 4        # the edge's count
ps2cnlevels:    .space 4        # and levels, while the sender runs
ps2cnsaved:     .space 4        # the interrupted t0
