// The decoder of M4K instruction words into the decoded form, and the disassembler of fault
// reports (objdump's register names and operand order).
#include "sim/m4k/instruction.h"

#include <cstdio>

namespace sim::chip {

const char *const kRegisterNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                        "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                        "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra"};

namespace {

// How the disassembler shows an instruction's operands.
enum class Form : std::uint8_t {
  // A name such as Rd_Rt_Sa lists the operands in printed order, which can differ from their order
  // in the word. The branch and jump forms print an absolute target, so they need the
  // instruction's address.
  None, Rd_Rs_Rt, Rd_Rt_Rs, Rd_Rt_Sa, Rd_Rs, Rd, Rs, Rs_Rt, Rt_Rs_Imm, Rt_Imm, Rs_Rt_Branch, Rs_Branch,
  Jump, Mem, Rt_Rs_Pos_Size, Rs_Rt_Code, Rs_Imm, Code, Rt_Cp0, Rt, Rd_Rt, Jalr
};

struct Info {
  const char *name;
  Form form;
};

// Indexed by the numeric value of Op, so the rows must stand in the order of its enumerators; two
// swapped rows would compile and mislabel both instructions. addiu appears twice because AdjustSp
// is the same machine instruction under its own Op.
constexpr Info kInfo[] = {
    {"sll", Form::Rd_Rt_Sa},   {"srl", Form::Rd_Rt_Sa},   {"sra", Form::Rd_Rt_Sa},   {"ror", Form::Rd_Rt_Sa},
    {"sllv", Form::Rd_Rt_Rs},  {"srlv", Form::Rd_Rt_Rs},  {"srav", Form::Rd_Rt_Rs},  {"rorv", Form::Rd_Rt_Rs},
    {"addu", Form::Rd_Rs_Rt},  {"add", Form::Rd_Rs_Rt},   {"subu", Form::Rd_Rs_Rt},  {"sub", Form::Rd_Rs_Rt},
    {"and", Form::Rd_Rs_Rt},   {"or", Form::Rd_Rs_Rt},    {"xor", Form::Rd_Rs_Rt},   {"nor", Form::Rd_Rs_Rt},
    {"slt", Form::Rd_Rs_Rt},   {"sltu", Form::Rd_Rs_Rt},  {"movz", Form::Rd_Rs_Rt},  {"movn", Form::Rd_Rs_Rt},
    {"mfhi", Form::Rd},        {"mflo", Form::Rd},        {"mthi", Form::Rs},        {"mtlo", Form::Rs},
    {"clz", Form::Rd_Rs},      {"clo", Form::Rd_Rs},      {"seb", Form::Rd_Rt},      {"seh", Form::Rd_Rt},
    {"wsbh", Form::Rd_Rt},     {"ext", Form::Rt_Rs_Pos_Size}, {"ins", Form::Rt_Rs_Pos_Size}, {"mul", Form::Rd_Rs_Rt},
    {"addiu", Form::Rt_Rs_Imm}, {"addi", Form::Rt_Rs_Imm}, {"slti", Form::Rt_Rs_Imm}, {"sltiu", Form::Rt_Rs_Imm},
    {"andi", Form::Rt_Rs_Imm}, {"ori", Form::Rt_Rs_Imm},  {"xori", Form::Rt_Rs_Imm},  {"lui", Form::Rt_Imm},
    {"addiu", Form::Rt_Rs_Imm},
    {"mult", Form::Rs_Rt},     {"multu", Form::Rs_Rt},    {"madd", Form::Rs_Rt},     {"maddu", Form::Rs_Rt},
    {"msub", Form::Rs_Rt},     {"msubu", Form::Rs_Rt},    {"div", Form::Rs_Rt},      {"divu", Form::Rs_Rt},
    {"j", Form::Jump},         {"jal", Form::Jump},       {"jr", Form::Rs},          {"jalr", Form::Jalr},
    {"beq", Form::Rs_Rt_Branch}, {"bne", Form::Rs_Rt_Branch}, {"blez", Form::Rs_Branch}, {"bgtz", Form::Rs_Branch},
    {"bltz", Form::Rs_Branch}, {"bgez", Form::Rs_Branch}, {"bltzal", Form::Rs_Branch}, {"bgezal", Form::Rs_Branch},
    {"beql", Form::Rs_Rt_Branch}, {"bnel", Form::Rs_Rt_Branch}, {"blezl", Form::Rs_Branch}, {"bgtzl", Form::Rs_Branch},
    {"bltzl", Form::Rs_Branch}, {"bgezl", Form::Rs_Branch}, {"bltzall", Form::Rs_Branch}, {"bgezall", Form::Rs_Branch},
    {"lb", Form::Mem},         {"lbu", Form::Mem},        {"lh", Form::Mem},         {"lhu", Form::Mem},
    {"lw", Form::Mem},         {"lwl", Form::Mem},        {"lwr", Form::Mem},        {"ll", Form::Mem},
    {"sb", Form::Mem},         {"sh", Form::Mem},         {"sw", Form::Mem},         {"swl", Form::Mem},
    {"swr", Form::Mem},        {"sc", Form::Mem},
    {"teq", Form::Rs_Rt_Code}, {"tne", Form::Rs_Rt_Code}, {"tge", Form::Rs_Rt_Code}, {"tgeu", Form::Rs_Rt_Code},
    {"tlt", Form::Rs_Rt_Code}, {"tltu", Form::Rs_Rt_Code}, {"teqi", Form::Rs_Imm},   {"tnei", Form::Rs_Imm},
    {"tgei", Form::Rs_Imm},    {"tgeiu", Form::Rs_Imm},   {"tlti", Form::Rs_Imm},    {"tltiu", Form::Rs_Imm},
    {"syscall", Form::Code},   {"break", Form::Code},     {"sdbbp", Form::Code},
    {"mfc0", Form::Rt_Cp0},    {"mtc0", Form::Rt_Cp0},    {"di", Form::Rt},          {"ei", Form::Rt},
    {"eret", Form::None},      {"deret", Form::None},     {"wait", Form::None},      {"ehb", Form::None},
    {"rdpgpr", Form::Rd_Rt},   {"wrpgpr", Form::Rd_Rt},   {"nop", Form::None},
    {"(reserved)", Form::None}, {"(breakpoint)", Form::None},
};
// Catches an Op added without its row, or the reverse. It compares only the counts, not the order.
static_assert(sizeof kInfo / sizeof kInfo[0] == static_cast<std::size_t>(Op::kCount));

// The cast through int16_t copies bit 15 into the upper half: 0xFFF8 becomes 0xFFFFFFF8, while
// 0x7FFF stays 0x7FFF. The unsigned result lets later shifts and additions wrap without overflow.
std::uint32_t sext16(std::uint32_t w) { return static_cast<std::uint32_t>(static_cast<std::int16_t>(w & 0xFFFF)); }

// The decoded form with its operand fields.
struct Builder {
  std::uint32_t w;
  unsigned rs() const { return w >> 21 & 31; }
  unsigned rt() const { return w >> 16 & 31; }
  unsigned rd() const { return w >> 11 & 31; }
  unsigned sa() const { return w >> 6 & 31; }
  // rs and rt are copied from the word even where the instruction has no such operand, so a value
  // there does not mean that the register is used; use1 and use2 carry that for the load-use
  // check. A dest of 0 means no result: the interpreter may still write register 0 and clears it
  // afterwards.
  Decoded make(Op op, unsigned dest, unsigned use1, unsigned use2, std::uint32_t imm = 0, unsigned aux = 0) const {
    Decoded d;
    d.op = op;
    d.rd = static_cast<std::uint8_t>(dest);
    d.rs = static_cast<std::uint8_t>(rs());
    d.rt = static_cast<std::uint8_t>(rt());
    d.use1 = static_cast<std::uint8_t>(use1);
    d.use2 = static_cast<std::uint8_t>(use2);
    d.imm = imm;
    d.aux = static_cast<std::uint8_t>(aux);
    return d;
  }
  Decoded r3(Op op) const { return make(op, rd(), rs(), rt()); }                   // rd = rs op rt
  Decoded shift(Op op) const { return make(op, rd(), 0, rt(), 0, sa()); }         // rd = rt op sa
  Decoded shiftv(Op op) const { return make(op, rd(), rs(), rt()); }              // rd = rt op rs
  Decoded imm_s(Op op) const { return make(op, rt(), rs(), 0, sext16(w)); }       // rt = rs op simm
  Decoded imm_z(Op op) const { return make(op, rt(), rs(), 0, w & 0xFFFF); }      // rt = rs op imm
  // The field counts words, so it becomes bytes after the sign extension: 0xFFFF gives 0xFFFFFFFC,
  // which is -4, and pc + 4 - 4 is the branch itself.
  Decoded branch2(Op op) const { return make(op, 0, rs(), rt(), sext16(w) << 2); }
  Decoded branch1(Op op) const { return make(op, 0, rs(), 0, sext16(w) << 2); }
  Decoded link1(Op op) const { return make(op, 31, rs(), 0, sext16(w) << 2); }
  Decoded mdu(Op op) const { return make(op, 0, rs(), rt()); }
  Decoded load(Op op) const {
    Decoded d = make(op, rt(), rs(), 0, sext16(w));
    // A load to register 0 is marked 32, not 0: a use field of 0 means no register, and a 0 here
    // would match it and charge a stall to an instruction that waits for nothing.
    d.loads = static_cast<std::uint8_t>(rt() ? rt() : 32);
    return d;
  }
  Decoded merge_load(Op op) const {  // lwl/lwr also read rt
    Decoded d = make(op, rt(), rs(), rt(), sext16(w));
    d.loads = static_cast<std::uint8_t>(rt() ? rt() : 32);
    return d;
  }
  Decoded store(Op op) const { return make(op, 0, rs(), rt(), sext16(w)); }
  Decoded trap2(Op op) const { return make(op, 0, rs(), rt(), w >> 6 & 0x3FF); }
  Decoded trapi(Op op) const { return make(op, 0, rs(), 0, sext16(w)); }
  Decoded none(Op op) const { return make(op, 0, 0, 0, w >> 6 & 0xFFFFF); }
};

Decoded decode_special(const Builder &b) {
  const std::uint32_t w = b.w;
  switch (w & 63) {
    case 0x00:
      // These three words would otherwise decode as sll into register 0 by 0, 3 and 1. Comparing
      // the whole word first gives ehb an Op of its own, which the core needs to end a CP0 hazard.
      if (w == 0) return b.none(Op::Nop);
      if (w == 0x000000C0u) return b.none(Op::Ehb);
      if (w == 0x00000040u) return b.none(Op::Nop);  // ssnop
      return b.rs() == 0 ? b.shift(Op::Sll) : b.none(Op::Reserved);
    case 0x02:
      // The rs field tells srl from the rotate: 0x00021102 is srl v0,v0,4 and 0x00221102, with rs
      // equal to 1, is the rotate by 4.
      if (b.rs() == 0) return b.shift(Op::Srl);
      if (b.rs() == 1) return b.shift(Op::Rotr);
      return b.none(Op::Reserved);
    case 0x03: return b.rs() == 0 ? b.shift(Op::Sra) : b.none(Op::Reserved);
    case 0x04: return b.shiftv(Op::Sllv);
    case 0x06:
      if (b.sa() == 0) return b.shiftv(Op::Srlv);
      if (b.sa() == 1) return b.shiftv(Op::Rotrv);
      return b.none(Op::Reserved);
    case 0x07: return b.shiftv(Op::Srav);
    case 0x08: return b.make(Op::Jr, 0, b.rs(), 0);
    case 0x09: return b.make(Op::Jalr, b.rd(), b.rs(), 0);
    case 0x0A: return b.r3(Op::Movz);
    case 0x0B: return b.r3(Op::Movn);
    case 0x0C: return b.none(Op::Syscall);
    case 0x0D: return b.none(Op::Break);
    case 0x0F: return b.none(Op::Nop);  // sync
    case 0x10: return b.make(Op::Mfhi, b.rd(), 0, 0);
    case 0x11: return b.make(Op::Mthi, 0, b.rs(), 0);
    case 0x12: return b.make(Op::Mflo, b.rd(), 0, 0);
    case 0x13: return b.make(Op::Mtlo, 0, b.rs(), 0);
    case 0x18: return b.mdu(Op::Mult);
    case 0x19: return b.mdu(Op::Multu);
    case 0x1A: return b.mdu(Op::Div);
    case 0x1B: return b.mdu(Op::Divu);
    case 0x20: return b.r3(Op::Add);
    case 0x21: return b.r3(Op::Addu);
    case 0x22: return b.r3(Op::Sub);
    case 0x23: return b.r3(Op::Subu);
    case 0x24: return b.r3(Op::And);
    case 0x25: return b.r3(Op::Or);
    case 0x26: return b.r3(Op::Xor);
    case 0x27: return b.r3(Op::Nor);
    case 0x2A: return b.r3(Op::Slt);
    case 0x2B: return b.r3(Op::Sltu);
    case 0x30: return b.trap2(Op::Tge);
    case 0x31: return b.trap2(Op::Tgeu);
    case 0x32: return b.trap2(Op::Tlt);
    case 0x33: return b.trap2(Op::Tltu);
    case 0x34: return b.trap2(Op::Teq);
    case 0x36: return b.trap2(Op::Tne);
    default: return b.none(Op::Reserved);
  }
}

// The rt field is the selector of this group. The builders used here leave use2 at 0, since a
// selector taken for a register would cause false stalls, such as bgez (selector 1) after a load
// of at.
Decoded decode_regimm(const Builder &b) {
  switch (b.rt()) {
    case 0x00: return b.branch1(Op::Bltz);
    case 0x01: return b.branch1(Op::Bgez);
    case 0x02: return b.branch1(Op::Bltzl);
    case 0x03: return b.branch1(Op::Bgezl);
    case 0x08: return b.trapi(Op::Tgei);
    case 0x09: return b.trapi(Op::Tgeiu);
    case 0x0A: return b.trapi(Op::Tlti);
    case 0x0B: return b.trapi(Op::Tltiu);
    case 0x0C: return b.trapi(Op::Teqi);
    case 0x0E: return b.trapi(Op::Tnei);
    case 0x10: return b.link1(Op::Bltzal);
    case 0x11: return b.link1(Op::Bgezal);
    case 0x12: return b.link1(Op::Bltzall);
    case 0x13: return b.link1(Op::Bgezall);
    case 0x1F: return b.none(Op::Nop);  // synci: no caches
    default: return b.none(Op::Reserved);
  }
}

Decoded decode_cop0(const Builder &b) {
  const std::uint32_t w = b.w;
  switch (b.rs()) {
    // The CP0 register number from the rd field goes into imm and the select into aux: mfc0
    // t0,$12,0 gives rd 8, imm 12 and aux 0. Bits 3 to 10 must be zero, or the word is reserved.
    case 0x00: return (w & 0x7F8) == 0 ? b.make(Op::Mfc0, b.rt(), 0, 0, b.rd(), w & 7) : b.none(Op::Reserved);
    case 0x04: return (w & 0x7F8) == 0 ? b.make(Op::Mtc0, 0, b.rt(), 0, b.rd(), w & 7) : b.none(Op::Reserved);
    case 0x0A: return b.make(Op::Rdpgpr, b.rd(), b.rt(), 0);
    case 0x0E: return b.make(Op::Wrpgpr, b.rd(), b.rt(), 0);
    case 0x0B:
      // Of the low half, 0x6000 is 12 in the rd field, and bit 5 alone separates ei from di. The
      // old Status goes to rt.
      if ((w & 0xFFFF) == 0x6000) return b.make(Op::Di, b.rt(), 0, 0);
      if ((w & 0xFFFF) == 0x6020) return b.make(Op::Ei, b.rt(), 0, 0);
      return b.none(Op::Reserved);
    default:
      // Bit 25 is the top bit of the rs field, so selectors 16 to 31 pass this test and are then
      // told apart by the low six bits.
      if (!(w & 0x02000000u)) return b.none(Op::Reserved);
      switch (w & 63) {
        case 0x18: return b.none(Op::Eret);
        case 0x1F: return b.none(Op::Deret);
        case 0x20: return b.none(Op::Wait);
        default: return b.none(Op::Reserved);  // TLB instructions: the M4K has a fixed mapping
      }
  }
}

Decoded decode_special2(const Builder &b) {
  switch (b.w & 63) {
    case 0x00: return b.mdu(Op::Madd);
    case 0x01: return b.mdu(Op::Maddu);
    case 0x02: return b.r3(Op::Mul);
    case 0x04: return b.mdu(Op::Msub);
    case 0x05: return b.mdu(Op::Msubu);
    case 0x20: return b.make(Op::Clz, b.rd(), b.rs(), 0);
    case 0x21: return b.make(Op::Clo, b.rd(), b.rs(), 0);
    case 0x3F: return b.none(Op::Sdbbp);
    default: return b.none(Op::Reserved);
  }
}

Decoded decode_special3(const Builder &b) {
  switch (b.w & 63) {
    // The word stores the size less one, so the field's 0 to 31 means 1 to 32 bits. ext t0,a0,4,8
    // holds 7 and 4 and decodes to imm 8, aux 4.
    case 0x00: return b.make(Op::Ext, b.rt(), b.rs(), 0, b.rd() + 1, b.sa());                 // size = msbd + 1
    case 0x04:
      // The word holds the last and the first bit of the insert. A last bit below the first would
      // give a size of zero or an unsigned wrap, so it is rejected. Bits 4 to 11 give 11 - 4 + 1 =
      // 8. rt is also a source, because its bits outside the field survive.
      if (b.rd() < b.sa()) return b.none(Op::Reserved);
      return b.make(Op::Ins, b.rt(), b.rs(), b.rt(), b.rd() - b.sa() + 1, b.sa());             // size = msb - lsb + 1
    case 0x20:
      switch (b.sa()) {
        case 0x02: return b.make(Op::Wsbh, b.rd(), 0, b.rt());
        case 0x10: return b.make(Op::Seb, b.rd(), 0, b.rt());
        case 0x18: return b.make(Op::Seh, b.rd(), 0, b.rt());
        default: return b.none(Op::Reserved);
      }
    default: return b.none(Op::Reserved);
  }
}

}  // namespace

const char *mnemonic(Op op) { return kInfo[static_cast<std::size_t>(op)].name; }

// There is no failure result. The core decodes all of flash in advance, so a word that is no
// instruction must give Op::Reserved here and raise its exception only if it is executed.
Decoded decode(std::uint32_t w) {
  const Builder b{w};
  switch (w >> 26) {
    case 0x00: return decode_special(b);
    case 0x01: return decode_regimm(b);
    case 0x02: return b.make(Op::J, 0, 0, 0, (w & 0x03FFFFFFu) << 2);
    // Only 28 bits of the target are known from the word; the top four come from pc + 4 at
    // execution. The word 0x0F400040 gives 0x0D000100, which reached from 0x9D000000 means
    // 0x9D000100.
    case 0x03: return b.make(Op::Jal, 31, 0, 0, (w & 0x03FFFFFFu) << 2);
    case 0x04: return b.branch2(Op::Beq);
    case 0x05: return b.branch2(Op::Bne);
    case 0x06: return b.rt() == 0 ? b.branch1(Op::Blez) : b.none(Op::Reserved);
    case 0x07: return b.rt() == 0 ? b.branch1(Op::Bgtz) : b.none(Op::Reserved);
    case 0x08: return b.imm_s(Op::Addi);
    // Bit 15 is the sign of the immediate, so only a decrease takes AdjustSp: addiu sp,sp,-32 is
    // checked, while addiu sp,sp,32 stays a plain Addiu.
    case 0x09:
      // The stack grows here: the core checks it against the end of .bss.
      if (b.rs() == 29 && b.rt() == 29 && (w & 0x8000)) return b.imm_s(Op::AdjustSp);
      return b.imm_s(Op::Addiu);
    case 0x0A: return b.imm_s(Op::Slti);
    case 0x0B: return b.imm_s(Op::Sltiu);
    case 0x0C: return b.imm_z(Op::Andi);
    case 0x0D: return b.imm_z(Op::Ori);
    case 0x0E: return b.imm_z(Op::Xori);
    case 0x0F: return b.make(Op::Lui, b.rt(), 0, 0, (w & 0xFFFF) << 16);
    case 0x10: return decode_cop0(b);
    case 0x14: return b.branch2(Op::Beql);
    case 0x15: return b.branch2(Op::Bnel);
    case 0x16: return b.rt() == 0 ? b.branch1(Op::Blezl) : b.none(Op::Reserved);
    case 0x17: return b.rt() == 0 ? b.branch1(Op::Bgtzl) : b.none(Op::Reserved);
    case 0x1C: return decode_special2(b);
    case 0x1F: return decode_special3(b);
    case 0x20: return b.load(Op::Lb);
    case 0x21: return b.load(Op::Lh);
    case 0x22: return b.merge_load(Op::Lwl);
    case 0x23: return b.load(Op::Lw);
    case 0x24: return b.load(Op::Lbu);
    case 0x25: return b.load(Op::Lhu);
    case 0x26: return b.merge_load(Op::Lwr);
    case 0x28: return b.store(Op::Sb);
    case 0x29: return b.store(Op::Sh);
    case 0x2A: return b.store(Op::Swl);
    case 0x2B: return b.store(Op::Sw);
    case 0x2E: return b.store(Op::Swr);
    case 0x2F: return b.none(Op::Nop);  // cache: no caches
    case 0x30: return b.load(Op::Ll);
    case 0x33: return b.none(Op::Nop);  // pref
    // sc stores rt and then overwrites it with the success flag, so the destination that store
    // leaves at 0 is set here.
    case 0x38: {
      Decoded d = b.store(Op::Sc);
      d.rd = static_cast<std::uint8_t>(b.rt());
      return d;
    }
    default: return b.none(Op::Reserved);  // COP1/COP2/COP1X and their loads and stores, JALX, ...
  }
}

// Decodes the word afresh instead of using the core's stored form, so a word under a breakpoint is
// shown as itself.
std::string disassemble(std::uint32_t w, std::uint32_t pc) {
  const Decoded d = decode(w);
  const Builder b{w};
  const Info &info = kInfo[static_cast<std::size_t>(d.op)];
  const char *rs = kRegisterNames[b.rs()], *rt = kRegisterNames[b.rt()], *rd = kRegisterNames[b.rd()];
  char ops[96] = "";
  const auto simm = static_cast<std::int32_t>(sext16(w));
  switch (info.form) {
    case Form::None: break;
    case Form::Rd_Rs_Rt: std::snprintf(ops, sizeof ops, "%s,%s,%s", rd, rs, rt); break;
    case Form::Rd_Rt_Rs: std::snprintf(ops, sizeof ops, "%s,%s,%s", rd, rt, rs); break;
    case Form::Rd_Rt_Sa: std::snprintf(ops, sizeof ops, "%s,%s,0x%x", rd, rt, b.sa()); break;
    case Form::Rd_Rs: std::snprintf(ops, sizeof ops, "%s,%s", rd, rs); break;
    case Form::Rd_Rt: std::snprintf(ops, sizeof ops, "%s,%s", rd, rt); break;
    case Form::Rd: std::snprintf(ops, sizeof ops, "%s", rd); break;
    case Form::Rs: std::snprintf(ops, sizeof ops, "%s", rs); break;
    case Form::Rt: std::snprintf(ops, sizeof ops, "%s", rt); break;
    case Form::Rs_Rt: std::snprintf(ops, sizeof ops, "%s,%s", rs, rt); break;
    case Form::Rt_Rs_Imm:
      if (d.op == Op::Andi || d.op == Op::Ori || d.op == Op::Xori)
        std::snprintf(ops, sizeof ops, "%s,%s,0x%x", rt, rs, w & 0xFFFF);
      else
        std::snprintf(ops, sizeof ops, "%s,%s,%d", rt, rs, simm);
      break;
    case Form::Rt_Imm: std::snprintf(ops, sizeof ops, "%s,0x%x", rt, w & 0xFFFF); break;
    // pc must be the instruction's own address, and the offset counts from the delay slot: at
    // 0x9D000100 an offset of -8 gives 0x9D0000FC.
    case Form::Rs_Rt_Branch: std::snprintf(ops, sizeof ops, "%s,%s,0x%08x", rs, rt, pc + 4 + d.imm); break;
    case Form::Rs_Branch: std::snprintf(ops, sizeof ops, "%s,0x%08x", rs, pc + 4 + d.imm); break;
    // The top four bits come from the delay slot's address, so a jump in the last word of a 256 MB
    // region lands in the next region.
    case Form::Jump: std::snprintf(ops, sizeof ops, "0x%08x", ((pc + 4) & 0xF0000000u) | d.imm); break;
    case Form::Jalr:
      if (b.rd() == 31) std::snprintf(ops, sizeof ops, "%s", rs);
      else std::snprintf(ops, sizeof ops, "%s,%s", rd, rs);
      break;
    case Form::Mem: std::snprintf(ops, sizeof ops, "%s,%d(%s)", rt, simm, rs); break;
    case Form::Rt_Rs_Pos_Size: std::snprintf(ops, sizeof ops, "%s,%s,0x%x,0x%x", rt, rs, d.aux, d.imm); break;
    case Form::Rs_Rt_Code: std::snprintf(ops, sizeof ops, "%s,%s,0x%x", rs, rt, d.imm); break;
    case Form::Rs_Imm: std::snprintf(ops, sizeof ops, "%s,%d", rs, simm); break;
    case Form::Code:
      if (d.imm) std::snprintf(ops, sizeof ops, "0x%x", d.imm);
      break;
    case Form::Rt_Cp0: std::snprintf(ops, sizeof ops, "%s,$%u,%u", rt, b.rd(), w & 7); break;
  }
  std::string text = info.name;
  if (d.op == Op::Reserved) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "(reserved instruction 0x%08x)", w);
    return buf;
  }
  if (ops[0]) text += std::string(" ") + ops;
  return text;
}

}  // namespace sim::chip
