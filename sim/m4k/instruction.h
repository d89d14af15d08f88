// The decoded form of an M4K instruction word: what the core dispatches on. Each flash word
// is decoded once; the fields the execution needs are unpacked, the immediate is
// sign-extended or shifted where the instruction wants it so, and the registers whose value
// the instruction reads are listed for the load-use interlock.
//
// Every MIPS32 release 2 integer instruction of the M4K has an Op. FPU (COP1, COP1X, their
// loads and stores), COP2, MIPS16e (JALX) and the rest decode as Op::Reserved, which raises
// the reserved-instruction exception; so do the TLB instructions (the M4K has a fixed
// mapping).
#pragma once
#include <cstdint>
#include <string>

namespace sim::chip {

enum class Op : std::uint8_t {
  // ALU, register forms
  Sll, Srl, Sra, Rotr, Sllv, Srlv, Srav, Rotrv, Addu, Add, Subu, Sub, And, Or, Xor, Nor, Slt, Sltu,
  Movz, Movn, Mfhi, Mflo, Mthi, Mtlo, Clz, Clo, Seb, Seh, Wsbh, Ext, Ins, Mul,
  // ALU, immediate forms
  Addiu, Addi, Slti, Sltiu, Andi, Ori, Xori, Lui, AdjustSp,
  // multiply/divide unit
  Mult, Multu, Madd, Maddu, Msub, Msubu, Div, Divu,
  // branches and jumps
  J, Jal, Jr, Jalr, Beq, Bne, Blez, Bgtz, Bltz, Bgez, Bltzal, Bgezal,
  Beql, Bnel, Blezl, Bgtzl, Bltzl, Bgezl, Bltzall, Bgezall,
  // loads and stores
  Lb, Lbu, Lh, Lhu, Lw, Lwl, Lwr, Ll, Sb, Sh, Sw, Swl, Swr, Sc,
  // traps
  Teq, Tne, Tge, Tgeu, Tlt, Tltu, Teqi, Tnei, Tgei, Tgeiu, Tlti, Tltiu, Syscall, Break, Sdbbp,
  // CP0 and system
  Mfc0, Mtc0, Di, Ei, Eret, Deret, Wait, Ehb, Rdpgpr, Wrpgpr, Nop,  // Nop: also SYNC, PREF, CACHE
  Reserved,
  DebugBreak,  // a breakpoint the debugger set in the decoded form; the word is unchanged
  kCount
};

struct Decoded {
  Op op = Op::Reserved;
  std::uint8_t rd = 0;    // destination register (rt for immediate forms); 0 when none
  std::uint8_t rs = 0, rt = 0;
  std::uint8_t use1 = 0, use2 = 0;  // registers read, for the load-use interlock (0: none)
  std::uint8_t loads = 32;          // register a load writes (32: not a load, or to $zero)
  std::uint8_t aux = 0;             // shift amount; ext/ins position; CP0 select
  std::uint32_t imm = 0;            // sign- or zero-extended immediate; branch offset in bytes;
                                    // jump target's low 28 bits; ext/ins size; trap code
  // Filled in by the core for its block runner, from the word before in flash: the cycles
  // from that word's issue to this one's when this follows it, and 1 when they include a
  // load-use stall.
  std::uint8_t issue = 0, stall = 0;
};

Decoded decode(std::uint32_t word);
// objdump-style text of an instruction at `pc` (its register names, hexadecimal targets).
std::string disassemble(std::uint32_t word, std::uint32_t pc);
const char *mnemonic(Op op);
extern const char *const kRegisterNames[32];

}  // namespace sim::chip
