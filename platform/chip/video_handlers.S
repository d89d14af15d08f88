# The four video handlers of the chip, cycle-counted M4K assembly. They produce what
# platform/composite_lines.h describes: the sync edge and the line schedule (T2Handler), the
# sync end and the colour burst (OC1Handler), a text line of 720 samples (OC2Handler) and
# the end of a broad sync pulse (OC3Handler), each level a byte store to the low byte of
# LATB.
#
# Cycle costs: one cycle per instruction, program flash without wait states (fetches and the
# FontData loads alike), one more for the TMR2 load (CHIP_SFR_LOAD_CYCLES).
# No instruction uses the result of a load in the cycle right after it, so no interlock
# changes a count. Cycles are counted in TMR2 counts of the line.
#
# Every handler starts with the latency equalisation while EXL still masks interrupts, so it
# uses k0 and k1 only; it then saves what it uses, raises the priority level to 5 and clears
# EXL (only the PS/2 clock interrupt at 6 can then pre-empt it), and before ERET restores
# everything with interrupts off. After the equalisation a handler runs at its base +
# CHIP_EQUALISE_CYCLES (the "aligned" point); its stores fall at fixed cycles after that
# point, chosen so that the line has the timing of platform/video_config.h with its sync edge
# at count CHIP_SYNC_EDGE.
#include "platform/chip/chip_config.h"

# The registers and flag bits of platform/sfr.h, which C++ spells in a form the assembler
# cannot read; the tests check every access of these handlers against platform/sfr.h.
#define TMR2 0xBF800810
#define OC1CON 0xBF803000
#define OC1R 0xBF803010
#define OC2CON 0xBF803200
#define OC2R 0xBF803210
#define OC3CON 0xBF803400
#define OC3R 0xBF803410
#define IFS0CLR 0xBF881034
#define LATB 0xBF886130
#define IRQ_OC1_BIT 0x00000080
#define IRQ_T2_BIT 0x00000200
#define IRQ_OC2_BIT 0x00001000
#define IRQ_OC3_BIT 0x00020000
#define CP0_STATUS $12, 0
#define CP0_EPC $14, 0
#define STATUS_IPL_BIT 10
#define STATUS_IPL_WIDTH 6
#define STATUS_IE_BIT 0

# The cycle after the aligned point of each handler at which its first level is stored. The
# sync edge sets the line's time 0; the other handlers' bases are their compare values
# later, so each first store lies its line time minus that distance further on.
#define SYNC_STORE (CHIP_SYNC_EDGE - CHIP_T2_BASE - CHIP_EQUALISE_CYCLES)
#define OC1_STORE (SYNC_STORE + VIDEO_SYNC_END - (CHIP_OC1_BASE - CHIP_T2_BASE))
#define OC2_STORE (SYNC_STORE + VIDEO_PICTURE_START - (CHIP_OC2_BASE - CHIP_T2_BASE))
#define OC3_STORE (SYNC_STORE + VIDEO_VSYNC_END - (CHIP_OC3_BASE - CHIP_T2_BASE))
        .if SYNC_STORE < 1
        .error "the sync edge falls before T2Handler can store it"
        .endif

        .if VIDEO_LEVEL_SYNC != 0 || GLYPH_ROWS != 8
        .error "the handlers store the sync level from $zero and index glyphs by ch << 3"
        .endif
        .if (LATB >> 16) != (IFS0CLR >> 16) || (LATB & 0x8000) || (IFS0CLR & 0x8000)
        .error "LATB and IFS0CLR must share the upper half of their address"
        .endif

        .set    noreorder
        .set    noat
        .section .isr_text, "ax", @progbits
        .cfi_sections .debug_frame

# ---- Macros --------------------------------------------------------------------------------

# Latency equalisation: d = TMR2 - base; jump into the run of ten NOPs at NOP d when
# 0 <= d <= 10, past its end otherwise, along the same instructions either way. The handler
# leaves the run at base + CHIP_EQUALISE_CYCLES within the window, and d - 10 cycles later
# beyond it. With latb_in_k0 the jump's delay slot leaves LATB's page in k0.
        .macro  EQUALISE base, aligned, latb_in_k0=0
        lui     $k0, %hi(TMR2)
        lw      $k1, %lo(TMR2)($k0)             # the count, as early as the handler can read it
        nop
        addiu   $k1, $k1, -(\base)              # d
        sltiu   $k0, $k1, VIDEO_EQUALISE_WINDOW + 1
        subu    $k0, $zero, $k0                 # all ones within the window
        addiu   $k1, $k1, -VIDEO_EQUALISE_WINDOW
        and     $k1, $k1, $k0                   # d - 10 within the window, else 0
        sll     $k1, $k1, 2
        lui     $k0, %hi(\aligned)
        addiu   $k0, $k0, %lo(\aligned)
        addu    $k0, $k0, $k1
        jr      $k0                             # 10 - d NOPs before the aligned point
        .if     \latb_in_k0
        lui     $k0, %hi(LATB)
        .else
        nop
        .endif
        .rept   VIDEO_EQUALISE_WINDOW
        nop
        .endr
