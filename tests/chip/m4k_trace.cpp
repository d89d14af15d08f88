#include "tests/chip/m4k_trace.h"

#include <cstdio>

#include "platform/chip/chip_config.h"

namespace chiptest {

namespace {

constexpr std::uint32_t kStatusIe = 1u << 0;
constexpr std::uint32_t kStatusExl = 1u << 1;
constexpr std::uint32_t kTmr2 = sfr_address(TMR2);

// The ranges are compared as physical addresses, so two virtual addresses that physical() maps to
// the same place give the same answer. The second range runs on to the end of the configuration
// words.
bool in_flash(std::uint32_t vaddr) {
  const std::uint32_t p = physical(vaddr);
  return (p >= physical(PROGRAM_FLASH_START) && p < physical(PROGRAM_FLASH_END)) ||
         (p >= physical(BOOT_FLASH_START) && p < physical(CONFIG_WORDS_END));
}
bool in_sfr(std::uint32_t vaddr) { return vaddr >= 0xBF800000u && vaddr < 0xBF900000u; }

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// Fields of an instruction word.
struct Fields {
  std::uint32_t w;
  unsigned op() const { return w >> 26; }
  unsigned rs() const { return w >> 21 & 31; }
  unsigned rt() const { return w >> 16 & 31; }
  unsigned rd() const { return w >> 11 & 31; }
  unsigned sa() const { return w >> 6 & 31; }
  unsigned funct() const { return w & 63; }
  std::uint32_t imm() const { return w & 0xFFFF; }
  // Sign-extends the 16-bit immediate but keeps it unsigned, so adding it wraps to the right
  // address: 0xFFFC becomes 0xFFFFFFFC, which moves a base back by 4.
  std::uint32_t simm() const { return static_cast<std::uint32_t>(static_cast<std::int16_t>(w & 0xFFFF)); }
};

// objdump's names where they differ from the instruction's own.
std::string canonical(const std::string &objdump_name) { return objdump_name == "negu" ? "subu" : objdump_name; }

}  // namespace

// The image is held by reference, so it must outlive this object. RAM starts out zeroed.
M4kTrace::M4kTrace(const ChipImage &image) : image_(image), ram_(kRamSize, 0) {}

// Little-endian, low byte first. The physical address indexes the RAM array directly, and at()
// throws std::out_of_range beyond it, so store checks the range before calling.
void M4kTrace::poke(std::uint32_t vaddr, std::uint32_t value, unsigned size) {
  const std::uint32_t p = physical(vaddr);
  for (unsigned i = 0; i < size; i++) ram_.at(p + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t M4kTrace::peek(std::uint32_t vaddr, unsigned size) const {
  const std::uint32_t p = physical(vaddr);
  std::uint32_t v = 0;
  for (unsigned i = 0; i < size; i++) v |= static_cast<std::uint32_t>(ram_.at(p + i)) << (8 * i);
  return v;
}

// The key packs register and select as reg * 8 + sel, so EBase (15, select 1) is 121. The pointer
// leads to the public field itself, which lets step both read and write through it.
std::uint32_t *M4kTrace::cp0(unsigned reg, unsigned sel) {
  switch (reg << 3 | sel) {
    case 9 << 3: return &count;
    case 11 << 3: return &compare;
    case 12 << 3: return &status;
    case 12 << 3 | 1: return &intctl;
    case 13 << 3: return &cause;
    case 14 << 3: return &epc;
    case 15 << 3 | 1: return &ebase;
    default: return nullptr;
  }
}

// Returns false so that callers can fail and return in one statement. While an instruction
// executes, pc_ still holds its own address, because step advances it last.
bool M4kTrace::fail(const std::string &what) {
  error = what + " at " + hex(pc_);
  return false;
}

bool M4kTrace::load(std::uint32_t vaddr, unsigned size, bool sign, std::uint32_t *value, bool *from_flash) {
  if (vaddr % size != 0) return fail("unaligned load from " + hex(vaddr));
  std::uint32_t v = 0;
  *from_flash = false;
  if (in_sfr(vaddr)) {
    if (size != 4) return fail("SFR load of " + std::to_string(size) + " bytes from " + hex(vaddr));
    // Reads the count as it stood when this instruction began, since step adds the cost
    // afterwards. Other SFRs read as 0.
    v = vaddr == kTmr2 ? static_cast<std::uint32_t>(cycle) : 0;
  } else if (in_flash(vaddr)) {
    *from_flash = true;
    for (unsigned i = 0; i < size; i++) {
      const auto &bytes = image_.hex_bytes();
      const auto it = bytes.find(physical(vaddr) + i);
      // A byte the HEX file does not contain reads as 0xFF, as erased flash does.
      v |= static_cast<std::uint32_t>(it == bytes.end() ? 0xFFu : it->second) << (8 * i);
    }
  } else if (vaddr >= kRamBase && vaddr - kRamBase + size <= kRamSize) {
    v = peek(vaddr, size);
    ram_loads.push_back({vaddr, v, size, cycle});
  } else {
    return fail("load from unmapped " + hex(vaddr));
  }
  if (sign && size < 4) {
    // Moves the value's sign bit up to bit 31 and shifts it back arithmetically. For the byte 0x80
    // the shift is 24, giving 0x80000000 and then 0xFFFFFF80.
    const unsigned shift = 32 - 8 * size;
    v = static_cast<std::uint32_t>(static_cast<std::int32_t>(v << shift) >> shift);
  }
  *value = v;
  return true;
}

bool M4kTrace::store(std::uint32_t vaddr, std::uint32_t value, unsigned size) {
  if (vaddr % size != 0) return fail("unaligned store to " + hex(vaddr));
  // Trims the value to the bytes really stored, so the log shows 0xC3 for an sb of 0x1C3. Words
  // skip this because shifting a 32-bit 1 by 32 is undefined.
  if (size < 4) value &= (1u << (8 * size)) - 1;
  if (in_sfr(vaddr)) {
    sfr_stores.push_back({vaddr, value, size, cycle});
  } else if (vaddr >= kRamBase && vaddr - kRamBase + size <= kRamSize) {
    poke(vaddr, value, size);
    ram_stores.push_back({vaddr, value, size, cycle});
  } else {
    return fail("store to " + hex(vaddr));
  }
  return true;
}

// Resets only the control state. Registers, RAM, the cycle count and the access logs carry over
// from an earlier run on the same object.
bool M4kTrace::run(std::uint32_t pc, std::size_t max_steps) {
  pc_ = pc;
  next_pc_ = pc + 4;
  loaded_reg_ = -1;
  done_ = false;
  for (std::size_t n = 0; n < max_steps; n++) {
    if (!step()) return false;
    if (done_) return true;
  }
  return fail("no ERET within " + std::to_string(max_steps) + " instructions");
}

bool M4kTrace::step() {
  if ((status & kStatusIe) && !(status & kStatusExl)) {
    // The pattern changes with the cycle, so code that relies on k0 or k1 here computes with
    // garbage. At cycle 0x12345 they become 0xDEAD2345 and 0x2152DCBA.
    gpr[kK0] = 0xDEAD0000u | static_cast<std::uint32_t>(cycle & 0xFFFF);
    gpr[kK1] = ~gpr[kK0];
  }
  const auto stand_in = stand_ins_.find(pc_);
  if (stand_in != stand_ins_.end()) {
    stand_in->second(*this);
    if (done_) return true;
    pc_ = gpr[kRa];
    next_pc_ = pc_ + 4;
    loaded_reg_ = -1;
    return true;
  }
  const Instruction *insn = image_.instruction(pc_);
  if (!insn) return fail("fetch outside the code");
  const Fields f{insn->word};
  std::uint32_t *r = gpr;
  // Both operands are copied before anything is written, so an instruction whose destination is
  // also a source still sees the old value.
  const std::uint32_t s = r[f.rs()], t = r[f.rt()];
  std::uint32_t target = next_pc_ + 4;  // the instruction after the delay slot's successor
  std::string name;
  int dest = -1;          // register written
  bool reads_rs = false, reads_rt = false;
  int loaded = -1;        // register this load writes
  unsigned cost = 1;
  std::uint32_t result = 0;

  // Records the result without writing it. The register changes only after the mnemonic and
  // load-use checks at the end of step.
  auto alu = [&](int d, std::uint32_t v, bool rs_in, bool rt_in) {
    dest = d;
    result = v;
    reads_rs = rs_in;
    reads_rt = rt_in;
  };
  bool nullify = false;  // a branch-likely not taken: its delay slot does not run
  auto branch = [&](bool taken, bool rs_in, bool rt_in, bool likely = false) {
    // The offset counts words from the delay slot. A branch at 0x9D000100 with immediate 3 has its
    // slot at 0x9D000104 and goes to 0x9D000110.
    if (taken) target = next_pc_ + (f.simm() << 2);
    nullify = likely && !taken;
    reads_rs = rs_in;
    reads_rt = rt_in;
  };
  auto do_load = [&](unsigned size, bool sign) {
    bool flash = false;
    std::uint32_t v = 0;
    if (!load(s + f.simm(), size, sign, &v, &flash)) return false;
    if (flash) cost = 2;
    alu(static_cast<int>(f.rt()), v, true, false);
    loaded = static_cast<int>(f.rt());
    return true;
  };
  auto do_store = [&](unsigned size) {
    reads_rs = reads_rt = true;
    return store(s + f.simm(), t, size);
  };

  switch (f.op()) {
    case 0x00:  // SPECIAL
      switch (f.funct()) {
        case 0x00: name = "sll"; alu(f.rd(), t << f.sa(), false, true); break;
        case 0x02:
          // A rotate shares srl's function code and is told apart by the rs field. An amount of 0
          // is handled separately because a left shift by 32 is undefined.
          if (f.rs() == 1) { name = "ror"; alu(f.rd(), f.sa() ? (t >> f.sa() | t << (32 - f.sa())) : t, false, true); }
          else { name = "srl"; alu(f.rd(), t >> f.sa(), false, true); }
          break;
        case 0x03: name = "sra"; alu(f.rd(), static_cast<std::uint32_t>(static_cast<std::int32_t>(t) >> f.sa()), false, true); break;
        case 0x08: name = "jr"; target = s; reads_rs = true; break;
        // The link address skips the delay slot, which runs before the jump takes effect.
        case 0x09: name = "jalr"; target = s; alu(f.rd(), next_pc_ + 4, true, false); break;
        // Both sources count as read even when nothing moves. In that case dest stays -1 and the
        // register keeps its value.
        case 0x0A: name = "movz"; reads_rs = reads_rt = true; if (t == 0) { dest = f.rd(); result = s; } break;
        case 0x0B: name = "movn"; reads_rs = reads_rt = true; if (t != 0) { dest = f.rd(); result = s; } break;
        case 0x10: name = "mfhi"; alu(f.rd(), hi, false, false); break;
        case 0x11: name = "mthi"; hi = s; reads_rs = true; break;
        case 0x12: name = "mflo"; alu(f.rd(), lo, false, false); break;
        case 0x13: name = "mtlo"; lo = s; reads_rs = true; break;
        case 0x21: name = "addu"; alu(f.rd(), s + t, true, true); break;
        case 0x23: name = "subu"; alu(f.rd(), s - t, true, true); break;
        case 0x24: name = "and"; alu(f.rd(), s & t, true, true); break;
        case 0x25: name = "or"; alu(f.rd(), s | t, true, true); break;
        case 0x26: name = "xor"; alu(f.rd(), s ^ t, true, true); break;
        case 0x27: name = "nor"; alu(f.rd(), ~(s | t), true, true); break;
        case 0x2A: name = "slt"; alu(f.rd(), static_cast<std::int32_t>(s) < static_cast<std::int32_t>(t), true, true); break;
        case 0x2B: name = "sltu"; alu(f.rd(), s < t, true, true); break;
        default: return fail("unmodelled SPECIAL instruction " + insn->mnemonic);
      }
      break;
    case 0x01:  // REGIMM
      if (f.rt() == 0) { name = "bltz"; branch(static_cast<std::int32_t>(s) < 0, true, false); }
      else if (f.rt() == 1) { name = "bgez"; branch(static_cast<std::int32_t>(s) >= 0, true, false); }
      else return fail("unmodelled REGIMM instruction " + insn->mnemonic);
      break;
    // The 26-bit field gives bits 2 to 27 of the target, and the top four come from the delay
    // slot's address.
    case 0x02: name = "j"; target = (next_pc_ & 0xF0000000u) | (f.w & 0x03FFFFFFu) << 2; break;
    case 0x03: name = "jal"; target = (next_pc_ & 0xF0000000u) | (f.w & 0x03FFFFFFu) << 2; alu(kRa, next_pc_ + 4, false, false); break;
    case 0x04: name = "beq"; branch(s == t, true, true); break;
    case 0x05: name = "bne"; branch(s != t, true, true); break;
    case 0x06: name = "blez"; branch(static_cast<std::int32_t>(s) <= 0, true, false); break;
    case 0x07: name = "bgtz"; branch(static_cast<std::int32_t>(s) > 0, true, false); break;
    case 0x14: name = "beql"; branch(s == t, true, true, true); break;
    case 0x15: name = "bnel"; branch(s != t, true, true, true); break;
    case 0x09: name = "addiu"; alu(f.rt(), s + f.simm(), true, false); break;
    case 0x0A: name = "slti"; alu(f.rt(), static_cast<std::int32_t>(s) < static_cast<std::int32_t>(f.simm()), true, false); break;
    // The immediate is sign-extended first and then compared unsigned, so 0xFFFF stands for
    // 0xFFFFFFFF.
    case 0x0B: name = "sltiu"; alu(f.rt(), s < f.simm(), true, false); break;
    case 0x0C: name = "andi"; alu(f.rt(), s & f.imm(), true, false); break;
    case 0x0D: name = "ori"; alu(f.rt(), s | f.imm(), true, false); break;
    case 0x0E: name = "xori"; alu(f.rt(), s ^ f.imm(), true, false); break;
    case 0x0F: name = "lui"; alu(f.rt(), f.imm() << 16, false, false); break;
    case 0x10:  // COP0
      if (f.rs() == 0x00 || f.rs() == 0x04) {  // mfc0, mtc0
        const bool to_cp0 = f.rs() == 0x04;
        name = to_cp0 ? "mtc0" : "mfc0";
        std::uint32_t *reg = cp0(f.rd(), f.w & 7);
        if (!reg) return fail("CP0 register " + std::to_string(f.rd()) + "," + std::to_string(f.w & 7) + " is not modelled");
        if (to_cp0) {
          reads_rt = true;
          // Logged before the write, so for an MTC0 to Status the entry holds the old Status
          // beside the new value.
          cp0_writes.push_back({f.rd(), f.w & 7, t, status});
          *reg = t;
          if (reg == &status) status_writes.push_back({cycle, t, r[kSp]});
        } else {
          alu(f.rt(), *reg, false, false);
        }
      } else if (f.rs() == 0x0B && (f.w & 0xFFFF) == 0x6000) {
        name = "di";
        // The old Status goes to rt, so it must be captured before the IE bit changes.
        alu(f.rt(), status, false, false);
        status &= ~kStatusIe;
      } else if (f.rs() == 0x0B && (f.w & 0xFFFF) == 0x6020) {
        name = "ei";
        alu(f.rt(), status, false, false);
        status |= kStatusIe;
      } else if (f.w == 0x42000018u) {
        name = "eret";
        eret_pc = epc;
        status &= ~kStatusExl;
        done_ = true;
      } else {
        return fail("unmodelled COP0 instruction " + insn->mnemonic);
      }
      break;
    case 0x1F:  // SPECIAL3
      if (f.funct() == 0x04) {  // ins rt, rs, pos, size
        name = "ins";
        // The rd field holds the top bit's position. With sa = 8 and rd = 15 the size is 8 and the
        // mask is 0xFF00.
        const unsigned pos = f.sa(), size = f.rd() - f.sa() + 1;
        const std::uint32_t mask = (size == 32 ? ~0u : ((1u << size) - 1)) << pos;
        alu(f.rt(), (t & ~mask) | ((s << pos) & mask), true, true);
      } else if (f.funct() == 0x00) {  // ext rt, rs, pos, size
        name = "ext";
        // Here rd holds the size less one, unlike in ins, so rd = 7 extracts 8 bits.
        const unsigned pos = f.sa(), size = f.rd() + 1;
        alu(f.rt(), (s >> pos) & (size == 32 ? ~0u : (1u << size) - 1), true, false);
      } else {
        return fail("unmodelled SPECIAL3 instruction " + insn->mnemonic);
      }
      break;
    case 0x20: name = "lb"; if (!do_load(1, true)) return false; break;
    case 0x21: name = "lh"; if (!do_load(2, true)) return false; break;
    case 0x23: name = "lw"; if (!do_load(4, false)) return false; break;
    case 0x24: name = "lbu"; if (!do_load(1, false)) return false; break;
    case 0x25: name = "lhu"; if (!do_load(2, false)) return false; break;
    case 0x28: name = "sb"; if (!do_store(1)) return false; break;
    case 0x29: name = "sh"; if (!do_store(2)) return false; break;
    case 0x2B: name = "sw"; if (!do_store(4)) return false; break;
    default: return fail("unmodelled instruction " + insn->mnemonic);
  }
  // Guards against a decoding slip here. It comes after execution, so a store has already been
  // made and logged when this fails.
  if (name != canonical(insn->mnemonic)) return fail("decoded " + name + " where objdump reads " + insn->mnemonic);

  // Must come before loaded_reg_ is replaced below, as it still names the previous instruction's
  // load. Register 0 and -1 are excluded, and a hit is recorded without costing a cycle.
  if (loaded_reg_ > 0 && ((reads_rs && static_cast<int>(f.rs()) == loaded_reg_) ||
                          (reads_rt && static_cast<int>(f.rt()) == loaded_reg_)))
    load_use.push_back(pc_);
  // Skips both -1, for no result, and register 0, which always reads as zero.
  if (dest > 0) r[dest] = result;
  loaded_reg_ = loaded;
  cycle += cost;
  // Normally the delay slot runs next and target follows it. A nullified slot is stepped over, and
  // the next line then builds on the pc_ just set here.
  pc_ = nullify ? next_pc_ + 4 : next_pc_;
  next_pc_ = nullify ? pc_ + 4 : target;
  return true;
}

}  // namespace chiptest
