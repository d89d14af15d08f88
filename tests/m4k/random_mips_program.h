// Random MIPS32r2 integer programs for comparing the M4K core with another MIPS (QEMU's user
// mode): a seed gives the assembly of a sequence that runs straight through, forward
// branches and jumps only, and ends with every register's value independent of where the
// code was loaded, so that the two runs' registers, HI, LO and buffer can be compared word
// for word.
//
// The sequence starts at `seq` and ends at `seq_end`; it reads and writes only the 256-byte
// buffer whose address is in $gp when it starts and leaves $gp and $sp alone. Link and jump
// registers ($t8, $t9, $ra) end as offsets from the PC of `seq_end`. Division by zero and
// traps that fire are left out (their results are not defined, or stop the run).
#pragma once
#include <cstdint>
#include <string>

namespace chiptest {

inline constexpr unsigned kRandomBufferSize = 256;

// The sequence's assembly (GNU as, .set noreorder/noat, no section directives).
std::string random_mips_sequence(std::uint32_t seed, unsigned items = 160);

}  // namespace chiptest