\aligned:
        .endm

# NOPs up to `cycles` cycles after `label`, over straight code of single-cycle instructions.
        .macro  PAD_TO label, cycles
        .if     (\cycles) < (. - \label) / 4
        .error  "the code before this store is longer than its cycle allows"
        .endif
        .rept   (\cycles) - (. - \label) / 4
        nop
        .endr
        .endm

# Status to priority 5 with EXL clear and IE set, from the Status saved in k1: nesting on.
# IE too: a video request can be taken at the boundary just after a DI (its hazard), and the
# handler would then hold off the PS/2 edges for its whole line. The priority's two low bits
# (01) are IE and EXL as wanted, so one INS sets both and the entry keeps its cycles.
        .macro  RAISE_PRIORITY
        li      $k0, VIDEO_IRQ_PRIORITY
        ins     $k1, $k0, STATUS_IPL_BIT, STATUS_IPL_WIDTH
        ins     $k1, $k0, STATUS_IE_BIT, 2      # IE = 1, EXL = 0
        mtc0    $k1, CP0_STATUS
        ehb
        .endm
        .if     (VIDEO_IRQ_PRIORITY & 3) != 1
        .error  "RAISE_PRIORITY takes IE and EXL from the priority's two low bits"
        .endif

# With interrupts off, EPC and Status back from the frame (offsets given), then the caller
# restores its registers and calls RETURN.
        .macro  RESTORE_CP0 epc, status
        di
        ehb
        lw      $k0, \epc($sp)
        lw      $k1, \status($sp)
        .endm

        .macro  RETURN frame
        mtc0    $k0, CP0_EPC
        mtc0    $k1, CP0_STATUS                 # EXL = 1 again until ERET
        addiu   $sp, $sp, \frame
        .cfi_def_cfa_offset 0
        .cfi_undefined 72
        ehb
        eret
        .endm

# Call frame information, so that a debugger stopped in a handler (or in a handler nested in
# it) goes on to the code it interrupted. The pc a handler returns to is EPC, kept in a
# column of its own (72, which no register of the core's DWARF numbering uses); until EPC is
# in the frame, and again once the frame is gone, it is unknown. (Not a signal frame: gdb
# would show the handler as "<signal handler called>" without its name; the C handlers'
# stubs are, see vectors.cpp.)
        .macro  HANDLER_CFI
        .cfi_startproc simple
        .cfi_return_column 72
        .cfi_def_cfa $sp, 0
        .cfi_undefined 72
        .endm

# From here the frame is `frame` bytes, EPC at `epc` and `regs` saved one a word from 0 up.
        .macro  CFI_FRAME frame, epc, regs:vararg
        .cfi_def_cfa_offset \frame
        .cfi_offset 72, \epc - \frame
        CFI_SLOTS \frame, 0, \regs
        .endm

        .macro  CFI_SLOTS frame, at, reg, rest:vararg
        .cfi_offset \reg, \at - \frame
        .ifnb   \rest
        CFI_SLOTS \frame, (\at + 4), \rest
        .endif
        .endm

# ---- T2Handler: the sync edge and the line schedule ----------------------------------------

        .globl  T2Handler
        .type   T2Handler, @function
