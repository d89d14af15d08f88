// The interrupt vector table, generated from the handler list of platform/vectors.h: one slot
// of VECTOR_SPACING bytes per vector at EXCEPTION_BASE + VECTOR_TABLE_OFFSET + vector *
// VECTOR_SPACING (the linker script places section .vector_<n>).
//
// - The video handlers are assembly (video_handlers.S) that saves what it uses and counts its
//   cycles from the vector on: their slot jumps straight to them. So does the PS/2 edge
//   handler's (ps2_edge_handler.S), which runs masked from its vector to its ERET.
// - Every other handler is a C function: its slot jumps to a stub that saves the registers a
//   C call may change, raises the priority level to the handler's priority, re-enables
//   interrupts (so only a higher priority can pre-empt), calls the handler, restores
//   everything and returns with ERET.
#include <stddef.h>

#include "keyboard/ps2line.h"
#include "platform/chip/chip_config.h"
#include "platform/vectors.h"

// ---- Constants -----------------------------------------------------------------------------

// The handlers that take their vector directly. (A probe: TVW_CHIP_IS_DIRECT(name) is 1 for
// the names listed here and 0 for every other.)
#define TVW_CHIP_DIRECT_OC1Handler ~, 1
#define TVW_CHIP_DIRECT_T2Handler ~, 1
#define TVW_CHIP_DIRECT_OC2Handler ~, 1
#define TVW_CHIP_DIRECT_OC3Handler ~, 1
#define TVW_CHIP_DIRECT_CNHandler ~, 1
#define TVW_CHIP_SECOND(a, b, ...) b
#define TVW_CHIP_SECOND_OF(...) TVW_CHIP_SECOND(__VA_ARGS__)
#define TVW_CHIP_IS_DIRECT(name) TVW_CHIP_SECOND_OF(TVW_CHIP_DIRECT_##name, 0, ~)
#define TVW_CHIP_CAT_(a, b) a##b
#define TVW_CHIP_CAT(a, b) TVW_CHIP_CAT_(a, b)
#define TVW_CHIP_STR_(x) #x
#define TVW_CHIP_STR(x) TVW_CHIP_STR_(x)

// Stub frame: the o32 argument area, then at, v0, v1, a0..a3, t0..t9, ra, hi, lo, EPC, Status.
#define STUB_FRAME "104"

// The lowest and the highest priority of all handlers.
#define TVW_CHIP_PRIORITY(name, vector, priority) priority,
constexpr int kPriorities[] = {TVW_VECTORS(TVW_CHIP_PRIORITY)};
constexpr int lowest_priority() {
  int lowest = 7;
  for (int p : kPriorities)
    if (p < lowest) lowest = p;
  return lowest;
}
constexpr int highest_priority() {
  int highest = 1;
  for (int p : kPriorities)
    if (p > highest) highest = p;
  return highest;
}

// The edge ring as ps2_edge_handler.S writes it.
static_assert(CHIP_PS2_EDGE_RING_SIZE == PS2_EDGE_RING_SIZE, "the edge ring's size in chip_config.h");
static_assert(CHIP_PS2_CLOCK_MINLOW == PS2_CLOCK_MINLOW, "the shortest clock pulse in chip_config.h");
static_assert(PS2_DATA_MASK == 0x0100u && PS2_CLOCK_MASK == 0x0200u, "the pins of ps2_edge_handler.S");
static_assert(sizeof senddata == 2 && sizeof sendcount == 1 && sizeof ps2sendlow == 1 && sizeof ps2sendfallat == 4,
              "the sender's state as the handler reads and writes it");
static_assert(sizeof(Ps2Edge) == 8 && offsetof(Ps2Edge, count) == 0 && offsetof(Ps2Edge, levels) == 4,
              "an edge is its count, then its levels");
static_assert(sizeof ps2edgewrite == 1 && sizeof ps2edgeread == 1 && sizeof ps2sending == 1,
              "the handler reads and writes them as bytes");

