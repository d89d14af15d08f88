// The interrupt vector table, generated from the handler list of platform/vectors.h: one slot
// of VECTOR_SPACING bytes per vector at EXCEPTION_BASE + VECTOR_TABLE_OFFSET + vector *
// VECTOR_SPACING (the linker script places section .vector_<n>).
//
// - The video handlers are assembly (video_handlers.S) that saves what it uses and counts its
//   cycles from the vector on: their slot jumps straight to them.
// - Every other handler is a C function: its slot jumps to a stub that saves the registers a
//   C call may change, raises the priority level to the handler's priority, re-enables
//   interrupts (so only a higher priority can pre-empt), calls the handler, restores
//   everything and returns with ERET.
#include "platform/chip/chip_config.h"
#include "platform/vectors.h"

// ---- Constants -----------------------------------------------------------------------------

// The handlers that take their vector directly. (A probe: TVW_CHIP_IS_DIRECT(name) is 1 for
// the names listed here and 0 for every other.)
#define TVW_CHIP_DIRECT_OC1Handler ~, 1
#define TVW_CHIP_DIRECT_T2Handler ~, 1
#define TVW_CHIP_DIRECT_OC2Handler ~, 1
#define TVW_CHIP_DIRECT_OC3Handler ~, 1
#define TVW_CHIP_SECOND(a, b, ...) b
#define TVW_CHIP_SECOND_OF(...) TVW_CHIP_SECOND(__VA_ARGS__)
#define TVW_CHIP_IS_DIRECT(name) TVW_CHIP_SECOND_OF(TVW_CHIP_DIRECT_##name, 0, ~)
#define TVW_CHIP_CAT_(a, b) a##b
#define TVW_CHIP_CAT(a, b) TVW_CHIP_CAT_(a, b)
#define TVW_CHIP_STR_(x) #x
#define TVW_CHIP_STR(x) TVW_CHIP_STR_(x)

// Stub frame: the o32 argument area, then at, v0, v1, a0..a3, t0..t9, ra, hi, lo, EPC, Status.
#define STUB_FRAME "104"

// The lowest priority of all handlers.
#define TVW_CHIP_PRIORITY(name, vector, priority) priority,
constexpr int kPriorities[] = {TVW_VECTORS(TVW_CHIP_PRIORITY)};
constexpr int lowest_priority() {
  int lowest = 7;
  for (int p : kPriorities)
    if (p < lowest) lowest = p;
  return lowest;
}

#define TVW_CHIP_CHECK(name, vector, priority)                                                     \
  static_assert((priority) >= VIDEO_IRQ_PRIORITY || (priority) == lowest_priority(),               \
                #name ": a stub below the video's priority must have the lowest, entered from level 0"); \
  static_assert((vector) >= 0 && (vector) < VECTOR_COUNT, #name ": no such vector");               \
  static_assert((priority) >= 1 && (priority) <= 7, #name ": priority must be 1..7");              \
  static_assert(!TVW_CHIP_IS_DIRECT(name) || (priority) == VIDEO_IRQ_PRIORITY,                     \
                #name ": the assembly handlers raise the level to VIDEO_IRQ_PRIORITY");
TVW_VECTORS(TVW_CHIP_CHECK)

// ---- Vector slots and stubs ----------------------------------------------------------------

// The slot of a vector: a jump to `target`.
#define TVW_CHIP_SLOT(vector, target)                               \
  ".pushsection .vector_" #vector ",\"ax\",@progbits\n"             \
  ".set push\n.set noreorder\n"                                     \
  "j " target "\n"                                                  \
  "nop\n"                                                           \
  ".set pop\n.popsection\n"

// The slot of a C handler below the video's priority holds the start of its stub: the
// masked entry (see below) ends in the jump's delay slot, so a video request that meets it
// waits for six instructions, not for a jump, its delay slot and five more.
#define TVW_CHIP_LOW_SLOT(vector, name, priority)                                  \
  ".pushsection .vector_" #vector ",\"ax\",@progbits\n"                           \
  ".set push\n.set noreorder\n"                                                   \
  "mfc0 $k0, $14, 0\n mfc0 $k1, $12, 0\n"                                         \
  "sw $k0, %gp_rel(tvw_epc_" #name ")($gp)\n"                                     \
  "addiu $k1, $k1, (" #priority " << 10) - 2\n" /* level 0 to priority, EXL = 0 */ \
  "j tvw_isr_" #name "\n"                                                         \
  "mtc0 $k1, $12, 0\n"                                                            \
  ".set pop\n.popsection\n"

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
// changes after start-up; that entry is in the vector's slot (TVW_CHIP_LOW_SLOT).
#define TVW_CHIP_STUB(name, priority)                                              \
  ".pushsection .isr_text,\"ax\",@progbits\n"                                     \
  ".set push\n.set noreorder\n.set noat\n"                                        \
  ".type tvw_isr_" #name ", @function\n"                                          \
  "tvw_isr_" #name ":\n"                                                          \
  ".if " #priority " < " TVW_CHIP_STR(VIDEO_IRQ_PRIORITY) "\n"                    \
  "ehb\n"                                                                         \
  "addiu $sp, $sp, -" STUB_FRAME "\n"                                             \
  ".else\n"                                                                       \
  "addiu $sp, $sp, -" STUB_FRAME "\n"                                             \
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
  "jal " #name "\n nop\n"                                                         \
  "lw $t0, 88($sp)\n lw $t1, 92($sp)\n mthi $t0\n mtlo $t1\n"                     \
  "lw $at, 16($sp)\n lw $v0, 20($sp)\n lw $v1, 24($sp)\n"                         \
  "lw $a0, 28($sp)\n lw $a1, 32($sp)\n lw $a2, 36($sp)\n lw $a3, 40($sp)\n"       \
  "lw $t0, 44($sp)\n lw $t1, 48($sp)\n lw $t2, 52($sp)\n lw $t3, 56($sp)\n"       \
  "lw $t4, 60($sp)\n lw $t5, 64($sp)\n lw $t6, 68($sp)\n lw $t7, 72($sp)\n"       \
  "lw $t8, 76($sp)\n lw $t9, 80($sp)\n lw $ra, 84($sp)\n"                         \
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
  ".set pop\n.popsection\n"

#define TVW_CHIP_ENTRY_1(name, vector, priority) asm(TVW_CHIP_SLOT(vector, #name));
#define TVW_CHIP_ENTRY_0(name, vector, priority)                                        \
  asm(".if " #priority " < " TVW_CHIP_STR(VIDEO_IRQ_PRIORITY) "\n" TVW_CHIP_LOW_SLOT(vector, name, priority) \
      ".else\n" TVW_CHIP_SLOT(vector, "tvw_isr_" #name) ".endif\n" TVW_CHIP_STUB(name, priority));
#define TVW_CHIP_ENTRY(name, vector, priority) \
  TVW_CHIP_CAT(TVW_CHIP_ENTRY_, TVW_CHIP_IS_DIRECT(name))(name, vector, priority)
TVW_VECTORS(TVW_CHIP_ENTRY)