T2Handler:
        HANDLER_CFI
        EQUALISE CHIP_T2_BASE, .Lt2_aligned, 1
        PAD_TO  .Lt2_aligned, SYNC_STORE
        sb      $zero, %lo(LATB)($k0)           # the sync pulse begins: line time 0
        addiu   $sp, $sp, -32                   # frame: t0..t5, EPC, Status
        sw      $t0, 0($sp)
        sw      $t1, 4($sp)
        sw      $t2, 8($sp)
        sw      $t3, 12($sp)
        sw      $t4, 16($sp)
        sw      $t5, 20($sp)
        mfc0    $k0, CP0_EPC
        mfc0    $k1, CP0_STATUS
        sw      $k0, 24($sp)
        sw      $k1, 28($sp)
        CFI_FRAME 32, 24, $t0, $t1, $t2, $t3, $t4, $t5
        lui     $t0, %hi(LATB)                  # t0: LATB and IFS0CLR page
        RAISE_PRIORITY

        lui     $t1, %hi(LineCount)
        lhu     $t2, %lo(LineCount)($t1)        # t2: L
        lui     $t3, %hi(OC1CON)                # t3: output-compare page
        li      $t4, VIDEO_OC_ARM
        sltiu   $t5, $t2, VIDEO_VSYNC_LINES
        beqz    $t5, 1f
        li      $t5, CHIP_OC3_COMPARE
        sw      $t5, %lo(OC3R)($t3)             # L < 10: broad sync, no burst, no picture
        b       5f
        sw      $t4, %lo(OC3CON)($t3)

1:      li      $t5, CHIP_OC1_COMPARE           # sync end and burst
        sw      $t5, %lo(OC1R)($t3)
        sw      $t4, %lo(OC1CON)($t3)
        addiu   $t5, $t2, -VIDEO_FIRST_TEXT_LINE
        sltiu   $t5, $t5, VIDEO_TEXT_LINES
        beqz    $t5, 4f
        li      $t5, CHIP_OC2_COMPARE
        sw      $t5, %lo(OC2R)($t3)             # 36 <= L < 252: a text line
        sw      $t4, %lo(OC2CON)($t3)
        li      $t5, VIDEO_FIRST_TEXT_LINE
        bne     $t2, $t5, 2f
        lui     $t3, %hi(VRAMp)
        lui     $t4, %hi(TVRAM)                 # L = 36: row 0, drawing from here
        addiu   $t4, $t4, %lo(TVRAM)
        sw      $t4, %lo(VRAMp)($t3)
        li      $t4, -1
        lui     $t5, %hi(drawing)
        b       5f
        sb      $t4, %lo(drawing)($t5)

2:      andi    $t5, $t2, GLYPH_ROWS - 1        # (L + 4) mod 8 = 0: glyph row 0 of the next row
        xori    $t5, $t5, VIDEO_FIRST_TEXT_LINE % GLYPH_ROWS
        bnez    $t5, 5f
        nop
        lw      $t4, %lo(VRAMp)($t3)
        nop
        addiu   $t4, $t4, SCREEN_COLUMNS
        b       5f
        sw      $t4, %lo(VRAMp)($t3)

4:      li      $t5, VIDEO_END_TEXT_LINE        # L = 252: the frame is drawn
        bne     $t2, $t5, 5f
        lui     $t3, %hi(drawing)
        sb      $zero, %lo(drawing)($t3)
        lui     $t3, %hi(drawcount)
        lhu     $t4, %lo(drawcount)($t3)
        nop
        addiu   $t4, $t4, 1
        sh      $t4, %lo(drawcount)($t3)

5:      addiu   $t2, $t2, 1                     # the next line; after 261 line 0
        sltiu   $t5, $t2, VIDEO_FRAME_LINES
        movz    $t2, $zero, $t5
        sh      $t2, %lo(LineCount)($t1)
        li      $t5, IRQ_T2_BIT
        sw      $t5, %lo(IFS0CLR)($t0)

        RESTORE_CP0 24, 28
        lw      $t0, 0($sp)
        lw      $t1, 4($sp)
        lw      $t2, 8($sp)
        lw      $t3, 12($sp)
        lw      $t4, 16($sp)
        lw      $t5, 20($sp)
        RETURN  32
        .size   T2Handler, . - T2Handler
        .cfi_endproc

# ---- OC1Handler: the sync end and the colour burst -----------------------------------------

        .globl  OC1Handler
        .type   OC1Handler, @function
OC1Handler:
        HANDLER_CFI
        EQUALISE CHIP_OC1_BASE, .Loc1_aligned
        addiu   $sp, $sp, -24                   # frame: t0..t3, EPC, Status
        sw      $t0, 0($sp)
        sw      $t1, 4($sp)
        sw      $t2, 8($sp)
        sw      $t3, 12($sp)
        mfc0    $k0, CP0_EPC
        mfc0    $k1, CP0_STATUS
        sw      $k0, 16($sp)
        sw      $k1, 20($sp)
        CFI_FRAME 24, 16, $t0, $t1, $t2, $t3
        lui     $t0, %hi(LATB)
        li      $t1, VIDEO_LEVEL_BLANK
        lui     $t2, VIDEO_BURST_WORD >> 16     # t2: the burst word, byte 0 next
        ori     $t2, $t2, VIDEO_BURST_WORD & 0xFFFF
        li      $t3, 8                          # nine idle turns
        PAD_TO  .Loc1_aligned, OC1_STORE
        sb      $t1, %lo(LATB)($t0)             # cycle W: the sync pulse ends (line time 269)
        RAISE_PRIORITY                          # W+1 .. W+5
