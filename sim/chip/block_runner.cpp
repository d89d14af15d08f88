// The M4K core's block runner and the held-back run of LATB stores: the two paths that carry
// the chip image's video handlers, whose text line is a loop of 96 plain instructions with 24
// byte stores to LATB in it.
//
// A block is a straight run of plain instructions in flash (ALU, the plain loads and stores,
// branches and jumps with their delay slots), decoded once like the words themselves. It runs
// with the state of the instruction-at-a-time interpreter (execute_block) kept in locals: no
// deadline test, no load-use test and no trace of the PC per instruction, since within a block
// each word follows the one before it and its stall is known. The cycles are the same as
// execute_block's to the cycle: every access sees the clock that execute_block would give it.
// Anything that must see the core's own state (an SFR access, an observer, an exception, a
// fault) first writes that state back and then takes execute_block's own path.
#include <algorithm>
#include <cstring>

#include "sim/chip/m4k_core.h"
#include "sim/chip/semantics.h"

namespace sim::chip {

namespace {

constexpr std::uint32_t kLatbKseg1 = 0xBF886130u;

enum class Kind { Plain, Access, Branch, Other };

// What the block runner makes of an instruction. One that writes $zero is left to
// execute_block, so that the runner need not clear $zero after each instruction.
Kind kind(const Decoded &d) {
  switch (d.op) {
#define M4K_KIND(op, ...) case Op::op:
    M4K_ALU_OPS(M4K_KIND)
    return d.rd ? Kind::Plain : Kind::Other;
    case Op::Nop: return Kind::Plain;
    M4K_LOAD_OPS(M4K_KIND)
    return d.rd ? Kind::Access : Kind::Other;
    M4K_STORE_OPS(M4K_KIND)
    return Kind::Access;
    case Op::Jalr: return d.rd ? Kind::Branch : Kind::Other;
    M4K_BRANCH_OPS(M4K_KIND)
    case Op::J:
    case Op::Jal:
    case Op::Jr: return Kind::Branch;
#undef M4K_KIND
    default: return Kind::Other;
  }
}

bool reads(const Decoded &d, std::uint8_t loaded) { return loaded == d.use1 || loaded == d.use2; }

// Aligned data in RAM through KSEG0 or KSEG1.
bool in_ram(std::uint32_t addr, unsigned size) {
  return (addr & 0xC0000000u) == 0x80000000u && (addr & (0x1FFF8000u | (size - 1))) == 0;
}

// Aligned data in program flash through KSEG0 or KSEG1.
bool in_program_flash(std::uint32_t addr, unsigned size) {
  return (addr & 0xC0000000u) == 0x80000000u && (addr & 0x1FFFFFFFu) - FlashImage::kProgramBase < FlashImage::kProgramSize &&
         (addr & (size - 1)) == 0;
}

}  // namespace

// ---- Blocks --------------------------------------------------------------------------------

void M4kCore::build_block(Block &block, const Decoded *code, std::uint32_t words) const {
  const Cycle fetch = costs_.instruction + costs_.flash_fetch_wait;
  const unsigned limit = fetch + costs_.load_use <= 0xFF ? std::min<std::uint32_t>(words, kMaxBlock) : 0;
  unsigned n = 0;
  bool branch = false;
  while (n < limit) {
    const Kind k = kind(code[n]);
    if (k == Kind::Other) break;
    if (k == Kind::Branch) {
      const Kind slot = n + 1 < limit ? kind(code[n + 1]) : Kind::Other;
      if (slot == Kind::Plain || slot == Kind::Access) {
        n += 2;
        branch = true;
      }
      break;
    }
    ++n;
  }
  if (n == 0) {
    block.length = kNoBlock;
    return;
  }
  const Cycle longest_access = std::max({costs_.ram_wait_state, costs_.flash_load, costs_.sfr_load, costs_.sfr_store});
  Cycle bound = 0;
  unsigned stalls = 0;
  for (unsigned j = 0; j < n; ++j) {
    if (j > 0) {
      bound += code[j].issue;
      stalls += code[j].stall;
    }
    if (j + 1 < n && kind(code[j]) == Kind::Access) bound += longest_access;
  }
  block.length = static_cast<std::uint8_t>(n);
  block.branch = branch;
  block.stalls = static_cast<std::uint8_t>(stalls);
  block.bound = static_cast<std::uint32_t>(std::min<Cycle>(bound, ~std::uint32_t{0}));
}

void M4kCore::decoded_changed(std::uint32_t phys) {
  const bool boot = phys >= FlashImage::kBootBase;
  std::vector<Decoded> &code = boot ? boot_code_ : program_code_;
  std::vector<Block> &blocks = boot ? boot_blocks_ : program_blocks_;
  const std::uint32_t i = (phys - (boot ? FlashImage::kBootBase : FlashImage::kProgramBase)) / 4;
  const Cycle fetch = costs_.instruction + costs_.flash_fetch_wait;
  for (std::uint32_t w = i; w <= i + 1 && w < code.size(); ++w) {
    const bool stall = w > 0 && reads(code[w], code[w - 1].loads);
    code[w].stall = stall;
    code[w].issue = static_cast<std::uint8_t>(std::min<Cycle>(fetch + (stall ? costs_.load_use : 0), 0xFF));
  }
  // Every block that reads this word or the issue of the next one
  const std::uint32_t from = i >= kMaxBlock ? i - kMaxBlock : 0;
  const std::uint32_t to = std::min<std::uint32_t>(i + 2, static_cast<std::uint32_t>(blocks.size()));
  std::fill(blocks.begin() + from, blocks.begin() + to, Block{});
  code_changed_ = true;
}

void M4kCore::write_back_block(std::uint32_t first_pc, unsigned counted, unsigned k, Cycle now, std::uint32_t npc) {
  stats_.instructions += k - counted;
  note_recent(first_pc + 4 * counted, k - counted);
  now_ = now;
  pc_ = first_pc + 4 * k;
  npc_ = npc;
  last_load_ = 32;
}

bool M4kCore::run_block() {
  if (npc_ != pc_ + 4) return false;  // in a delay slot
  const std::uint32_t off = pc_ - code_base_;
  if (off >= code_size_ || (pc_ & 3)) return false;  // not in flash
  const std::uint32_t first = off >> 2;
  Block &block = (code_ == boot_code_.data() ? boot_blocks_ : program_blocks_)[first];
  const Decoded *const code = code_ + first;
  if (!block.length) build_block(block, code, code_size_ / 4 - first);
  if (block.length == kNoBlock) return false;
  const bool first_stalls = reads(*code, last_load_);
  Cycle now = now_ + (first_stalls ? costs_.load_use : 0);
  if (now + block.bound >= stop_at_) return false;  // a deadline may fall inside

  const unsigned n = block.length;
  const bool branch = block.branch;
  stats_.load_use_stalls += first_stalls + block.stalls;  // less those not reached, if it stops early
  auto unreached_stalls = [code, n](unsigned from) {
    std::uint64_t count = 0;
    for (unsigned j = from; j < n; ++j) count += code[j].stall;
    return count;
  };
  const Cycle fetch = fetch_cost_, sfr_store = costs_.sfr_store, flash_load = costs_.flash_load;
  const std::uint8_t *const flash = image_.program.data() - FlashImage::kProgramBase;
  std::uint32_t *const r = r_;
  const std::uint32_t first_pc = pc_;
  std::uint32_t target = 0;
  unsigned counted = 0;
  const Decoded *d = code, *end = code + n;
  code_changed_ = false;

  // The state that an access through execute_block's path may change, in locals meanwhile.
  Cycle ram_wait = ram_wait_;
  bool plain_ram = !watch_ram_;
  struct Held {  // the run of LATB stores held back: its next store, room and window
    std::uint32_t *next, *end;
    Cycle base, last;
    std::uint8_t pins;
  };
  auto held_run = [this] {
    std::uint32_t *next = latch_run_.data() + latch_count_;
    const bool open = latch_count_ && !observer_;  // only execute_block's path opens a run
    return Held{next, open ? latch_run_.data() + latch_run_.size() : next, latch_base_, latch_base_ + kMaxLatchOffset,
                latch_pins_};
  };
  Held held = held_run();

  // An access that needs the core's own state: execute_block's path, then the state back.
  // The run stops after it when it lowered stop_at_ or decoded a word anew.
#define M4K_THROUGH_CORE(call)                                                                  \
  {                                                                                             \
    const auto k = static_cast<unsigned>(d - code);                                             \
    write_back_block(first_pc, counted, k, now, branch && k == n - 1 ? target : pc + 4);         \
    counted = k;                                                                                \
    latch_count_ = static_cast<unsigned>(held.next - latch_run_.data());                      \
    if (!(call)) {                                                                              \
      stats_.load_use_stalls -= unreached_stalls(k + 1);                                        \
      return true;                                                                              \
    }                                                                                           \
    now = now_;                                                                                 \
    ram_wait = ram_wait_;                                                                       \
    plain_ram = !watch_ram_;                                                                    \
    held = held_run();                                                                          \
    if (now + fetch >= stop_at_ || code_changed_) end = d + 1;                                  \
  }

  // The running instruction's address, where one is wanted.
#define pc (first_pc + 4 * static_cast<std::uint32_t>(d - code))
  for (;;) {
    const std::uint32_t s = r[d->rs], t = r[d->rt];
    switch (d->op) {
#define M4K_CASE(op, value) \
  case Op::op: r[d->rd] = value; break;
      M4K_ALU_OPS(M4K_CASE)
#undef M4K_CASE
      case Op::Nop: break;
#define M4K_CASE(op, link, to)     \
  case Op::op:                     \
    if (link) r[link] = pc + 8;    \
    target = to;                   \
    break;
      M4K_JUMP_OPS(M4K_CASE)
#undef M4K_CASE
#define M4K_CASE(op, link, taken)                \
  case Op::op:                                   \
    if (link) r[link] = pc + 8;                  \
    target = (taken) ? pc + 4 + d->imm : pc + 8; \
    break;
      M4K_BRANCH_OPS(M4K_CASE)
#undef M4K_CASE
#define M4K_CASE(op, size, value)                       \
  case Op::op: {                                        \
    const std::uint32_t a = s + d->imm;                 \
    std::uint32_t v = 0;                                \
    if (in_ram(a, size) && plain_ram) [[likely]] {      \
      std::memcpy(&v, &ram_[a & 0x7FFF], size);         \
      now += ram_wait;                                  \
    } else if (in_program_flash(a, size)) {             \
      std::memcpy(&v, flash + (a & 0x1FFFFFFFu), size); \
      now += flash_load;                                \
    } else {                                            \
      M4K_THROUGH_CORE(load_slow(a, size, v))           \
    }                                                   \
    r[d->rd] = value;                                   \
    break;                                              \
  }
      M4K_LOAD_OPS(M4K_CASE)
#undef M4K_CASE
#define M4K_CASE(op, size, value)                                                                       \
  case Op::op: {                                                                                        \
    const std::uint32_t a = s + d->imm, w = value;                                                      \
    if (size == 1 && a == kLatbKseg1 && held.next != held.end && now <= held.last && !(w & ~held.pins)) { \
      *held.next++ = static_cast<std::uint32_t>(now - held.base) << 8 | w;                              \
      now += sfr_store;                                                                                 \
    } else if (in_ram(a, size) && plain_ram) {                                                          \
      std::memcpy(&ram_[a & 0x7FFF], &w, size);                                                         \
      now += ram_wait;                                                                                  \
    } else if (size == 1 && a == kLatbKseg1 && !observer_) {                                            \
      M4K_THROUGH_CORE((latch_store(static_cast<std::uint8_t>(w)), true))                               \
    } else {                                                                                            \
      M4K_THROUGH_CORE(store_slow(a, size, w))                                                          \
    }                                                                                                   \
    break;                                                                                              \
  }
      M4K_STORE_OPS(M4K_CASE)
#undef M4K_CASE
      default: __builtin_unreachable();  // build_block takes nothing else
    }
#undef M4K_THROUGH_CORE
#undef pc
    if (++d == end) break;
    now += d->issue;
  }
  const auto k = static_cast<unsigned>(d - code);
  stats_.load_use_stalls -= unreached_stalls(k);
  write_back_block(first_pc, counted, k, now + fetch, 0);
  latch_count_ = static_cast<unsigned>(held.next - latch_run_.data());
  if (branch && k == n) pc_ = target;
  npc_ = pc_ + 4;
  last_load_ = code[k - 1].loads;
  return true;
}

// ---- The held-back LATB stores -------------------------------------------------------------

void M4kCore::latch_store(std::uint8_t value) {
  if (!hold_latch_store(value, now_)) {
    if (latch_count_) flush_latch_run();
    latch_pins_ = board_.port_b.quiet_run_pins();
    latch_base_ = now_;
    if (!latch_pins_ || (value & ~latch_pins_)) {  // a pin someone watches: the store now, as made
      board_.cpu.set_now(now_);
      board_.port_b.write_latch_low_byte(value);
      now_ += costs_.sfr_store;
      after_sfr_access();
      return;
    }
    latch_run_[latch_count_++] = value;  // the first of a new run, at its base
  }
  now_ += costs_.sfr_store;
}

void M4kCore::flush_latch_run() {
  board_.port_b.write_latch_low_byte_run(latch_base_, latch_run_.data(), latch_count_);
  latch_count_ = 0;
}

}  // namespace sim::chip