#define TVW_CHIP_CHECK(name, vector, priority)                                                     \
  static_assert((priority) >= VIDEO_IRQ_PRIORITY || (priority) == lowest_priority(),               \
                #name ": a stub below the video's priority must have the lowest, entered from level 0"); \
  static_assert((vector) >= 0 && (vector) < VECTOR_COUNT, #name ": no such vector");               \
  static_assert((priority) >= 1 && (priority) <= 7, #name ": priority must be 1..7");              \
  static_assert(!TVW_CHIP_IS_DIRECT(name) || (priority) == VIDEO_IRQ_PRIORITY ||                  \
                    ((priority) == highest_priority() && (priority) > VIDEO_IRQ_PRIORITY),        \
                #name ": the video's assembly raises the level to VIDEO_IRQ_PRIORITY; any other "      \
                "runs masked, which only the highest priority may");
TVW_VECTORS(TVW_CHIP_CHECK)

// ---- Vector slots and stubs ----------------------------------------------------------------

// The slot of a vector: a jump to `target`, with `first` in its delay slot.
#define TVW_CHIP_SLOT(vector, target, first)                        \
  ".pushsection .vector_" #vector ",\"ax\",@progbits\n"             \
  ".set push\n.set noreorder\n.set noat\n"                         \
  "j " target "\n"                                                  \
  first "\n"                                                        \
  ".set pop\n.popsection\n"

// The first instruction of the stub at `priority`, which its vector's slot runs in the
// jump's delay slot: one masked cycle less before a video request can be taken.
#define TVW_CHIP_STUB_FIRST(priority) \
  ".if " #priority " < " TVW_CHIP_STR(VIDEO_IRQ_PRIORITY) "\n mfc0 $k0, $14, 0\n.else\n addiu $sp, $sp, -" STUB_FRAME "\n.endif"

// The entry stub of C handler `name` at `priority`. While EXL is set every interrupt waits,
// so the stub keeps that stretch short: it saves EPC and Status first, raises the level and
// lowers EXL, and only then saves the rest; at the end it restores the rest at the
// handler's level and masks interrupts (DI) only for EPC, Status and ERET.
//
// A handler below the video's priority has a shorter masked entry still, so that a video
// request meeting it is entered within the equalisation window: it is only ever entered from
// the foreground (it has the lowest priority, checked above), so Status at entry is known
// but for fields the firmware never changes (level 0, IE and EXL set), and EPC goes to a
// static slot of its own (a handler never nests into itself) through gp, which no code
// changes after start-up.
#define TVW_CHIP_STUB(name, priority)                                              \
  ".pushsection .isr_text,\"ax\",@progbits\n"                                     \
  ".set push\n.set noreorder\n.set noat\n"                                        \
  ".type tvw_isr_" #name ", @function\n"                                          \
  "tvw_isr_" #name ":\n" /* after TVW_CHIP_STUB_FIRST, in the vector's slot */     \
  ".if " #priority " < " TVW_CHIP_STR(VIDEO_IRQ_PRIORITY) "\n"                    \
  "mfc0 $k1, $12, 0\n"                                                            \
  "sw $k0, %gp_rel(tvw_epc_" #name ")($gp)\n"                                     \
  "addiu $k1, $k1, (" #priority " << 10) - 2\n" /* level 0 to priority, EXL = 0 */ \
  "mtc0 $k1, $12, 0\n ehb\n"                                                      \
  "addiu $sp, $sp, -" STUB_FRAME "\n"                                             \
  ".else\n"                                                                       \
  "mfc0 $k0, $14, 0\n mfc0 $k1, $12, 0\n"                                         \
  "sw $k0, 96($sp)\n sw $k1, 100($sp)\n"                                          \
  "li $k0, " #priority "\n"                                                       \
  "ins $k1, $k0, 10, 6\n"  /* Status.IPL = priority */                            \
  "ins $k1, $zero, 1, 1\n" /* EXL = 0: higher priorities may now nest */          \
  "mtc0 $k1, $12, 0\n ehb\n"                                                      \
  ".endif\n"                                                                      \
  "sw $at, 16($sp)\n sw $v0, 20($sp)\n sw $v1, 24($sp)\n"                         \
  "sw $a0, 28($sp)\n sw $a1, 32($sp)\n sw $a2, 36($sp)\n sw $a3, 40($sp)\n"       \
  "sw $t0, 44($sp)\n sw $t1, 48($sp)\n sw $t2, 52($sp)\n sw $t3, 56($sp)\n"       \
  "sw $t4, 60($sp)\n sw $t5, 64($sp)\n sw $t6, 68($sp)\n sw $t7, 72($sp)\n"       \
  "sw $t8, 76($sp)\n sw $t9, 80($sp)\n sw $ra, 84($sp)\n"                         \
  "mfhi $t0\n mflo $t1\n sw $t0, 88($sp)\n sw $t1, 92($sp)\n"                     \
  ".Ltvw_cfi_begin_" #name ":\n"                                                   \
  "jal " #name "\n nop\n"                                                         \
  "lw $t0, 88($sp)\n lw $t1, 92($sp)\n mthi $t0\n mtlo $t1\n"                     \
  "lw $at, 16($sp)\n lw $v0, 20($sp)\n lw $v1, 24($sp)\n"                         \
  "lw $a0, 28($sp)\n lw $a1, 32($sp)\n lw $a2, 36($sp)\n lw $a3, 40($sp)\n"       \
  "lw $t0, 44($sp)\n lw $t1, 48($sp)\n lw $t2, 52($sp)\n lw $t3, 56($sp)\n"       \
  "lw $t4, 60($sp)\n lw $t5, 64($sp)\n lw $t6, 68($sp)\n lw $t7, 72($sp)\n"       \
  "lw $t8, 76($sp)\n lw $t9, 80($sp)\n lw $ra, 84($sp)\n"                         \
  ".Ltvw_cfi_end_" #name ":\n"                                                     \
  ".if " #priority " < " TVW_CHIP_STR(VIDEO_IRQ_PRIORITY) "\n"                    \
  "addiu $sp, $sp, " STUB_FRAME "\n"                                              \
  "di\n ehb\n"                                                                    \
  "lw $k0, %gp_rel(tvw_epc_" #name ")($gp)\n"                                     \
  "mfc0 $k1, $12, 0\n"                                                            \
  "mtc0 $k0, $14, 0\n"                                                            \
  "addiu $k1, $k1, 3 - (" #priority " << 10)\n" /* IE, EXL, level 0: as entered */ \
  "mtc0 $k1, $12, 0\n"                                                            \
  "ehb\n eret\n"                                                                  \
  ".else\n"                                                                       \
  "di\n ehb\n"                                                                    \
  "lw $k0, 96($sp)\n lw $k1, 100($sp)\n"                                          \
  "mtc0 $k0, $14, 0\n"                                                            \
  "mtc0 $k1, $12, 0\n" /* EXL = 1 again until ERET */                             \
  "addiu $sp, $sp, " STUB_FRAME "\n"                                              \
  "ehb\n eret\n"                                                                  \
  ".endif\n"                                                                      \
  ".size tvw_isr_" #name ", . - tvw_isr_" #name "\n"                              \
  ".if " #priority " < " TVW_CHIP_STR(VIDEO_IRQ_PRIORITY) "\n"                    \
  ".pushsection .bss\n.align 2\n"                                                 \
  "tvw_epc_" #name ": .space 4\n"                                                 \
  ".popsection\n"                                                                 \
  ".endif\n"                                                                      \
  ".set pop\n.popsection\n" TVW_CHIP_STUB_CFI(name, priority)

// How a debugger gets from a C handler back to the code it interrupted: call frame
// information for the stub around its call, written out by hand, since the rule for the
// interrupted pc is EPC's slot (on the stack, or the static slot of a low-priority stub,
// which a DWARF expression can name but a .cfi directive cannot) rather than a register.
// A CIE of its own: augmentation "S" (a signal frame: the pc is where the code was
// interrupted, not a return address) and a return address column of its own for EPC, 72,
// which no register of the core's DWARF numbering uses. Its FDE: the frame is the stub's
// 104 bytes, every register the stub saves at its slot (DW_CFA_offset counts -4 bytes a unit
// from the frame's top), hi (64) and lo (65) too.
#define TVW_CHIP_STUB_CFI(name, priority)                                           \
  ".pushsection .debug_frame,\"\",@progbits\n"                                   \
  ".Ltvw_cie_" #name ": .4byte .Ltvw_cie_end_" #name " - .Ltvw_cie_start_" #name "\n" \
  ".Ltvw_cie_start_" #name ": .4byte 0xffffffff\n"                                \
  ".byte 1\n .asciz \"S\"\n"      /* version, augmentation */                   \
  ".byte 1, 0x7c, 72\n"            /* code and data alignment (1, -4), EPC's column */ \
  ".byte 0x0c, 29, 0\n"            /* DW_CFA_def_cfa sp, 0 */                      \
  ".balign 4, 0\n"                 /* DW_CFA_nop */                                \
  ".Ltvw_cie_end_" #name ":\n"                                                     \
  ".4byte .Ltvw_fde_end_" #name " - .Ltvw_fde_start_" #name "\n"                   \
  ".Ltvw_fde_start_" #name ": .4byte .Ltvw_cie_" #name "\n"                       \
  ".4byte .Ltvw_cfi_begin_" #name ", .Ltvw_cfi_end_" #name " - .Ltvw_cfi_begin_" #name "\n" \
  ".if " #priority " < " TVW_CHIP_STR(VIDEO_IRQ_PRIORITY) "\n"                    \
  ".byte 0x10, 72, 5, 0x03\n .4byte tvw_epc_" #name "\n" /* DW_CFA_expression: DW_OP_addr */ \
  ".else\n"                                                                        \
  ".byte 0x05, 72, 2\n"            /* DW_CFA_offset_extended: EPC at 96 */         \
  ".endif\n"                                                                       \
  ".byte 0x0e, " STUB_FRAME "\n"   /* DW_CFA_def_cfa_offset */                     \
  ".byte 0x81, 22, 0x82, 21, 0x83, 20, 0x84, 19, 0x85, 18, 0x86, 17, 0x87, 16\n" /* at, v0..a3 */ \
  ".byte 0x88, 15, 0x89, 14, 0x8a, 13, 0x8b, 12, 0x8c, 11, 0x8d, 10, 0x8e, 9, 0x8f, 8\n" /* t0..t7 */ \
  ".byte 0x98, 7, 0x99, 6, 0x9f, 5, 0x05, 64, 4, 0x05, 65, 3\n" /* t8, t9, ra, hi, lo */ \
  ".balign 4, 0\n"                                                                 \
  ".Ltvw_fde_end_" #name ":\n"                                                     \
  ".popsection\n"

#define TVW_CHIP_ENTRY_1(name, vector, priority) asm(TVW_CHIP_SLOT(vector, #name, "nop"));
#define TVW_CHIP_ENTRY_0(name, vector, priority) \
  asm(TVW_CHIP_SLOT(vector, "tvw_isr_" #name, TVW_CHIP_STUB_FIRST(priority)) TVW_CHIP_STUB(name, priority));
#define TVW_CHIP_ENTRY(name, vector, priority) \
  TVW_CHIP_CAT(TVW_CHIP_ENTRY_, TVW_CHIP_IS_DIRECT(name))(name, vector, priority)
TVW_VECTORS(TVW_CHIP_ENTRY)