1:      nop                                     # W+6 .. W+32: 27 idle cycles, three a turn
        bnez    $t3, 1b
        addiu   $t3, $t3, -1
        li      $t3, VIDEO_BURST_SAMPLES - 1    # W+33
        nop                                     # W+34
2:      sb      $t2, %lo(LATB)($t0)             # W+35 + 4j: burst sample j (line time 304 + 4j)
        rotr    $t2, $t2, 8                     #   +1
        bnez    $t3, 2b                         #   +2
        addiu   $t3, $t3, -1                    #   +3
        sb      $t1, %lo(LATB)($t0)             # W+179: blanking (line time 448)
        li      $t3, IRQ_OC1_BIT
        sw      $t3, %lo(IFS0CLR)($t0)

        RESTORE_CP0 16, 20
        lw      $t0, 0($sp)
        lw      $t1, 4($sp)
        lw      $t2, 8($sp)
        lw      $t3, 12($sp)
        RETURN  24
        .size   OC1Handler, . - OC1Handler
        .cfi_endproc

# ---- OC2Handler: one text line -------------------------------------------------------------
#
# 30 cells of 24 samples, one sample every 4 cycles. Each 4-cycle slot is three one-cycle
# instructions and the store of its sample. Sample s of a cell (0..23) is byte s mod 4 of the word of pixel
# s / 3: F where glyph bit 7 - s / 3 is set, else B. The words of pixels x and x + 1 are built
# in t8 and t9 alternately during the slots before they are needed; while a cell is drawn the
# character, colour, glyph byte and palette word of the next cell are loaded.
#
#   t0 LATB page      t1 p, the cell    t2 end of the row    t3 FontData + glyph row
#   t4 ClTable        t5 B, background  t6 G, glyph byte     t7 F, foreground word
#   t8, t9 pixel words                  v0 sample            v1 glyph bit
#   a0, a1 the next cell's character and colour, then their table addresses

        .globl  OC2Handler
        .type   OC2Handler, @function
OC2Handler:
        HANDLER_CFI
        EQUALISE CHIP_OC2_BASE, .Loc2_aligned
        addiu   $sp, $sp, -64                   # frame: 14 registers, EPC, Status
        sw      $t0, 0($sp)
        sw      $t1, 4($sp)
        sw      $t2, 8($sp)
        sw      $t3, 12($sp)
        sw      $t4, 16($sp)
        sw      $t5, 20($sp)
        sw      $t6, 24($sp)
        sw      $t7, 28($sp)
        sw      $t8, 32($sp)
        sw      $t9, 36($sp)
        sw      $v0, 40($sp)
        sw      $v1, 44($sp)
        sw      $a0, 48($sp)
        sw      $a1, 52($sp)
        mfc0    $k0, CP0_EPC
        mfc0    $k1, CP0_STATUS
        sw      $k0, 56($sp)
        sw      $k1, 60($sp)
        CFI_FRAME 64, 56, $t0, $t1, $t2, $t3, $t4, $t5, $t6, $t7, $t8, $t9, $v0, $v1, $a0, $a1
        RAISE_PRIORITY

        lui     $t0, %hi(LineCount)
        lhu     $a0, %lo(LineCount)($t0)
        lui     $t1, %hi(VRAMp)
        lw      $t1, %lo(VRAMp)($t1)            # p: column 0 of the row
        addiu   $a0, $a0, -(VIDEO_FIRST_TEXT_LINE + 1)
        andi    $a0, $a0, GLYPH_ROWS - 1        # g = (LineCount - 37) mod 8
        lui     $t3, %hi(FontData)
        addiu   $t3, $t3, %lo(FontData)
        addu    $t3, $t3, $a0
        lbu     $a0, 0($t1)                     # cell 0
        lbu     $a1, TVRAM_COLOR_OFFSET($t1)
        lui     $t4, %hi(ClTable)
        sll     $a0, $a0, 3
        addiu   $t4, $t4, %lo(ClTable)
        addu    $a0, $a0, $t3
        sll     $a1, $a1, 2
        lbu     $t6, 0($a0)                     # G (from flash)
        addu    $a1, $a1, $t4
        lw      $t7, 0($a1)                     # F
        lui     $t5, %hi(bgcolor)
        lw      $t5, %lo(bgcolor)($t5)          # B
        addiu   $t2, $t1, SCREEN_COLUMNS
        lui     $t0, %hi(LATB)
        PAD_TO  .Loc2_aligned, OC2_STORE - 3    # the first store is the fourth slot cycle

