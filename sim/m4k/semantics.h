// What the plain instructions of the M4K do, written once for the core's two interpreters:
// the exact one (m4k_core.cpp, an instruction at a time with every check) and the block
// runner (block_runner.cpp, a straight run of them with the checks made once). Each list
// names the Op and its effect over the operands the interpreters hold in the same names:
// `d` the decoded form, `s` and `t` the values of rs and rt read before the instruction,
// `r` the register file, `pc` the instruction's address, `v` a loaded value.
#pragma once
#include <bit>
#include <cstdint>

namespace sim::chip::semantics {

inline std::int32_t s32(std::uint32_t v) { return static_cast<std::int32_t>(v); }
inline std::uint32_t field_mask(std::uint32_t size) { return size >= 32 ? ~0u : (1u << size) - 1; }

}  // namespace sim::chip::semantics

// X(op, value): rd = value. None of them traps.
#define M4K_ALU_OPS(X)                                                                         \
  X(Sll, t << d->aux)                                                                          \
  X(Srl, t >> d->aux)                                                                          \
  X(Sra, static_cast<std::uint32_t>(semantics::s32(t) >> d->aux))                              \
  X(Rotr, std::rotr(t, d->aux))                                                                \
  X(Sllv, t << (s & 31))                                                                       \
  X(Srlv, t >> (s & 31))                                                                       \
  X(Srav, static_cast<std::uint32_t>(semantics::s32(t) >> (s & 31)))                           \
  X(Rotrv, std::rotr(t, static_cast<int>(s & 31)))                                             \
  X(Addu, s + t)                                                                               \
  X(Subu, s - t)                                                                               \
  X(And, s & t)                                                                                \
  X(Or, s | t)                                                                                 \
  X(Xor, s ^ t)                                                                                \
  X(Nor, ~(s | t))                                                                             \
  X(Slt, semantics::s32(s) < semantics::s32(t))                                                \
  X(Sltu, s < t)                                                                               \
  X(Movz, t == 0 ? s : r[d->rd])                                                               \
  X(Movn, t != 0 ? s : r[d->rd])                                                               \
  X(Clz, static_cast<std::uint32_t>(std::countl_zero(s)))                                      \
  X(Clo, static_cast<std::uint32_t>(std::countl_one(s)))                                       \
  X(Seb, static_cast<std::uint32_t>(static_cast<std::int8_t>(t)))                              \
  X(Seh, static_cast<std::uint32_t>(static_cast<std::int16_t>(t)))                             \
  X(Wsbh, (t & 0xFF00FF00u) >> 8 | (t & 0x00FF00FFu) << 8)                                     \
  X(Ext, (s >> d->aux) & semantics::field_mask(d->imm))                                        \
  X(Ins, (t & ~(semantics::field_mask(d->imm) << d->aux)) |                                    \
             ((s << d->aux) & (semantics::field_mask(d->imm) << d->aux)))                      \
  X(Addiu, s + d->imm)                                                                         \
  X(Slti, semantics::s32(s) < semantics::s32(d->imm))                                          \
  X(Sltiu, s < d->imm)                                                                         \
  X(Andi, s & d->imm)                                                                          \
  X(Ori, s | d->imm)                                                                           \
  X(Xori, s ^ d->imm)                                                                          \
  X(Lui, d->imm)

// X(op, link, taken): the branches with a delay slot that is never annulled. `link` is the
// register that takes the return address (pc + 8) whether or not the branch is taken; 0 for
// none ($zero is cleared after every instruction).
#define M4K_BRANCH_OPS(X)                    \
  X(Beq, 0, s == t)                          \
  X(Bne, 0, s != t)                          \
  X(Blez, 0, semantics::s32(s) <= 0)         \
  X(Bgtz, 0, semantics::s32(s) > 0)          \
  X(Bltz, 0, semantics::s32(s) < 0)          \
  X(Bgez, 0, semantics::s32(s) >= 0)         \
  X(Bltzal, 31, semantics::s32(s) < 0)       \
  X(Bgezal, 31, semantics::s32(s) >= 0)

// X(op, link, target): the jumps, `link` as for the branches.
#define M4K_JUMP_OPS(X)                           \
  X(J, 0, ((pc + 4) & 0xF0000000u) | d->imm)      \
  X(Jal, 31, ((pc + 4) & 0xF0000000u) | d->imm)   \
  X(Jr, 0, s)                                     \
  X(Jalr, d->rd, s)

// X(op, size, value): the plain loads, rd = value of the `size` bytes v at rs + imm.
#define M4K_LOAD_OPS(X)                                                     \
  X(Lb, 1, static_cast<std::uint32_t>(static_cast<std::int8_t>(v)))        \
  X(Lbu, 1, v)                                                              \
  X(Lh, 2, static_cast<std::uint32_t>(static_cast<std::int16_t>(v)))        \
  X(Lhu, 2, v)                                                              \
  X(Lw, 4, v)

// X(op, size, value): the plain stores of `value` to rs + imm.
#define M4K_STORE_OPS(X) \
  X(Sb, 1, t & 0xFFu)    \
  X(Sh, 2, t & 0xFFFFu)  \
  X(Sw, 4, t)
