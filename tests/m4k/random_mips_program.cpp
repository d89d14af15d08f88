#include "tests/m4k/random_mips_program.h"

#include <array>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace chiptest {

namespace {

// Registers the random operations read and write: everything but $zero, $t8/$t9 (link and
// jump targets), $k0/$k1 (scratch for guarded operands), $gp (the buffer), $sp and $ra.
constexpr std::array<int, 24> kPool = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                       23, 30};

std::string reg(int n) { return "$" + std::to_string(n); }

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::string run(unsigned items) {
    line(".set noreorder");
    line(".set noat");
    label("seq");
    prologue();
    for (unsigned i = 0; i < items; ++i) {
      place_labels();
      item();
      ++index_;
    }
    for (; !pending_.empty(); ++index_) place_labels();
    epilogue();
    return out_;
  }

 private:
  // ---- output
  void line(const std::string &s) { out_ += "  " + s + "\n"; }
  void label(const std::string &name) { out_ += name + ":\n"; }
  std::string fresh_label() { return "L" + std::to_string(next_label_++); }
  // A label `ahead` items on (1: the next item's start).
  std::string forward_label(unsigned ahead) {
    const std::string name = fresh_label();
    pending_.push_back({index_ + ahead, name});
    return name;
  }
  void place_labels() {
    for (auto it = pending_.begin(); it != pending_.end();)
      if (it->first <= index_) {
        label(it->second);
        it = pending_.erase(it);
      } else {
        ++it;
      }
  }

  // ---- random choices
  unsigned below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }
  int pool() { return kPool[below(kPool.size())]; }
  std::uint32_t value() {
    static constexpr std::uint32_t kEdges[] = {0,           1,          0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu,
                                               0x8000,      0x7FFF,     0xFFFF,      0x10000,     0xFFFF8000u,
                                               0xFF,        0x80,       0x100,       0x01000000u, 0x00FFFFFFu};
    switch (below(4)) {
      case 0: return kEdges[below(std::size(kEdges))];
      case 1: return below(512) - 256u;  // small, either sign
      default: return static_cast<std::uint32_t>(rng_());
    }
  }
  std::string imm16() { return std::to_string(static_cast<std::int16_t>(value())); }
  std::string uimm16() { return std::to_string(value() & 0xFFFF); }
  void load_constant(int r, std::uint32_t v) {
    line("lui " + reg(r) + ", " + std::to_string(v >> 16));
    line("ori " + reg(r) + ", " + reg(r) + ", " + std::to_string(v & 0xFFFF));
  }

  // ---- the parts of the program
  void prologue() {
    for (int r : kPool) load_constant(r, value());
    load_constant(26, value());
    line("mthi $26");
    load_constant(26, value());
    line("mtlo $26");
    // The buffer's words, so that loads read something.
    for (unsigned off = 0; off < kRandomBufferSize; off += 4) {
      load_constant(26, value());
      line("sw $26, " + std::to_string(off) + "($28)");
    }
    // The link and jump registers hold code addresses from the start, as they do at the end.
    line("bal 1f");
    line("nop");
    label("1");
    line("move $24, $31");
    line("move $25, $31");
  }

  void epilogue() {
    // Code addresses as offsets from here: the same wherever the code was loaded.
    line("move $26, $31");
    line("bal 1f");
    line("nop");
    label("1");
    line("subu $26, $26, $31");
    line("subu $24, $24, $31");
    line("subu $25, $25, $31");
    line("move $31, $26");
    label("seq_end");
  }

  void item() {
    const unsigned kind = below(100);
    if (kind < 40) return simple();
    if (kind < 48) return memory();
    if (kind < 56) return mdu();
    if (kind < 60) return guarded_arithmetic();
    if (kind < 64) return trap();
    if (kind < 88) return branch();
    return jump();
  }

  // One instruction that may stand in a delay slot: ALU, shift, bit field, move, MUL, HI/LO
  // moves or a load or store.
  void slot() {
    const unsigned kind = below(10);
    if (kind < 6) return simple();
    if (kind < 8) return memory();
    if (kind == 8) line(std::string(below(2) ? "mfhi " : "mflo ") + reg(pool()));
    else line("mul " + reg(pool()) + ", " + reg(pool()) + ", " + reg(pool()));
  }

  void simple() {
    static const char *const kThree[] = {"addu", "subu", "and",  "or",   "xor",  "nor",  "slt",
                                         "sltu", "movn", "movz", "sllv", "srlv", "srav", "rotrv", "mul"};
    static const char *const kShift[] = {"sll", "srl", "sra", "rotr"};
    static const char *const kImm[] = {"addiu", "slti", "sltiu"};
    static const char *const kLogicImm[] = {"andi", "ori", "xori"};
    static const char *const kTwo[] = {"clz", "clo", "seb", "seh", "wsbh"};
    const int d = pool(), s = pool(), t = pool();
    switch (below(7)) {
      case 0:
      case 1: {
        const std::string op = kThree[below(std::size(kThree))];
        // The variable shifts take the amount from rs: `sllv rd, rt, rs`.
        line(op + " " + reg(d) + ", " + reg(s) + ", " + reg(t));
        break;
      }
      case 2: line(std::string(kShift[below(4)]) + " " + reg(d) + ", " + reg(s) + ", " + std::to_string(below(32))); break;
      case 3: line(std::string(kImm[below(3)]) + " " + reg(d) + ", " + reg(s) + ", " + imm16()); break;
      case 4:
        if (below(4) == 0) line("lui " + reg(d) + ", " + uimm16());
        else line(std::string(kLogicImm[below(3)]) + " " + reg(d) + ", " + reg(s) + ", " + uimm16());
        break;
      case 5: line(std::string(kTwo[below(std::size(kTwo))]) + " " + reg(d) + ", " + reg(s)); break;
      default: {
        const unsigned pos = below(32), size = 1 + below(32 - pos);
        line(std::string(below(2) ? "ext " : "ins ") + reg(d) + ", " + reg(s) + ", " + std::to_string(pos) + ", " +
             std::to_string(size));
        break;
      }
    }
  }

  void memory() {
    static const struct {
      const char *op;
      unsigned align;  // 0: any byte
    } kForms[] = {{"lb", 1}, {"lbu", 1}, {"lh", 2}, {"lhu", 2}, {"lw", 4}, {"lwl", 0}, {"lwr", 0},
                  {"sb", 1}, {"sh", 2},  {"sw", 4},  {"swl", 0}, {"swr", 0}};
    const auto &f = kForms[below(std::size(kForms))];
    unsigned off = below(kRandomBufferSize);
    if (f.align > 1) off &= ~(f.align - 1);
    line(std::string(f.op) + " " + reg(pool()) + ", " + std::to_string(off) + "($28)");
  }

  void mdu() {
    static const char *const kOps[] = {"mult", "multu", "madd", "maddu", "msub", "msubu"};
    switch (below(4)) {
      case 0:
      case 1: line(std::string(kOps[below(std::size(kOps))]) + " " + reg(pool()) + ", " + reg(pool())); break;
      case 2:  // a divisor made odd, never zero
        line("ori $27, " + reg(pool()) + ", 1");
        line(std::string(below(2) ? "div" : "divu") + " $0, " + reg(pool()) + ", $27");
        break;
      default: line(std::string(below(2) ? "mthi " : "mtlo ") + reg(pool())); break;
    }
  }

  // ADD, SUB and ADDI on operands shifted into a range where they cannot overflow.
  void guarded_arithmetic() {
    line("sra $26, " + reg(pool()) + ", 2");
    line("sra $27, " + reg(pool()) + ", 2");
    switch (below(3)) {
      case 0: line("add " + reg(pool()) + ", $26, $27"); break;
      case 1: line("sub " + reg(pool()) + ", $26, $27"); break;
      default: line("addi " + reg(pool()) + ", $26, " + imm16()); break;
    }
  }

  // A trap whose condition is false for the operands it is given.
  void trap() {
    using Cond = std::function<bool(std::uint32_t, std::uint32_t)>;
    const auto s = [](std::uint32_t v) { return static_cast<std::int32_t>(v); };
    static const struct {
      const char *op;
      bool immediate;
      Cond fires;
    } kTraps[] = {
        {"teq", false, [](std::uint32_t a, std::uint32_t b) { return a == b; }},
        {"tne", false, [](std::uint32_t a, std::uint32_t b) { return a != b; }},
        {"tge", false, [s](std::uint32_t a, std::uint32_t b) { return s(a) >= s(b); }},
        {"tgeu", false, [](std::uint32_t a, std::uint32_t b) { return a >= b; }},
        {"tlt", false, [s](std::uint32_t a, std::uint32_t b) { return s(a) < s(b); }},
        {"tltu", false, [](std::uint32_t a, std::uint32_t b) { return a < b; }},
        {"teqi", true, [](std::uint32_t a, std::uint32_t b) { return a == b; }},
        {"tnei", true, [](std::uint32_t a, std::uint32_t b) { return a != b; }},
        {"tgei", true, [s](std::uint32_t a, std::uint32_t b) { return s(a) >= s(b); }},
        {"tgeiu", true, [](std::uint32_t a, std::uint32_t b) { return a >= b; }},
        {"tlti", true, [s](std::uint32_t a, std::uint32_t b) { return s(a) < s(b); }},
        {"tltiu", true, [](std::uint32_t a, std::uint32_t b) { return a < b; }},
    };
    const auto &t = kTraps[below(std::size(kTraps))];
    for (;;) {
      std::uint32_t a = value(), b = below(3) == 0 ? a : value();
      if (t.immediate) b = static_cast<std::uint32_t>(static_cast<std::int16_t>(b));
      if (below(3) == 0) a = b;  // equal operands: the edge of every comparison
      if (t.fires(a, b)) continue;
      load_constant(26, a);
      if (t.immediate) {
        line(std::string(t.op) + " $26, " + std::to_string(static_cast<std::int32_t>(b)));
      } else {
        load_constant(27, b);
        line(std::string(t.op) + " $26, $27");
      }
      return;
    }
  }

  // A conditional branch, plain or likely, linking or not, with its delay slot, to a label a
  // few items on.
  void branch() {
    static const char *const kTwo[] = {"beq", "bne", "beql", "bnel"};
    static const char *const kOne[] = {"blez",  "bgtz",  "bltz",   "bgez",   "bltzal",  "bgezal",
                                       "blezl", "bgtzl", "bltzl",  "bgezl",  "bltzall", "bgezall"};
    const std::string target = forward_label(1 + below(4));
    if (below(2)) {
      const int a = pool(), b = below(4) == 0 ? a : pool();
      line(std::string(kTwo[below(4)]) + " " + reg(a) + ", " + reg(b) + ", " + target);
    } else {
      line(std::string(kOne[below(std::size(kOne))]) + " " + reg(pool()) + ", " + target);
    }
    slot();
  }

  // J, JAL, or JR/JALR through $t9 set from the PC (BAL), with their delay slots.
  void jump() {
    const std::string target = forward_label(1 + below(4));
    switch (below(4)) {
      case 0: line("j " + target); break;
      case 1: line("jal " + target); break;
      default: {
        const std::string here = fresh_label();
        line("bal " + here);
        line("nop");
        label(here);
        line("addiu $25, $31, " + target + " - " + here);
        if (below(2)) line("jr $25");
        else line(std::string("jalr ") + (below(2) ? "$24" : "$31") + ", $25");
        break;
      }
    }
    slot();
  }

  std::mt19937 rng_;
  std::string out_;
  unsigned index_ = 0, next_label_ = 0;
  std::vector<std::pair<unsigned, std::string>> pending_;  // item index -> label placed there
};

}  // namespace

std::string random_mips_sequence(std::uint32_t seed, unsigned items) { return Generator(seed).run(items); }

}  // namespace chiptest