.Lcell:                                         # cycle C = the cell's first slot
        andi    $v1, $t6, 0x80                  # slot 0  (C+0)
        move    $t8, $t5
        movn    $t8, $t7, $v1                   #   t8 = pixel 0
        sb      $t8, %lo(LATB)($t0)             #   C+3: sample 0 = pixel 0 byte 0
        srl     $v0, $t8, 8                     # slot 1  (C+4)
        andi    $v1, $t6, 0x40
        move    $t9, $t5
        sb      $v0, %lo(LATB)($t0)             #   C+7: sample 1 = pixel 0 byte 1
        srl     $v0, $t8, 16                    # slot 2  (C+8)
        movn    $t9, $t7, $v1                   #   t9 = pixel 1
        lbu     $a0, 1($t1)                     #   next cell's character
        sb      $v0, %lo(LATB)($t0)             #   C+11: sample 2 = pixel 0 byte 2
        srl     $v0, $t9, 24                    # slot 3  (C+12)
        andi    $v1, $t6, 0x20
        move    $t8, $t5
        sb      $v0, %lo(LATB)($t0)             #   C+15: sample 3 = pixel 1 byte 3
        movn    $t8, $t7, $v1                   # slot 4  (C+16)  t8 = pixel 2
        lbu     $a1, TVRAM_COLOR_OFFSET + 1($t1) #  next cell's colour
        nop
        sb      $t9, %lo(LATB)($t0)             #   C+19: sample 4 = pixel 1 byte 0
        srl     $v0, $t9, 8                     # slot 5  (C+20)
        sll     $a0, $a0, 3
        nop
        sb      $v0, %lo(LATB)($t0)             #   C+23: sample 5 = pixel 1 byte 1
        srl     $v0, $t8, 16                    # slot 6  (C+24)
        andi    $v1, $t6, 0x10
        move    $t9, $t5
        sb      $v0, %lo(LATB)($t0)             #   C+27: sample 6 = pixel 2 byte 2
        srl     $v0, $t8, 24                    # slot 7  (C+28)
        movn    $t9, $t7, $v1                   #   t9 = pixel 3
        addu    $a0, $a0, $t3                   #   next glyph byte's address
        sb      $v0, %lo(LATB)($t0)             #   C+31: sample 7 = pixel 2 byte 3
        sll     $a1, $a1, 2                     # slot 8  (C+32)
        nop
        nop
        sb      $t8, %lo(LATB)($t0)             #   C+35: sample 8 = pixel 2 byte 0
        srl     $v0, $t9, 8                     # slot 9  (C+36)
        andi    $v1, $t6, 0x08
        move    $t8, $t5
        sb      $v0, %lo(LATB)($t0)             #   C+39: sample 9 = pixel 3 byte 1
        srl     $v0, $t9, 16                    # slot 10 (C+40)
        movn    $t8, $t7, $v1                   #   t8 = pixel 4
        addu    $a1, $a1, $t4                   #   next palette word's address
        sb      $v0, %lo(LATB)($t0)             #   C+43: sample 10 = pixel 3 byte 2
        srl     $v0, $t9, 24                    # slot 11 (C+44)
        addiu   $t1, $t1, 1                     #   p to the next cell
        nop
        sb      $v0, %lo(LATB)($t0)             #   C+47: sample 11 = pixel 3 byte 3
        andi    $v1, $t6, 0x04                  # slot 12 (C+48)
        move    $t9, $t5
        nop
        sb      $t8, %lo(LATB)($t0)             #   C+51: sample 12 = pixel 4 byte 0
        srl     $v0, $t8, 8                     # slot 13 (C+52)
        movn    $t9, $t7, $v1                   #   t9 = pixel 5
        nop
        sb      $v0, %lo(LATB)($t0)             #   C+55: sample 13 = pixel 4 byte 1
        srl     $v0, $t8, 16                    # slot 14 (C+56)
        nop
        nop
        sb      $v0, %lo(LATB)($t0)             #   C+59: sample 14 = pixel 4 byte 2
        srl     $v0, $t9, 24                    # slot 15 (C+60)
        andi    $v1, $t6, 0x02
        move    $t8, $t5
        sb      $v0, %lo(LATB)($t0)             #   C+63: sample 15 = pixel 5 byte 3
        movn    $t8, $t7, $v1                   # slot 16 (C+64)  t8 = pixel 6
        nop
        nop
        sb      $t9, %lo(LATB)($t0)             #   C+67: sample 16 = pixel 5 byte 0
        srl     $v0, $t9, 8                     # slot 17 (C+68)
        nop
        nop
        sb      $v0, %lo(LATB)($t0)             #   C+71: sample 17 = pixel 5 byte 1
        srl     $v0, $t8, 16                    # slot 18 (C+72)
        andi    $v1, $t6, 0x01                  #   the last use of this cell's G
        move    $t9, $t5
        sb      $v0, %lo(LATB)($t0)             #   C+75: sample 18 = pixel 6 byte 2
        srl     $v0, $t8, 24                    # slot 19 (C+76)
        movn    $t9, $t7, $v1                   #   t9 = pixel 7, the last use of F
        nop
        sb      $v0, %lo(LATB)($t0)             #   C+79: sample 19 = pixel 6 byte 3
        lbu     $t6, 0($a0)                     # slot 20 (C+80) next G, from flash
        lw      $t7, 0($a1)                     #   next F
        nop
        sb      $t8, %lo(LATB)($t0)             #   C+83: sample 20 = pixel 6 byte 0
        srl     $v0, $t9, 8                     # slot 21 (C+84)
        nop
        nop
        sb      $v0, %lo(LATB)($t0)             #   C+87: sample 21 = pixel 7 byte 1
        srl     $v0, $t9, 16                    # slot 22 (C+88)
        nop
        nop
        sb      $v0, %lo(LATB)($t0)             #   C+91: sample 22 = pixel 7 byte 2
        srl     $v0, $t9, 24                    # slot 23 (C+92)
        nop
        bne     $t1, $t2, .Lcell                #   C+94: the next cell starts at C+96
        sb      $v0, %lo(LATB)($t0)             #   C+95: sample 23 = pixel 7 byte 3

        li      $v0, VIDEO_LEVEL_BLANK          # after the row (C+96 of the cell after it)
        lui     $a0, %hi(drawing)
        li      $a1, -1
        sb      $v0, %lo(LATB)($t0)             #   C+99: blanking, 4 cycles after the last sample
        sb      $a1, %lo(drawing)($a0)          # the text area is being drawn
        li      $a1, IRQ_OC2_BIT
        sw      $a1, %lo(IFS0CLR)($t0)

        RESTORE_CP0 56, 60
        lw      $t0, 0($sp)
        lw      $t1, 4($sp)
        lw      $t2, 8($sp)
        lw      $t3, 12($sp)
        lw      $t4, 16($sp)
        lw      $t5, 20($sp)
        lw      $t6, 24($sp)
        lw      $t7, 28($sp)
        lw      $t8, 32($sp)
        lw      $t9, 36($sp)
        lw      $v0, 40($sp)
        lw      $v1, 44($sp)
        lw      $a0, 48($sp)
        lw      $a1, 52($sp)
        RETURN  64
        .size   OC2Handler, . - OC2Handler
        .cfi_endproc

# ---- OC3Handler: the end of a broad sync pulse ---------------------------------------------

        .globl  OC3Handler
        .type   OC3Handler, @function
OC3Handler:
        HANDLER_CFI
        EQUALISE CHIP_OC3_BASE, .Loc3_aligned
        addiu   $sp, $sp, -16                   # frame: t0, t1, EPC, Status
        sw      $t0, 0($sp)
        sw      $t1, 4($sp)
        mfc0    $k0, CP0_EPC
        mfc0    $k1, CP0_STATUS
        sw      $k0, 8($sp)
        sw      $k1, 12($sp)
        CFI_FRAME 16, 8, $t0, $t1
        lui     $t0, %hi(LATB)
        li      $t1, VIDEO_LEVEL_BLANK
        PAD_TO  .Loc3_aligned, OC3_STORE
        sb      $t1, %lo(LATB)($t0)             # blanking (line time 3363)
        RAISE_PRIORITY
        li      $t1, IRQ_OC3_BIT
        sw      $t1, %lo(IFS0CLR)($t0)

        RESTORE_CP0 8, 12
        lw      $t0, 0($sp)
        lw      $t1, 4($sp)
        RETURN  16
        .size   OC3Handler, . - OC3Handler
        .cfi_endproc
